#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

class AppSettings;
class SessionStore;

// The password-reset form: takes the link or the code from the recovery e-mail, checks the new
// password twice and has the server set it. Signs nobody in. Confined to the GUI thread; a request
// started from the form runs to its end even when the sheet has closed.
class ResetPasswordViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool didSucceed READ didSucceed NOTIFY didSucceedChanged)

public:
    static inline const QString unrecognizedTokenText =
        QStringLiteral("No se reconoce el enlace o el código. Pega el que recibiste por email.");
    static inline const QString mismatchText = QStringLiteral("Las contraseñas no coinciden.");

    explicit ResetPasswordViewModel(QObject *parent = nullptr);

    bool isLoading() const { return m_isLoading; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorText() const { return m_errorMessage.value_or(QString()); }
    bool didSucceed() const { return m_didSucceed; }

    // The token in a pasted text: the value after the first "token=" (case-sensitive, anywhere in
    // the text) up to a blank, "&", "#" or the end; or, without that marker, the whole trimmed text
    // when it is all ASCII hexadecimal digits. None for anything else, an empty value included.
    static std::optional<QString> extractToken(const QString &pasted);

    // The checks (token, length, the two passwords alike), then the request with the token and
    // the new password as typed. Another submission may start while one runs.
    QCoro::Task<> submit(QString pastedToken, QString newPassword, QString confirmPassword, AppSettings *settings,
                         SessionStore *session);

signals:
    void isLoadingChanged();
    void errorMessageChanged();
    void didSucceedChanged();

private:
    void setLoading(bool loading);
    void setErrorMessage(const std::optional<QString> &message);
    void setDidSucceed(bool didSucceed);

    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    bool m_didSucceed = false;
};
