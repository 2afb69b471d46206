#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <memory>

class AppSettings;
class LoginViewModel;
class PasswordField;
class QAbstractButton;
class QToolButton;
class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class ScreenRegistry;
class SessionStore;
enum class AccountSheet;

// The sign-in and registration screen, shown while nobody is signed in. One narrow column: the
// server it talks to, the entries, the session's notice, the error text, the main button, the
// mode switch and the links to the account sheets. A new screen starts with empty entries, in
// sign-in mode, without error and with its sheets closed.
class LoginView : public QWidget
{
    Q_OBJECT

public:
    // `screens`: what the account links open (the app's own screens unless a test gives others).
    LoginView(AppSettings *settings, SessionStore *session, QWidget *parent = nullptr,
              std::shared_ptr<const ScreenRegistry> screens = {});
    ~LoginView() override;

    LoginViewModel *model() const { return m_model.get(); }

    // Main button or Return in the password entry. Return in the password entry ignores the main
    // button's enabling, but a submission never starts while another one runs.
    void submit();

    bool showForgotPassword() const { return m_forgotSheet != nullptr; }
    bool showResetPassword() const { return m_resetSheet != nullptr; }
    bool showContact() const { return m_contactSheet != nullptr; }
    QDialog *forgotPasswordSheet() const { return m_forgotSheet; }
    QDialog *resetPasswordSheet() const { return m_resetSheet; }
    QDialog *contactSheet() const { return m_contactSheet; }

    QLabel *serverLabel() const { return m_server; }
    QLineEdit *usernameField() const { return m_username; }
    QLineEdit *emailField() const { return m_email; }
    PasswordField *passwordField() const { return m_password; }
    QLabel *noticeLabel() const { return m_notice; }
    QLabel *errorLabel() const { return m_error; }
    QLabel *keychainProblemLabel() const { return m_keychainProblem; }
    QPushButton *submitButton() const { return m_submit; }
    QToolButton *modeSwitchButton() const { return m_modeSwitch; }
    QToolButton *forgotPasswordButton() const { return m_forgot; }
    QToolButton *resetPasswordButton() const { return m_haveCode; }
    QToolButton *contactButton() const { return m_contact; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void openAccountSheet(QPointer<QDialog> &slot, AccountSheet sheet);
    void updateServer();
    void updateNotice();
    void updateError();
    void updateMode();
    void updateSubmit();
    void updateColors();

    QPointer<AppSettings> m_settings;
    QPointer<SessionStore> m_session;
    std::shared_ptr<LoginViewModel> m_model;

    QLabel *m_icon = nullptr;
    QLabel *m_server = nullptr;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_email = nullptr;
    PasswordField *m_password = nullptr;
    QLabel *m_notice = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_keychainProblem = nullptr;
    QPushButton *m_submit = nullptr;
    QProgressBar *m_busy = nullptr;
    QToolButton *m_modeSwitch = nullptr;
    QLabel *m_firstDot = nullptr;
    QToolButton *m_forgot = nullptr;
    QLabel *m_secondDot = nullptr;
    QToolButton *m_haveCode = nullptr;
    QToolButton *m_contact = nullptr;

    std::shared_ptr<const ScreenRegistry> m_screens;
    QPointer<QDialog> m_forgotSheet;
    QPointer<QDialog> m_resetSheet;
    QPointer<QDialog> m_contactSheet;
};
