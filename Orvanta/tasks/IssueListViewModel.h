#pragma once

#include "core/Issue.h"
#include "core/IssueFilter.h"
#include "core/MapRef.h"
#include "core/UserRef.h"
#include "live/IssueRealtimeEvent.h"
#include "ui/ScreenWork.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class AppSettings;
class IssueListModel;
class SessionStore;

// The state behind the task list: the tasks loaded so far under the filter (as a list model), the
// server's total, the choices of the filter bar, the busy flags and the one error text. Confined
// to the GUI thread.
//
// Two lifetimes of work: bootstrap() and loadMore() are tied to the screen given at construction
// (their requests are aborted when it goes, and then they write nothing, no error text either);
// load() is what the controls start, and runs to its end while the model lives.
//
// Overlapping loads: only the reply to the latest load() is applied, and a next page asked for
// before a newer load() is dropped when it answers, so an older filter's tasks never replace a
// newer filter's. Both busy flags end false once every request has answered.
class IssueListViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint64 total READ total NOTIFY totalChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isLoadingMore READ isLoadingMore NOTIFY isLoadingMoreChanged)
    Q_PROPERTY(QString errorMessage READ errorText NOTIFY errorMessageChanged)
    Q_PROPERTY(qint64 page READ page NOTIFY pageChanged)
    Q_PROPERTY(QStringList categories READ categories NOTIFY categoriesChanged)

public:
    static constexpr qint64 pageSize = 50;

    // `screen`: the object whose destruction ends the view-tied work (this model when none).
    explicit IssueListViewModel(QObject *screen = nullptr, QObject *parent = nullptr);

    // The tasks shown, in list order.
    IssueListModel *issues() const { return m_issues; }
    const QList<Issue> &issueList() const;
    int count() const;

    const IssueFilter &filter() const { return m_filter; }
    // Edited in place by the filter bar; sends nothing (the next load() sends it).
    void setFilter(const IssueFilter &filter);
    QStringList categories() const { return m_categories; }
    QList<UserRef> assignees() const { return m_assignees; }
    QList<MapRef> maps() const { return m_maps; } // root plans only
    qint64 total() const { return m_total; }
    bool isLoading() const { return m_isLoading; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorText() const { return m_errorMessage.value_or(QString()); }
    qint64 page() const { return m_page; }

    // Fills the reference lists that are still empty, one request after the other (failures leave
    // a list empty, silently), then loads the first page unless one is listed already. View-tied.
    QCoro::Task<> bootstrap(AppSettings &settings, SessionStore &session);
    // Page 1 under a copy of the filter; replaces the list. Runs to its end (started by a control).
    QCoro::Task<> load(AppSettings &settings, SessionStore &session);
    // loadMore() when `current` is the last task listed. View-tied (a row came into view).
    QCoro::Task<> loadMoreIfNeeded(const Issue &current, AppSettings &settings, SessionStore &session);
    // The next page, when the server has more and nothing is loading; appends the tasks not listed.
    QCoro::Task<> loadMore(AppSettings &settings, SessionStore &session);
    // Puts a task at the top and counts it, unless its id is listed.
    void insert(const Issue &issue);
    // A live event: created inserts, updated replaces in place, deleted removes; the filter is not
    // consulted and nothing is re-sorted.
    void apply(const IssueRealtimeEvent &event);

signals:
    void issuesChanged(); // after any change of the listed tasks
    void filterChanged();
    void categoriesChanged();
    void assigneesChanged();
    void mapsChanged();
    void totalChanged();
    void isLoadingChanged();
    void isLoadingMoreChanged();
    void errorMessageChanged();
    void pageChanged();

private:
    QCoro::Task<> loadFirstPage(AppSettings &settings, SessionStore &session, QObject *abortOwner);
    void setCategories(const QStringList &categories);
    void setAssignees(const QList<UserRef> &assignees);
    void setMaps(const QList<MapRef> &maps);
    void setTotal(qint64 total);
    void setLoading(bool loading);
    void setLoadingMore(bool loading);
    void setErrorMessage(const std::optional<QString> &message);
    void setPage(qint64 page);

    IssueListModel *m_issues = nullptr;
    IssueFilter m_filter;
    QStringList m_categories;
    QList<UserRef> m_assignees;
    QList<MapRef> m_maps;
    qint64 m_total = 0;
    bool m_isLoading = false;
    bool m_isLoadingMore = false;
    std::optional<QString> m_errorMessage;
    qint64 m_page = 1;

    ScreenWork m_start;
    ScreenWork m_pages;
    bool m_firstPageLoaded = false;
    // Raised by every load(): replies to older loads and next pages asked for before it are dropped.
    quint64 m_loadGeneration = 0;
};
