/*
 * Builds the sheet's fields around an AccountForm and keeps them in step with a
 * ResetPasswordViewModel, which does the checking and sends the request. Edits in the three fields
 * and the model's change signals all lead to updateState(), which reads the whole state afresh
 * instead of tracking what changed. The button and Return lead to submit(), which hands the raw
 * texts to the model; outcomes come back only through the model's signals. The confirmation is
 * built up front and shown on success.
 */
#include "account/ResetPasswordView.h"

#include "account/AccountForm.h"
#include "account/ResetPasswordViewModel.h"
#include "ui/PasswordField.h"
#include "ui/ProgressButton.h"
#include "ui/ScreenRegistry.h"
#include "ui/Sheet.h"
#include "ui/SymbolLabel.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

ResetPasswordView::ResetPasswordView(const ScreenContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_model(new ResetPasswordViewModel(this))
    , m_form(new AccountForm(QStringLiteral("Elegir nueva contraseña"), QStringLiteral("Guardar contraseña"), 420, this))
{
    setObjectName(ScreenRegistry::screenName(AccountSheet::resetPassword));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_form);

    auto *tokenGroup = new QVBoxLayout;
    tokenGroup->setSpacing(4);
    auto *caption = new QLabel(QStringLiteral("Enlace o código del email"), m_form);
    caption->setFont(textStyleFont(TextStyle::Caption));
    caption->setForegroundRole(QPalette::PlaceholderText);
    tokenGroup->addWidget(caption);
    m_token = new QLineEdit(m_form);
    m_token->setPlaceholderText(QStringLiteral("Pega aquí el enlace completo o solo el código"));
    m_token->setAccessibleName(m_token->placeholderText());
    caption->setBuddy(m_token);
    tokenGroup->addWidget(m_token);
    m_form->fields()->addLayout(tokenGroup);
    m_newPassword = new PasswordField(QStringLiteral("Contraseña nueva"), PasswordField::TextContentType::NewPassword, m_form);
    m_form->fields()->addWidget(m_newPassword);
    m_confirmPassword =
        new PasswordField(QStringLiteral("Repite la contraseña"), PasswordField::TextContentType::NewPassword, m_form);
    m_form->fields()->addWidget(m_confirmPassword);
    // The lambda calls submit() without asking whether the main button is available, so the model
    // has to cope with empty fields: an empty token ends in its unrecognizedTokenText.
    AccountForm::onReturn(m_confirmPassword->lineEdit(), [this] { submit(); });

    auto *done = new SymbolLabel(QStringLiteral("checkmark.circle.fill"), SymbolLabel::Tint::green, TextStyle::Body, m_form);
    done->setText(QStringLiteral("Contraseña actualizada."));
    done->setAlignment(Qt::AlignHCenter);
    m_form->confirmation()->addWidget(done);
    m_form->confirmation()->addWidget(
        AccountForm::explanation(QStringLiteral("Ya puedes iniciar sesión con tu nueva contraseña."), m_form));

    connect(m_form, &AccountForm::mainButtonClicked, this, &ResetPasswordView::submit);
    connect(m_token, &QLineEdit::textChanged, this, &ResetPasswordView::updateState);
    connect(m_newPassword, &PasswordField::textChanged, this, &ResetPasswordView::updateState);
    connect(m_confirmPassword, &PasswordField::textChanged, this, &ResetPasswordView::updateState);
    connect(m_model, &ResetPasswordViewModel::isLoadingChanged, this, &ResetPasswordView::updateState);
    connect(m_model, &ResetPasswordViewModel::errorMessageChanged, this, &ResetPasswordView::updateState);
    connect(m_model, &ResetPasswordViewModel::didSucceedChanged, this, &ResetPasswordView::updateState);
    // No signal has fired yet, so this call sets the starting state: three empty fields, hence an
    // unavailable main button.
    updateState();
    m_token->setFocus();
}

QDialog *ResetPasswordView::open(const ScreenContext &context, QWidget *opener)
{
    // A new view brings a new model, so an error or a success from an earlier opening cannot show
    // here.
    return AccountForm::openSheet(opener, new ResetPasswordView(context),
                                  {ScreenRegistry::screenName(AccountSheet::resetPassword) + QStringLiteral("Sheet"),
                                   ScreenRegistry::title(AccountSheet::resetPassword), {}, true, {}});
}

// The task is dropped deliberately: it starts at once and keeps running without its handle, and
// the outcome arrives through the model's signals.
void ResetPasswordView::submit()
{
    (void)m_model->submit(m_token->text(), m_newPassword->text(), m_confirmPassword->text(), m_context.settings,
                          m_context.session);
}

void ResetPasswordView::updateState()
{
    m_form->setError(m_model->errorMessage());
    // Busy and available are set independently, so editing a field during a request changes
    // availability but leaves the busy state to the model.
    m_form->mainButton()->setBusy(m_model->isLoading());
    // Texts of blanks count as filled.
    m_form->mainButton()->setAvailable(!m_token->text().isEmpty() && !m_newPassword->text().isEmpty()
                                       && !m_confirmPassword->text().isEmpty());
    // didSucceed() stays true once set, and the model's later isLoadingChanged brings control here
    // again; the second condition keeps that pass from showing the confirmation twice.
    if (m_model->didSucceed() && !m_form->isShowingConfirmation())
        m_form->showConfirmation();
}
