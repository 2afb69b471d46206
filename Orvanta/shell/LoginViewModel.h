#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

class AppSettings;
class SessionStore;

// The work of the sign-in and registration screen: checks the entries, signs in or registers
// (and then signs in) against the server, and hands the reply to the session. Confined to the GUI
// thread. A submission may outlive its screen: the screen's task keeps the model alive until the
// submission ends.
class LoginViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isRegisterMode READ isRegisterMode WRITE setRegisterMode NOTIFY isRegisterModeChanged)

public:
    static inline const QString noServerText = QStringLiteral("Configura primero la URL del servidor.");
    static inline const QString shortUsernameText = QStringLiteral("El usuario debe tener al menos 3 caracteres.");
    static constexpr int minimumUsernameLength = 3;

    explicit LoginViewModel(QObject *parent = nullptr);

    bool isLoading() const { return m_isLoading; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorText() const { return m_errorMessage.value_or(QString()); }
    bool isRegisterMode() const { return m_isRegisterMode; }
    void setRegisterMode(bool registerMode);

    // The mode switch: flips the mode and clears the error text.
    void toggleMode();

    // Sign-in with the user name and password exactly as typed.
    QCoro::Task<> login(QString username, QString password, AppSettings &settings, SessionStore &session);
    // Registration (user name at least 3 characters, password at least 8, e-mail trimmed and left
    // out when empty), then sign-in with the same user name and password.
    QCoro::Task<> registerUser(QString username, QString email, QString password, AppSettings &settings,
                               SessionStore &session);

signals:
    void isLoadingChanged();
    void errorMessageChanged();
    void isRegisterModeChanged();

private:
    // The e-mail of a registration: trimmed, none when empty.
    struct Registration
    {
        std::optional<QString> email;
    };

    // The one submission: the checks, the registration when there is one, then the sign-in.
    QCoro::Task<> submit(QString username, QString password, std::optional<Registration> registration,
                         AppSettings &settings, SessionStore &session);
    void setLoading(bool loading);
    void setErrorMessage(const std::optional<QString> &message);

    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    bool m_isRegisterMode = false;
};
