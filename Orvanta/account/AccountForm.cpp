/*
 * Builds a title above two pages, the form and the confirmation, of which one shows at a time. The
 * constructor makes both; a screen fills them through the layouts from fields() and
 * confirmation(), listens to mainButtonClicked and pushes its state in with setError and
 * showConfirmation. Nothing here starts a request: a press is passed on, and what the screen
 * reports is displayed. Both closing buttons end in closeSheet, which looks for the dialog among
 * the parents, so they have an effect only when the form sits inside a QDialog.
 */
#include "account/AccountForm.h"

#include "ui/ProgressButton.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"
#include "ui/WheelGuard.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int inset = 28;
constexpr int spacing = 16;

// Takes Return from one entry before the sheet sees it.
class ReturnFilter : public QObject
{
public:
    // The parent is the watched entry, so the filter and whatever its action captured go away
    // together with that entry.
    ReturnFilter(QObject *parent, std::function<void()> action) : QObject(parent), m_action(std::move(action)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            // Key_Return is the main key, Key_Enter the one on the keypad. Returning true ends the
            // event here: the entry does not see the key, and the dialog's default button is not
            // pressed.
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_action();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_action;
};

QVBoxLayout *column(QWidget *widget)
{
    auto *layout = new QVBoxLayout(widget);
    // The outer layout already insets the pages, so default margins here would indent their
    // content twice.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

AccountForm::AccountForm(const QString &title, const QString &mainButtonText, int width, QWidget *parent)
    : QWidget(parent)
{
    setFixedWidth(width);
    WheelGuard::install(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(spacing);

    m_title = new QLabel(title, this);
    QFont titleFont = textStyleFont(TextStyle::Title2);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);

    m_form = new QWidget(this);
    auto *form = column(m_form);
    // A layout of its own, so that fields added later by the screen still land above the error
    // text and the buttons.
    m_fields = new QVBoxLayout;
    m_fields->setSpacing(spacing);
    form->addLayout(m_fields);
    m_error = new QLabel(m_form);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setFont(textStyleFont(TextStyle::Callout));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    // Markup inside an error message is shown as it is written instead of being interpreted.
    m_error->setTextFormat(Qt::PlainText);
    m_error->hide();
    form->addWidget(m_error);
    auto *buttons = new QHBoxLayout;
    m_cancel = new QPushButton(QStringLiteral("Cancelar"), m_form);
    m_cancel->setAccessibleName(m_cancel->text());
    // A push button in a dialog is auto-default unless told otherwise, and with the focus on it
    // Return would cancel instead of pressing the main button.
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    m_main = new ProgressButton(mainButtonText, ProgressButton::Role::prominent, m_form);
    m_main->setDefault(true);
    buttons->addWidget(m_main);
    form->addLayout(buttons);
    layout->addWidget(m_form);

    m_confirmationPage = new QWidget(this);
    auto *confirmation = column(m_confirmationPage);
    m_confirmation = new QVBoxLayout;
    m_confirmation->setSpacing(spacing);
    confirmation->addLayout(m_confirmation);
    m_close = new QPushButton(QStringLiteral("Cerrar"), m_confirmationPage);
    m_close->setAccessibleName(m_close->text());
    confirmation->addWidget(m_close, 0, Qt::AlignHCenter);
    m_confirmationPage->hide();
    layout->addWidget(m_confirmationPage);

    connect(m_cancel, &QPushButton::clicked, this, &AccountForm::closeSheet);
    connect(m_close, &QPushButton::clicked, this, &AccountForm::closeSheet);
    connect(m_main, &QPushButton::clicked, this, &AccountForm::mainButtonClicked);
    updateColors();
}

bool AccountForm::isShowingConfirmation() const
{
    // isHidden() reads the page's own flag. isVisible() would also depend on the parents and
    // answer false while the sheet is not on screen.
    return !m_confirmationPage->isHidden();
}

void AccountForm::setError(const std::optional<QString> &error)
{
    m_error->setText(error.value_or(QString()));
    m_error->setAccessibleName(m_error->text());
    // Visibility follows the presence of a value, not the length of the text: an empty string
    // still shows the label, nullopt hides it.
    m_error->setVisible(error.has_value());
}

void AccountForm::showConfirmation()
{
    m_form->hide();
    m_confirmationPage->show();
    // The main button has just been hidden with the form, so Return has to be given to this one.
    m_close->setDefault(true);
    m_close->setFocus();
}

QLabel *AccountForm::explanation(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(textStyleFont(TextStyle::Callout));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setAccessibleName(text);
    return label;
}

void AccountForm::onReturn(QLineEdit *edit, std::function<void()> action)
{
    // The filter installed last runs first and swallows Return, so calling this twice on one entry
    // leaves the newer action in effect.
    edit->installEventFilter(new ReturnFilter(edit, std::move(action)));
}

QDialog *AccountForm::openSheet(QWidget *opener, QWidget *screen, const SheetOptions &options)
{
    // The leading :: picks the free function. Without it the name would find this member and call
    // itself without end.
    QDialog *sheet = ::openSheet(opener, screen, options);
    // No size of its own: the sheet follows the content, also when the confirmation replaces the form.
    sheet->layout()->setSizeConstraint(QLayout::SetFixedSize);
    return sheet;
}

void AccountForm::closeSheet()
{
    // Starts at the form and stops at the nearest dialog, so an outer dialog stays open. reject()
    // is also what Escape triggers.
    for (QWidget *widget = this; widget; widget = widget->parentWidget()) {
        if (auto *dialog = qobject_cast<QDialog *>(widget)) {
            dialog->reject();
            return;
        }
    }
}

void AccountForm::changeEvent(QEvent *event)
{
    // The red is worked out from the palette, so it has to be computed again when the palette
    // changes, as on a switch between light and dark.
    if (event->type() == QEvent::PaletteChange)
        updateColors();
    QWidget::changeEvent(event);
}

void AccountForm::updateColors()
{
    // Starting from the label's own palette changes just the text colour. Setting it sends the
    // change event to the label and not to this form, so changeEvent does not run in a circle.
    QPalette colors = m_error->palette();
    colors.setColor(QPalette::WindowText, systemRed(palette()));
    m_error->setPalette(colors);
}
