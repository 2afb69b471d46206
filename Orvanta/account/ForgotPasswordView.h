#pragma once

#include "ui/ScreenContext.h"

#include <QWidget>

class AccountForm;
class ForgotPasswordViewModel;
class QDialog;
class QLineEdit;

// The password-recovery sheet, opened from the sign-in screen: one e-mail field, then a neutral
// confirmation that points to "Ya tengo un código". Each opening starts empty.
class ForgotPasswordView : public QWidget
{
    Q_OBJECT

public:
    explicit ForgotPasswordView(const ScreenContext &context, QWidget *parent = nullptr);

    // The sheet over `opener`.
    static QDialog *open(const ScreenContext &context, QWidget *opener);

    ForgotPasswordViewModel *model() const { return m_model; }
    AccountForm *form() const { return m_form; }
    QLineEdit *emailField() const { return m_email; }

    // The main button and Return in the field: sends even while a request runs.
    void submit();

private:
    void updateState();

    ScreenContext m_context;
    ForgotPasswordViewModel *m_model = nullptr;
    AccountForm *m_form = nullptr;
    QLineEdit *m_email = nullptr;
};
