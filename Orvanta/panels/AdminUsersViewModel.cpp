/*
 * Keeps the paged account list in step with the server through coroutines. load(), loadMore() and
 * remove() share one pattern: take a QPointer to this, await the request, leave without touching a
 * member if the model has died, and only then store the result or the failure text. The setters
 * emit only when a value really changes.
 */
#include "panels/AdminUsersViewModel.h"

#include "core/FailureText.h"
#include "core/AppSettings.h"
#include "core/OrvantaAPI.h"
#include "core/SessionStore.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

AdminUsersViewModel::AdminUsersViewModel(QObject *parent)
    : QObject(parent)
{
}

QCoro::Task<> AdminUsersViewModel::load(AppSettings &settings, SessionStore *session, QObject *owner)
{
    const QPointer<AdminUsersViewModel> self(this);
    // loadMore() counts from this value, so the page it asks for after a first load is 2.
    m_page = 1;
    setLoading(true);
    setErrorMessage(std::nullopt);
    std::optional<Paginated<AdminUser>> reply;
    std::exception_ptr failure;
    try {
        OrvantaAPI api = OrvantaAPI::make(settings, session, owner);
        reply = co_await api.fetchUsers(1, pageSize);
    } catch (...) {
        // Kept for later so that success and failure both pass the check on `self` before any
        // member is written.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (reply) {
        setUsers(reply->items);
        // If the server gives no total, the number received is used: 12 accounts give 12, and
        // loadMore() then finds nothing left to fetch.
        setTotal(reply->total.value_or(reply->items.size()));
    } else {
        setErrorMessage(failureText(failure));
    }
    // Cleared last: a listener that calls loadMore() from usersReset or totalChanged is still
    // turned away.
    setLoading(false);
}

QCoro::Task<> AdminUsersViewModel::loadMore(AppSettings &settings, SessionStore *session, QObject *owner)
{
    // 20 of 45 listed lets a request through, 45 of 45 does not. Nothing suspends between this
    // test and setLoadingMore(true), so two calls cannot both pass.
    if (m_users.size() >= m_total || m_isLoading || m_isLoadingMore)
        co_return;
    const QPointer<AdminUsersViewModel> self(this);
    setLoadingMore(true);
    const qint64 next = m_page + 1;
    std::optional<Paginated<AdminUser>> reply;
    std::exception_ptr failure;
    try {
        OrvantaAPI api = OrvantaAPI::make(settings, session, owner);
        reply = co_await api.fetchUsers(next, pageSize);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (reply) {
        // Accounts created between two requests can push the end of one page onto the start of the
        // next; ids already listed are skipped.
        QSet<qint64> listed;
        for (const AdminUser &user : std::as_const(m_users))
            listed.insert(user.id);
        QList<AdminUser> added;
        for (const AdminUser &user : std::as_const(reply->items)) {
            if (!listed.contains(user.id))
                added.append(user);
        }
        if (!added.isEmpty()) {
            // Both ends are inclusive and are emitted after the append: 18 new accounts after 20
            // listed give 20 and 37.
            const int first = int(m_users.size());
            m_users.append(added);
            emit usersInserted(first, int(m_users.size()) - 1);
        }
        if (reply->total)
            setTotal(*reply->total);
        // Advanced only on success, so after a failure the same page is requested again.
        m_page = next;
    } else {
        setErrorMessage(failureText(failure));
    }
    setLoadingMore(false);
}

QCoro::Task<> AdminUsersViewModel::loadMoreIfNeeded(const AdminUser &current, AppSettings &settings,
                                                    SessionStore *session, QObject *owner)
{
    // `current` is a reference and is read only here, before the coroutine can suspend.
    if (m_users.isEmpty() || m_users.last().id != current.id)
        co_return;
    co_await loadMore(settings, session, owner);
}

// `user` is taken by value because its id is needed after the await, when the caller's object may
// be gone. Without an owner, the deletion is not aborted along with the screen.
QCoro::Task<bool> AdminUsersViewModel::remove(AdminUser user, AppSettings &settings, SessionStore *session)
{
    const QPointer<AdminUsersViewModel> self(this);
    setErrorMessage(std::nullopt);
    std::exception_ptr failure;
    try {
        OrvantaAPI api = OrvantaAPI::make(settings, session);
        co_await api.deleteUser(user.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return !failure;
    if (failure) {
        setErrorMessage(failureText(failure));
        co_return false;
    }
    // Goes backwards so that a removal does not shift the rows still to be checked.
    for (int row = int(m_users.size()) - 1; row >= 0; --row) {
        if (m_users.at(row).id == user.id) {
            m_users.removeAt(row);
            emit usersRemoved(row, row);
        }
    }
    setTotal(std::max<qint64>(0, m_total - 1));
    co_return true;
}

void AdminUsersViewModel::upsert(const AdminUser &user)
{
    const auto found = std::find_if(m_users.begin(), m_users.end(), [&](const AdminUser &u) { return u.id == user.id; });
    if (found != m_users.end()) {
        *found = user;
        emit userReplaced(int(found - m_users.begin()));
        return;
    }
    // An unknown id counts as a new account, so the total rises with it, say from 45 to 46; a
    // replacement leaves the total alone.
    m_users.prepend(user);
    emit usersInserted(0, 0);
    setTotal(m_total + 1);
}

void AdminUsersViewModel::setUsers(const QList<AdminUser> &users)
{
    // A reload that brings the same accounts emits no reset, so the list is not rebuilt for
    // nothing.
    if (m_users == users)
        return;
    m_users = users;
    emit usersReset();
}

void AdminUsersViewModel::setTotal(qint64 total)
{
    if (m_total == total)
        return;
    m_total = total;
    emit totalChanged();
}

void AdminUsersViewModel::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

void AdminUsersViewModel::setLoadingMore(bool loading)
{
    if (m_isLoadingMore == loading)
        return;
    m_isLoadingMore = loading;
    emit isLoadingMoreChanged();
}

void AdminUsersViewModel::setErrorMessage(const std::optional<QString> &message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}
