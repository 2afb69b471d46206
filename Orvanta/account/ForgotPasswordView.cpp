/*
 * Asks for an e-mail address and hands it to a ForgotPasswordViewModel, then shows either the
 * error or a confirmation. The address stays in the entry and is passed along at each submission;
 * the model keeps the loading, error and submitted state. Typing and the model's three signals
 * lead to updateState, which sets the form from both sources at once.
 */
#include "account/ForgotPasswordView.h"

#include "account/AccountForm.h"
#include "account/ForgotPasswordViewModel.h"
#include "ui/ProgressButton.h"
#include "ui/ScreenRegistry.h"
#include "ui/Sheet.h"
#include "ui/SymbolLabel.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

ForgotPasswordView::ForgotPasswordView(const ScreenContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_model(new ForgotPasswordViewModel(this))
    , m_form(new AccountForm(QStringLiteral("Recuperar contraseña"), QStringLiteral("Enviar instrucciones"), 380, this))
{
    setObjectName(ScreenRegistry::screenName(AccountSheet::forgotPassword));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_form);

    m_form->fields()->addWidget(AccountForm::explanation(
        QStringLiteral("Escribe el email de tu cuenta y te enviaremos instrucciones para elegir una contraseña nueva."),
        m_form));
    m_email = new QLineEdit(m_form);
    m_email->setPlaceholderText(QStringLiteral("Email"));
    m_email->setAccessibleName(QStringLiteral("Email"));
    m_form->fields()->addWidget(m_email);
    // Return takes this path even when the entry is empty and the button unavailable; submit()
    // then lets the model answer with its request to type an address.
    AccountForm::onReturn(m_email, [this] { submit(); });

    auto *done = new SymbolLabel(QStringLiteral("checkmark.circle"), SymbolLabel::Tint::text, TextStyle::Body, m_form);
    done->setText(QStringLiteral("Si ese email existe, recibirás instrucciones en breve."));
    done->setAlignment(Qt::AlignHCenter);
    // The layout moves the label from m_form to the confirmation page, so it appears together with
    // that page.
    m_form->confirmation()->addWidget(done);
    auto *hint = AccountForm::explanation(
        QStringLiteral("El enlace del email expira en 1 hora. Cuando lo tengas, usa «Ya tengo un código» en la "
                       "pantalla de inicio de sesión."),
        m_form);
    // explanation() sets the callout font; the smaller caption font replaces it, so the hint ranks
    // below the line above.
    hint->setFont(textStyleFont(TextStyle::Caption));
    m_form->confirmation()->addWidget(hint);

    connect(m_form, &AccountForm::mainButtonClicked, this, &ForgotPasswordView::submit);
    connect(m_email, &QLineEdit::textChanged, this, &ForgotPasswordView::updateState);
    connect(m_model, &ForgotPasswordViewModel::isLoadingChanged, this, &ForgotPasswordView::updateState);
    connect(m_model, &ForgotPasswordViewModel::errorMessageChanged, this, &ForgotPasswordView::updateState);
    connect(m_model, &ForgotPasswordViewModel::didSubmitChanged, this, &ForgotPasswordView::updateState);
    // No signal has fired yet, so this first call is what makes the button unavailable for the
    // empty entry.
    updateState();
    m_email->setFocus();
}

QDialog *ForgotPasswordView::open(const ScreenContext &context, QWidget *opener)
{
    auto *view = new ForgotPasswordView(context);
    return AccountForm::openSheet(opener, view,
                                  {ScreenRegistry::screenName(AccountSheet::forgotPassword) + QStringLiteral("Sheet"),
                                   ScreenRegistry::title(AccountSheet::forgotPassword), {}, true, {}});
}

// The text is copied into the call and the task is dropped: the request needs neither the entry
// nor this view to go on.
void ForgotPasswordView::submit()
{
    (void)m_model->submit(m_email->text(), m_context.settings, m_context.session);
}

void ForgotPasswordView::updateState()
{
    m_form->setError(m_model->errorMessage());
    m_form->mainButton()->setBusy(m_model->isLoading());
    // Tests the text as typed, so three blanks enable the button; the model trims them to nothing
    // and refuses them.
    m_form->mainButton()->setAvailable(!m_email->text().isEmpty());
    // didSubmit turns true before loading ends, and both signals lead here. The second part of the
    // test keeps the later call from showing the page and moving the focus again.
    if (m_model->didSubmit() && !m_form->isShowingConfirmation())
        m_form->showConfirmation();
}
