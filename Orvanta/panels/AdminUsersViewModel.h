#pragma once

#include "core/AdminUser.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class AppSettings;
class SessionStore;

// The user accounts list of the administration panel: pages of 20 merged without repeats, the
// server's total kept in step by creations and deletions, and the text of the last failure.
//
// `owner` of the loads: the object whose destruction aborts the request (this model, for work
// tied to its screen), or none for work that runs to its end. Either way nothing is written once
// this model is gone. The owner must not outlive the model's listeners half-destroyed: a screen
// passes its model, not itself, since an abort resumes the load at once.
class AdminUsersViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint64 total READ total NOTIFY totalChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isLoadingMore READ isLoadingMore NOTIFY isLoadingMoreChanged)
    Q_PROPERTY(QString errorMessage READ errorText NOTIFY errorMessageChanged)

public:
    static constexpr qint64 pageSize = 20;

    explicit AdminUsersViewModel(QObject *parent = nullptr);

    const QList<AdminUser> &users() const { return m_users; }
    qint64 total() const { return m_total; }
    bool isLoading() const { return m_isLoading; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorText() const { return m_errorMessage.value_or(QString()); }
    qint64 page() const { return m_page; }

    // The first page, replacing the list.
    QCoro::Task<> load(AppSettings &settings, SessionStore *session, QObject *owner = nullptr);
    // The next page, when more accounts exist and no load runs.
    QCoro::Task<> loadMore(AppSettings &settings, SessionStore *session, QObject *owner = nullptr);
    // The next page when `current` is the last account listed (its row just came into view).
    QCoro::Task<> loadMoreIfNeeded(const AdminUser &current, AppSettings &settings, SessionStore *session,
                                   QObject *owner = nullptr);
    // Whether the server deleted the account.
    QCoro::Task<bool> remove(AdminUser user, AppSettings &settings, SessionStore *session);
    // An account the editor saved: replaced in place, or added at the top.
    void upsert(const AdminUser &user);

signals:
    void usersReset();
    void usersInserted(int first, int last);
    void usersRemoved(int first, int last);
    void userReplaced(int row);
    void totalChanged();
    void isLoadingChanged();
    void isLoadingMoreChanged();
    void errorMessageChanged();

private:
    void setUsers(const QList<AdminUser> &users);
    void setTotal(qint64 total);
    void setLoading(bool loading);
    void setLoadingMore(bool loading);
    void setErrorMessage(const std::optional<QString> &message);

    QList<AdminUser> m_users;
    qint64 m_total = 0;
    bool m_isLoading = false;
    bool m_isLoadingMore = false;
    std::optional<QString> m_errorMessage;
    qint64 m_page = 1;
};
