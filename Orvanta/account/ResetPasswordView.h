#pragma once

#include "ui/ScreenContext.h"

#include <QWidget>

class AccountForm;
class PasswordField;
class QDialog;
class QLineEdit;
class ResetPasswordViewModel;

// The password-reset sheet, opened from the sign-in screen: the link or code from the recovery
// e-mail and the new password twice; after success, a hint to sign in with it. Each opening starts
// with empty fields, which keep exactly what was typed.
class ResetPasswordView : public QWidget
{
    Q_OBJECT

public:
    explicit ResetPasswordView(const ScreenContext &context, QWidget *parent = nullptr);

    static QDialog *open(const ScreenContext &context, QWidget *opener);

    ResetPasswordViewModel *model() const { return m_model; }
    AccountForm *form() const { return m_form; }
    QLineEdit *tokenField() const { return m_token; }
    PasswordField *newPasswordField() const { return m_newPassword; }
    PasswordField *confirmPasswordField() const { return m_confirmPassword; }

    // The main button and Return in the confirmation: sends even while a request runs.
    void submit();

private:
    void updateState();

    ScreenContext m_context;
    ResetPasswordViewModel *m_model = nullptr;
    AccountForm *m_form = nullptr;
    QLineEdit *m_token = nullptr;
    PasswordField *m_newPassword = nullptr;
    PasswordField *m_confirmPassword = nullptr;
};
