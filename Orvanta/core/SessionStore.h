#pragma once

#include "core/KeychainService.h"
#include "core/SessionUser.h"
#include "core/TokenProviding.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

// Who is signed in and with which bearer token, for the whole run of the application.
//
// The token lives in memory (token() is read on every request) and is mirrored to the keychain
// item of service "com.tarnvik.orvanta", account "jwt"; the signed-in user is kept as JSON under
// "session.user" in the settings. Construction does not block: the application awaits restore()
// before it shows its first window.
//
// When the keychain can't be used (no Secret Service, locked, refused, no answer in time) the
// session still works for this run with the token in memory only, nothing is written elsewhere,
// and keychainProblem() says why the session won't be remembered.
//
// The operations change the session at once; the Task they return finishes when the keychain has
// answered, so callers may ignore it.
//
// In a test: `SessionStore store(KeychainService::inMemory(SessionStore::keychainService));`
class SessionStore : public QObject, public TokenProviding
{
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ isSignedIn NOTIFY stateChanged)
    Q_PROPERTY(QString notice READ noticeText NOTIFY noticeChanged)
    Q_PROPERTY(qint64 tokenRevision READ tokenRevision NOTIFY tokenRevisionChanged)
    Q_PROPERTY(QString keychainProblem READ keychainProblem NOTIFY keychainProblemChanged)

public:
    static inline const QString keychainService = QStringLiteral("com.tarnvik.orvanta");
    static inline const QString tokenAccount = QStringLiteral("jwt");
    static inline const QString userKey = QStringLiteral("session.user");
    static inline const QString expiryNotice = QStringLiteral("Tu sesión ha caducado. Vuelve a iniciar sesión.");
    static inline const QString keychainUnavailableText = QStringLiteral(
        "El llavero del sistema no está disponible: la sesión no se recordará al cerrar Orvanta.");

    // The real keychain.
    explicit SessionStore(QObject *parent = nullptr);
    explicit SessionStore(KeychainService keychain, QObject *parent = nullptr);

    // Reads the keychain token and the stored user; signed in only when both are there and the
    // user decodes. Asks nothing of the server. Deletes nothing when it ends signed out.
    QCoro::Task<> restore();

    // True from the start of restore() until it has answered: whether someone is signed in is not
    // known yet. restoreFinished() follows (after stateChanged() when the restore signs in).
    bool isRestoring() const { return m_restoring; }
    // Makes isRestoring() true ahead of restore(), for an application that opens its window first
    // and reads the keychain once the window is on screen; restore() must follow.
    void announceRestore() { m_restoring = true; }

    bool isSignedIn() const { return m_user.has_value(); }
    std::optional<SessionUser> user() const { return m_user; }
    std::optional<QString> notice() const { return m_notice; }
    QString noticeText() const { return m_notice.value_or(QString()); }
    qint64 tokenRevision() const { return m_tokenRevision; }
    QString keychainProblem() const { return m_keychainProblem; }
    const KeychainService &keychain() const { return m_keychain; }

    // After a successful sign-in or registration: stores token and user, clears the notice.
    QCoro::Task<> signIn(QString token, SessionUser user);
    // New data of the signed-in user; also signs in a signed-out store. Token and notice stay.
    void updateUser(const SessionUser &user);
    // A new token after a password change; an empty text changes nothing. Raises tokenRevision
    // (always notified, even for the same token).
    QCoro::Task<> replaceToken(QString token);
    // The one sign-out sequence, shared by the main window's "Cerrar sesión" and the account
    // deletion: deletes the keychain token, removes "session.user", signs out. Notice and
    // tokenRevision stay; nothing is sent to the server.
    QCoro::Task<> signOut();

    // TokenProviding
    std::optional<QString> token() const override { return m_token; }
    // Session expiry. A 401 to a request that carried a token other than the current one answers
    // an older session and is ignored, so it can't end the newer one. Every other 401 (also one
    // to a request without a token, such as a failed sign-in) sets the notice, deletes the token,
    // removes the stored user and signs out.
    QCoro::Task<> handleUnauthorized(QString tokenSent) override;

signals:
    void stateChanged();
    void noticeChanged();
    void tokenRevisionChanged();
    void keychainProblemChanged();
    void restoreFinished();

private:
    void setUser(std::optional<SessionUser> user);
    void setNotice(std::optional<QString> notice);
    void storeUser(const SessionUser &user);
    void forgetUser();
    QCoro::Task<> saveToken(QString token);
    QCoro::Task<> deleteToken();
    void noteKeychain(KeychainService::Status status);

    KeychainService m_keychain;
    std::optional<QString> m_token;
    std::optional<SessionUser> m_user;
    std::optional<QString> m_notice;
    qint64 m_tokenRevision = 0;
    QString m_keychainProblem;
    // Raised by every change of the token, so a keychain answer that arrives after a newer change
    // doesn't act on the newer session.
    quint64 m_tokenGeneration = 0;
    bool m_restoring = false;
    // Whether the keychain last answered for the current token: it holds exactly that token (or
    // nothing). False after an unavailable keychain, until a later job for a newer token succeeds.
    bool m_keychainHoldsToken = true;
};
