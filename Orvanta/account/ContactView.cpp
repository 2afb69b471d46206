/*
 * Shows the contact form and keeps it in step with a ContactViewModel in both directions: typing
 * goes to the model's setters, and the model's change signals write back to the entries. A press
 * of the main button runs send(), whose result is not returned but arrives as model signals. These
 * meet in updateState, which redraws the error, the button and, after success, the confirmation
 * from the model's current values. The view keeps no copy of that state, so a new piece of it
 * belongs in the model, with a signal connected to updateState.
 */
#include "account/ContactView.h"

#include "account/AccountForm.h"
#include "account/ContactViewModel.h"
#include "ui/ProgressButton.h"
#include "ui/ScreenRegistry.h"
#include "ui/Sheet.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QDialog>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

QLineEdit *textField(const QString &label, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setAccessibleName(label);
    return edit;
}

// Writes the model's text into the entry only when it differs, so typing keeps the cursor; a
// text set from outside shows from its start.
void showText(QLineEdit *edit, const QString &text)
{
    // Also ends the round trip: a typed letter goes to the model, its signal comes back here, and
    // the texts are equal by then.
    if (edit->text() == text)
        return;
    edit->setText(text);
    edit->setCursorPosition(0);
}

} // namespace

ContactView::ContactView(const ScreenContext &context, ContactViewModel *model, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_model(model)
    , m_form(new AccountForm(QStringLiteral("Contactar con soporte"), QStringLiteral("Enviar mensaje"), 460, this))
{
    setObjectName(ScreenRegistry::screenName(AccountSheet::contact));
    // From here the model lives as long as the view. Closing the sheet can therefore destroy it
    // during a request, which ContactViewModel::send allows for.
    m_model->setParent(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_form);

    m_form->fields()->addWidget(AccountForm::explanation(
        QStringLiteral("Cuéntanos el problema o la sugerencia. Te responderemos al email que indiques."), m_form));
    auto *entries = new QFormLayout;
    // Some platform styles keep entries at their preferred width; this makes them fill the column
    // everywhere.
    entries->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    entries->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_name = textField(QStringLiteral("Nombre"), m_form);
    entries->addRow(QStringLiteral("Nombre"), m_name);
    m_email = textField(QStringLiteral("Email de respuesta"), m_form);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    entries->addRow(QStringLiteral("Email de respuesta"), m_email);
    m_subject = textField(QStringLiteral("Asunto"), m_form);
    entries->addRow(QStringLiteral("Asunto"), m_subject);
    m_form->fields()->addLayout(entries);

    auto *messageGroup = new QVBoxLayout;
    messageGroup->setSpacing(4);
    auto *caption = new QLabel(QStringLiteral("Mensaje"), m_form);
    caption->setFont(textStyleFont(TextStyle::Callout));
    caption->setForegroundRole(QPalette::PlaceholderText);
    messageGroup->addWidget(caption);
    m_message = new QPlainTextEdit(m_form);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setAccessibleName(QStringLiteral("Mensaje"));
    m_message->setMinimumHeight(140);
    // A long message scrolls inside the box. The sheet follows its content's height, so a growing
    // box would make the whole sheet grow.
    m_message->setFixedHeight(140);
    // Tab moves on to the next control, as in the entries above, instead of typing a tab
    // character.
    m_message->setTabChangesFocus(true);
    m_message->document()->setDocumentMargin(4);
    caption->setBuddy(m_message);
    messageGroup->addWidget(m_message);
    m_form->fields()->addLayout(messageGroup);

    // m_form is just the first parent: adding the label to the confirmation layout moves it onto
    // that page, so it stays hidden until the page is shown.
    auto *done = new SymbolLabel(QStringLiteral("checkmark.circle"), SymbolLabel::Tint::text, TextStyle::Body, m_form);
    done->setText(QStringLiteral("Mensaje enviado. Te responderemos por email."));
    done->setAlignment(Qt::AlignHCenter);
    m_form->confirmation()->addWidget(done);

    // The entries are filled before anything is connected, so these first texts do not travel back
    // to the model as edits.
    showText(m_name, m_model->name());
    showText(m_email, m_model->email());
    showText(m_subject, m_model->subject());
    m_message->setPlainText(m_model->message());
    connect(m_name, &QLineEdit::textChanged, m_model, &ContactViewModel::setName);
    connect(m_email, &QLineEdit::textChanged, m_model, &ContactViewModel::setEmail);
    connect(m_subject, &QLineEdit::textChanged, m_model, &ContactViewModel::setSubject);
    // This textChanged carries no text, unlike the one of QLineEdit, so the lambda reads the whole
    // message again.
    connect(m_message, &QPlainTextEdit::textChanged, this, [this] { m_model->setMessage(m_message->toPlainText()); });
    connect(m_model, &ContactViewModel::nameChanged, this, [this] { showText(m_name, m_model->name()); });
    connect(m_model, &ContactViewModel::emailChanged, this, [this] { showText(m_email, m_model->email()); });
    connect(m_model, &ContactViewModel::subjectChanged, this, [this] { showText(m_subject, m_model->subject()); });
    connect(m_model, &ContactViewModel::messageChanged, this, [this] {
        // setPlainText resets the cursor and the undo history. Without this test each typed
        // character would come back from the model and throw the cursor to the start.
        if (m_message->toPlainText() != m_model->message())
            m_message->setPlainText(m_model->message());
    });

    connect(m_form, &AccountForm::mainButtonClicked, this, &ContactView::send);
    // This connection also covers the busy state: the model forwards isLoadingChanged to
    // canSendChanged, so isLoadingChanged needs no connection of its own.
    connect(m_model, &ContactViewModel::canSendChanged, this, &ContactView::updateState);
    connect(m_model, &ContactViewModel::errorMessageChanged, this, &ContactView::updateState);
    connect(m_model, &ContactViewModel::didSendChanged, this, &ContactView::updateState);
    updateColors();
    // Signals report later changes, so the first state has to be applied by hand. The focus then
    // goes to the name if it is empty, else to the address if that is empty, else to the subject.
    updateState();
    (m_name->text().isEmpty() ? m_name : m_email->text().isEmpty() ? m_email : m_subject)->setFocus();
}

QDialog *ContactView::open(const ScreenContext &context, QWidget *opener)
{
    // Without a session, or with nobody signed in, the model gets nullopt and starts with empty
    // texts.
    auto *model = new ContactViewModel(context.session ? context.session->user() : std::nullopt);
    // No size is passed among the options, since AccountForm::openSheet fits the sheet to its
    // content.
    return AccountForm::openSheet(opener, new ContactView(context, model),
                                  {ScreenRegistry::screenName(AccountSheet::contact) + QStringLiteral("Sheet"),
                                   ScreenRegistry::title(AccountSheet::contact), {}, true, {}});
}

// The task is dropped because nobody waits for it: the request goes on by itself and its outcome
// comes through the model's signals.
void ContactView::send()
{
    (void)m_model->send(m_context.settings, m_context.session);
}

void ContactView::changeEvent(QEvent *event)
{
    // The style sheet holds fixed colour values taken from the palette, so it has to be written
    // again when the palette changes.
    if (event->type() == QEvent::PaletteChange)
        updateColors();
    QWidget::changeEvent(event);
}

void ContactView::updateColors()
{
    // The message sits on the standard background in a rounded box outlined by a faint line.
    const QPalette colors = palette();
    // The selector needs the object name "message" given in the constructor; rename one and the
    // box loses its style. HexArgb keeps the transparency of the border colour, which name()
    // without it would drop.
    m_message->setStyleSheet(QStringLiteral("QPlainTextEdit#message { background-color: %1; color: %2;"
                                            " border: 1px solid %3; border-radius: 6px; }")
                                 .arg(colors.color(QPalette::Base).name(), colors.color(QPalette::Text).name(),
                                      cardBorder(colors).name(QColor::HexArgb)));
}

// May run any number of times, as it copies the model's state. After a success it runs twice: once
// when didSend turns true, which shows the confirmation, and again when loading ends. The
// isShowingConfirmation() test keeps the second run from moving the focus to "Cerrar" again.
void ContactView::updateState()
{
    m_form->setError(m_model->errorMessage());
    m_form->mainButton()->setBusy(m_model->isLoading());
    m_form->mainButton()->setAvailable(m_model->canSend());
    if (m_model->didSend() && !m_form->isShowingConfirmation())
        m_form->showConfirmation();
}
