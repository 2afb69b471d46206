#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

class AppSettings;
class SessionStore;

// The password-recovery form: asks the server to e-mail instructions to an address. The server's
// answer does not say whether the address belongs to an account. Confined to the GUI thread; a
// request started from the form runs to its end even when the sheet has closed.
class ForgotPasswordViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool didSubmit READ didSubmit NOTIFY didSubmitChanged)

public:
    static inline const QString emptyEmailText = QStringLiteral("Escribe tu email.");

    explicit ForgotPasswordViewModel(QObject *parent = nullptr);

    bool isLoading() const { return m_isLoading; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorText() const { return m_errorMessage.value_or(QString()); }
    bool didSubmit() const { return m_didSubmit; }

    // Sends the trimmed address; a blank one is refused without a request. Another submission
    // may start while one runs: each writes its outcome when it ends.
    QCoro::Task<> submit(QString email, AppSettings *settings, SessionStore *session);

signals:
    void isLoadingChanged();
    void errorMessageChanged();
    void didSubmitChanged();

private:
    void setLoading(bool loading);
    void setErrorMessage(const std::optional<QString> &message);
    void setDidSubmit(bool didSubmit);

    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    bool m_didSubmit = false;
};
