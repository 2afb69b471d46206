/*
 * Builds a centred column of title, notice and optional detail lines, usable inside a window or
 * wrapped in a closable dialog. The dialog deletes itself on closing, and the caller's guarded
 * pointer then turns null, which is how openSheet() tells whether to raise the old sheet or build
 * a new one.
 */
#include "shell/PanelPlaceholder.h"

#include "shell/Theme.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

PanelPlaceholder::PanelPlaceholder(const QString &screenName, const QString &title, QWidget *parent)
    : QWidget(parent)
{
    // screenName() reads this name back, so changing it later changes what that method returns.
    setObjectName(screenName);
    setAccessibleName(title);

    m_title = new QLabel(title, this);
    m_title->setFont(textStyleFont(TextStyle::Title2));
    m_title->setAlignment(Qt::AlignCenter);

    m_pending = new QLabel(QStringLiteral("Esta pantalla aún no está disponible (%1).").arg(screenName), this);
    m_pending->setObjectName(QStringLiteral("pending"));
    m_pending->setFont(textStyleFont(TextStyle::Callout));
    m_pending->setAlignment(Qt::AlignCenter);
    m_pending->setWordWrap(true);

    m_details = new QLabel(this);
    m_details->setObjectName(QStringLiteral("details"));
    m_details->setAlignment(Qt::AlignCenter);
    m_details->setWordWrap(true);
    m_details->setTextFormat(Qt::PlainText);
    m_details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_details->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(10);
    // Equal stretches above and below keep the labels in the vertical middle, with or without
    // details.
    layout->addStretch(1);
    layout->addWidget(m_title);
    layout->addWidget(m_pending);
    layout->addWidget(m_details);
    layout->addStretch(1);
    updateColors();
}

void PanelPlaceholder::changeEvent(QEvent *event)
{
    // The dimmed line follows a switch between the light and the dark palette.
    if (event->type() == QEvent::PaletteChange)
        updateColors();
    QWidget::changeEvent(event);
}

void PanelPlaceholder::updateColors()
{
    QPalette dimmed = m_pending->palette();
    // The colour is worked out from this widget's palette, not the label's, whose text colour an
    // earlier call has already replaced.
    dimmed.setColor(QPalette::WindowText, secondaryTextColor(palette()));
    // Set on the label alone, so this widget gets no further PaletteChange that would lead back
    // here.
    m_pending->setPalette(dimmed);
}

QString PanelPlaceholder::title() const
{
    return m_title->text();
}

QString PanelPlaceholder::details() const
{
    return m_details->text();
}

void PanelPlaceholder::setDetails(const QStringList &lines)
{
    m_details->setText(lines.join(QLatin1Char('\n')));
    m_details->setAccessibleName(m_details->text());
    // An empty list hides the label, so it leaves no gap in the layout.
    m_details->setVisible(!lines.isEmpty());
}

QDialog *PanelPlaceholder::sheet(const QString &screenName, const QString &title, const QStringList &details,
                                 QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    // The suffix keeps the dialog's name apart from that of the placeholder inside it, so a search
    // by the screen's name finds the placeholder.
    dialog->setObjectName(screenName + QStringLiteral("Sheet"));
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(420);

    auto *placeholder = new PanelPlaceholder(screenName, title, dialog);
    placeholder->setDetails(details);

    auto *buttons = new QDialogButtonBox(dialog);
    // The reject role makes the button box emit rejected(), which closes the dialog and so
    // triggers its deletion.
    QPushButton *close = buttons->addButton(QStringLiteral("Cerrar"), QDialogButtonBox::RejectRole);
    close->setAccessibleName(QStringLiteral("Cerrar"));
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(placeholder);
    layout->addWidget(buttons);
    return dialog;
}

void PanelPlaceholder::openSheet(QPointer<QDialog> &slot, const QString &screenName, const QString &title,
                                 const QStringList &details, QWidget *parent)
{
    if (slot) {
        slot->raise();
        return;
    }
    slot = sheet(screenName, title, details, parent);
    // Shows the dialog without blocking, so the caller goes on while it is open.
    slot->open();
}
