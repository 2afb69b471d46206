/*
 * Builds a centred column of symbol, title and description between two equal stretches and keeps
 * its colours in step with the palette. The constructor creates the labels and then calls
 * updateLook, which changeEvent runs again on a palette change. updateLook uses the symbol and
 * description labels unchecked, so both must exist first.
 */
#include "plans/PlanUnavailableView.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

PlanUnavailableView::PlanUnavailableView(const QString &symbolName, const QString &title, const QString &description,
                                         QWidget *parent)
    : QWidget(parent)
    , m_symbolName(symbolName)
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->addStretch(1);
    m_symbol = new QLabel(this);
    m_symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_symbol);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("unavailableTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setTextFormat(Qt::PlainText);
    QFont font = textStyleFont(TextStyle::Title3);
    font.setBold(true);
    m_title->setFont(font);
    layout->addWidget(m_title);
    m_description = new QLabel(description, this);
    m_description->setObjectName(QStringLiteral("unavailableDescription"));
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);
    m_description->setTextFormat(Qt::PlainText);
    // An empty description is hidden, not just blank, so the layout gives it no height or spacing.
    m_description->setVisible(!description.isEmpty());
    layout->addWidget(m_description);
    layout->addStretch(1);
    setAccessibleName(title);
    updateLook();
}

QString PlanUnavailableView::title() const
{
    return m_title->text();
}

QString PlanUnavailableView::description() const
{
    return m_description->text();
}

void PlanUnavailableView::setDescription(const QString &text)
{
    m_description->setText(text);
    m_description->setVisible(!text.isEmpty());
}

void PlanUnavailableView::changeEvent(QEvent *event)
{
    // The symbol is a pixmap drawn in one fixed colour, so a new palette reaches it only when it
    // is drawn again.
    if (event->type() == QEvent::PaletteChange)
        updateLook();
    QWidget::changeEvent(event);
}

void PlanUnavailableView::updateLook()
{
    const QColor secondary = secondaryTextColor(palette());
    // At a device pixel ratio of 2 the 40 by 40 symbol is requested as 80 by 80 pixels, which
    // keeps it sharp.
    m_symbol->setPixmap(symbolIcon(m_symbolName, secondary).pixmap(QSize(40, 40), devicePixelRatioF()));
    QPalette dim = m_description->palette();
    dim.setColor(QPalette::WindowText, secondary);
    m_description->setPalette(dim);
}
