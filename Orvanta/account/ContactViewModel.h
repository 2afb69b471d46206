#pragma once

#include "core/SessionUser.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

class AppSettings;
class SessionStore;

// The contact form: a name, a reply address, a subject and a message sent to the support team.
// The four texts hold exactly what was typed; only the values tested and sent are trimmed.
// Confined to the GUI thread; a message being sent when the sheet closes is still sent.
class ContactViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY subjectChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool didSend READ didSend NOTIFY didSendChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)

public:
    static inline const QString incompleteText =
        QStringLiteral("Rellena todos los campos (el mensaje, al menos 10 caracteres).");
    static inline const QString rateLimitedText =
        QStringLiteral("Has enviado demasiados mensajes. Inténtalo más tarde.");
    static constexpr int minimumMessageLength = 10;

    // Name and reply address from the signed-in user, when there is one; everything else empty.
    explicit ContactViewModel(const std::optional<SessionUser> &user = std::nullopt, QObject *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    QString email() const { return m_email; }
    void setEmail(const QString &email);
    QString subject() const { return m_subject; }
    void setSubject(const QString &subject);
    QString message() const { return m_message; }
    void setMessage(const QString &message);
    bool isLoading() const { return m_isLoading; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorText() const { return m_errorMessage.value_or(QString()); }
    bool didSend() const { return m_didSend; }

    // Not sending, a name, an address with an at sign, a subject and a message of at least ten
    // characters (as a person counts them), each trimmed.
    bool canSend() const;

    QCoro::Task<> send(AppSettings *settings, SessionStore *session);

signals:
    void nameChanged();
    void emailChanged();
    void subjectChanged();
    void messageChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void didSendChanged();
    // Whenever something canSend() reads has changed.
    void canSendChanged();

private:
    void setLoading(bool loading);
    void setErrorMessage(const std::optional<QString> &message);
    void setDidSend(bool didSend);

    QString m_name;
    QString m_email;
    QString m_subject;
    QString m_message;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    bool m_didSend = false;
};
