#include "core/SessionStore.h"

#include "core/Json.h"
#include "core/UserDefaults.h"

#include <QJsonDocument>
#include <QPointer>
#include <QScopeGuard>

SessionStore::SessionStore(QObject *parent)
    : SessionStore(KeychainService::secretService(keychainService), parent)
{
}

SessionStore::SessionStore(KeychainService keychain, QObject *parent)
    : QObject(parent)
    , m_keychain(std::move(keychain))
{
}

QCoro::Task<> SessionStore::restore()
{
    QPointer<SessionStore> self(this);
    const quint64 generation = m_tokenGeneration;
    m_restoring = true;
    // Runs on every way out, after the session has been set.
    const auto finished = qScopeGuard([self] {
        if (!self)
            return;
        self->m_restoring = false;
        emit self->restoreFinished();
    });
    const KeychainService::ReadResult stored = co_await m_keychain.read(tokenAccount);
    if (!self)
        co_return;
    noteKeychain(stored.status);
    // A sign-in while the keychain was being read is newer than anything stored.
    if (generation != m_tokenGeneration)
        co_return;
    m_keychainHoldsToken = stored.status != KeychainService::Status::unavailable;
    if (stored.status != KeychainService::Status::ok)
        co_return;
    m_token = stored.text;
    if (stored.text.isEmpty())
        co_return;
    try {
        setUser(Json::decodeBytes<SessionUser>(userDefaults().value(userKey).toByteArray()));
    } catch (const Json::DecodeError &) {
        // Missing or unreadable stored user: signed out, without a message; both stay stored.
    }
}

QCoro::Task<> SessionStore::signIn(QString token, SessionUser user)
{
    m_token = token;
    ++m_tokenGeneration;
    storeUser(user);
    setNotice(std::nullopt);
    setUser(std::move(user));
    co_await saveToken(std::move(token));
}

void SessionStore::updateUser(const SessionUser &user)
{
    // While the keychain may still hold some earlier token, a stored user would be paired with
    // it at the next start: the user then lives in memory only, like the token.
    if (m_keychainHoldsToken)
        storeUser(user);
    setUser(user);
}

QCoro::Task<> SessionStore::replaceToken(QString token)
{
    if (token.isEmpty())
        co_return;
    m_token = token;
    ++m_tokenGeneration;
    ++m_tokenRevision;
    emit tokenRevisionChanged();
    co_await saveToken(std::move(token));
}

QCoro::Task<> SessionStore::signOut()
{
    m_token.reset();
    ++m_tokenGeneration;
    forgetUser();
    setUser(std::nullopt);
    co_await deleteToken();
}

QCoro::Task<> SessionStore::handleUnauthorized(QString tokenSent)
{
    if (!tokenSent.isEmpty() && m_token && !m_token->isEmpty() && *m_token != tokenSent)
        co_return; // the answer to a request of an earlier session
    setNotice(expiryNotice);
    m_token.reset();
    ++m_tokenGeneration;
    forgetUser();
    setUser(std::nullopt);
    co_await deleteToken();
}

void SessionStore::setUser(std::optional<SessionUser> user)
{
    if (user == m_user)
        return;
    m_user = std::move(user);
    emit stateChanged();
}

void SessionStore::setNotice(std::optional<QString> notice)
{
    if (notice == m_notice)
        return;
    m_notice = std::move(notice);
    emit noticeChanged();
}

void SessionStore::storeUser(const SessionUser &user)
{
    userDefaults().setValue(userKey, QJsonDocument(user.toJson()).toJson(QJsonDocument::Compact));
}

void SessionStore::forgetUser()
{
    userDefaults().remove(userKey);
}

QCoro::Task<> SessionStore::saveToken(QString token)
{
    QPointer<SessionStore> self(this);
    const quint64 generation = m_tokenGeneration;
    const KeychainService::Status status = co_await m_keychain.save(std::move(token), tokenAccount);
    if (!self)
        co_return;
    noteKeychain(status);
    if (generation != m_tokenGeneration)
        co_return;
    m_keychainHoldsToken = status != KeychainService::Status::unavailable;
    // The token lives in memory only for this run. Without it the next start must not pair the
    // stored user with whatever older token the keychain may still hold.
    if (!m_keychainHoldsToken)
        forgetUser();
}

QCoro::Task<> SessionStore::deleteToken()
{
    QPointer<SessionStore> self(this);
    const quint64 generation = m_tokenGeneration;
    const KeychainService::Status status = co_await m_keychain.remove(tokenAccount);
    if (!self)
        co_return;
    noteKeychain(status);
    if (generation == m_tokenGeneration)
        m_keychainHoldsToken = status != KeychainService::Status::unavailable;
}

void SessionStore::noteKeychain(KeychainService::Status status)
{
    const QString problem = status == KeychainService::Status::unavailable ? keychainUnavailableText : QString();
    if (problem == m_keychainProblem)
        return;
    m_keychainProblem = problem;
    emit keychainProblemChanged();
}
