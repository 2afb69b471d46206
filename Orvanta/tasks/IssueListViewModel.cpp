/*
 * Fetches tasks page by page, along with the filter bar's choices, and folds the replies and the
 * live events into one list model. bootstrap() and load() share loadFirstPage(), which replaces
 * the list, while loadMore() continues it after m_page. Other calls can run at every co_await, so
 * the loads copy the filter before sending and afterwards check that the model still exists and
 * that m_loadGeneration has not moved on. The private setters emit only on a real change.
 */
#include "tasks/IssueListViewModel.h"

#include "core/AppSettings.h"
#include "core/FailureText.h"
#include "core/OrvantaAPI.h"
#include "core/SessionStore.h"
#include "tasks/IssueListModel.h"

#include <QPointer>


IssueListViewModel::IssueListViewModel(QObject *screen, QObject *parent)
    : QObject(parent)
    , m_issues(new IssueListModel(this))
    , m_start(screen ? screen : this)
    , m_pages(screen ? screen : this)
{
}

const QList<Issue> &IssueListViewModel::issueList() const
{
    return m_issues->issues();
}

int IssueListViewModel::count() const
{
    return m_issues->count();
}

void IssueListViewModel::setFilter(const IssueFilter &filter)
{
    if (m_filter == filter)
        return;
    m_filter = filter;
    emit filterChanged();
}

QCoro::Task<> IssueListViewModel::bootstrap(AppSettings &settings, SessionStore &session)
{
    const ScreenWork::Ticket ticket = m_start.begin();
    const QPointer<IssueListViewModel> self(this);
    const QPointer<AppSettings> settingsAlive(&settings);
    const QPointer<SessionStore> sessionAlive(&session);
    OrvantaAPI api = OrvantaAPI::make(settings, &session, m_start.owner());
    // Asked after a co_await, before members or the two references are touched: the model, the
    // settings or the session may have been destroyed while the coroutine was suspended. `self`
    // comes first because the ticket alone does not show that the members are still there.
    const auto stillWanted = [&] { return self && ticket && settingsAlive && sessionAlive; };

    if (m_categories.isEmpty()) {
        QStringList categories;
        try {
            // A failure is swallowed and leaves the local list empty. Setting it then changes
            // nothing, and the next bootstrap() asks again because m_categories is still empty.
            categories = co_await api.fetchCategories();
        } catch (...) {
        }
        if (!stillWanted())
            co_return;
        setCategories(categories);
    }
    if (m_assignees.isEmpty()) {
        QList<UserRef> assignees;
        try {
            assignees = co_await api.fetchAssignableUsers();
        } catch (...) {
        }
        if (!stillWanted())
            co_return;
        setAssignees(assignees);
    }
    if (m_maps.isEmpty()) {
        QList<MapRef> roots;
        try {
            const QList<MapRef> maps = co_await api.fetchMaps();
            for (const MapRef &map : maps) {
                if (!map.parentID)
                    roots.append(map);
            }
        } catch (...) {
        }
        if (!stillWanted())
            co_return;
        setMaps(roots);
    }
    // A task a live event put in the list before any page arrived does not count as loaded.
    if (count() == 0 || !m_firstPageLoaded)
        co_await loadFirstPage(settings, session, m_start.owner());
}

QCoro::Task<> IssueListViewModel::load(AppSettings &settings, SessionStore &session)
{
    // No abort owner: the request is not tied to the screen, so a failure is reported even after
    // the screen has gone, provided the model lives and no newer load began.
    co_await loadFirstPage(settings, session, nullptr);
}

QCoro::Task<> IssueListViewModel::loadFirstPage(AppSettings &settings, SessionStore &session, QObject *abortOwner)
{
    // Marks this load as the latest. If load A takes 1 and load B then takes 2, A's late reply
    // finds 2 and leaves without touching the list, the error or the busy flag.
    const quint64 generation = ++m_loadGeneration;
    setPage(1);
    setLoading(true);
    setErrorMessage(std::nullopt);
    // A copy, because setFilter() may change m_filter while the request is out.
    const IssueFilter filter = m_filter;
    const QPointer<IssueListViewModel> self(this);
    const bool tied = abortOwner != nullptr;
    const QPointer<QObject> ownerAlive(abortOwner);

    std::optional<Paginated<Issue>> reply;
    QString failure;
    try {
        OrvantaAPI api = OrvantaAPI::make(settings, &session, abortOwner);
        reply = co_await api.fetchIssues(filter, 1, pageSize);
    } catch (...) {
        // Turned into text inside the handler, since the current exception is gone once the
        // handler ends.
        failure = failureText(std::current_exception());
    }
    // Gone, or a newer load answers for the list (and owns the busy flag).
    if (!self || generation != self->m_loadGeneration)
        co_return;
    if (reply) {
        m_issues->reset(reply->items);
        m_firstPageLoaded = true;
        // Without a total from the server, the page's own size stands in: 50 tasks give a total of
        // 50, so loadMore() sees nothing further to fetch. The total is set before
        // issuesChanged(), so that its listeners find list and total in step.
        setTotal(reply->total.value_or(reply->items.size()));
        emit issuesChanged();
    } else if (!(tied && !ownerAlive)) {
        // Skipped when the screen that owned the request is gone: the failure is then the abort
        // itself, not something to show.
        setErrorMessage(failure);
    }
    setLoading(false);
}

QCoro::Task<> IssueListViewModel::loadMoreIfNeeded(const Issue &current, AppSettings &settings, SessionStore &session)
{
    // The empty check must come first, as last() requires a non-empty list.
    if (count() == 0 || issueList().last().id != current.id)
        co_return;
    co_await loadMore(settings, session);
}

QCoro::Task<> IssueListViewModel::loadMore(AppSettings &settings, SessionStore &session)
{
    // With 50 listed of 120 this goes on; with 120 listed it stops. It also waits while page 1 is
    // loading, because that reply replaces the list this page would continue.
    if (count() >= m_total || m_isLoading || m_isLoadingMore)
        co_return;
    const ScreenWork::Ticket ticket = m_pages.begin();
    const quint64 generation = m_loadGeneration;
    setLoadingMore(true);
    // m_page moves only once the reply has been applied. If page 3 fails, m_page stays 2 and the
    // next attempt asks for page 3 again.
    const qint64 next = m_page + 1;
    const IssueFilter filter = m_filter;
    const QPointer<IssueListViewModel> self(this);

    std::optional<Paginated<Issue>> reply;
    QString failure;
    try {
        OrvantaAPI api = OrvantaAPI::make(settings, &session, m_pages.owner());
        reply = co_await api.fetchIssues(filter, next, pageSize);
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!self)
        co_return;
    // A load that began meanwhile replaced the list this page continued; a screen that went
    // cancelled it: either way nothing is written but the flag.
    if (ticket && generation == m_loadGeneration) {
        if (reply) {
            // Ids listed now, after the reply: tasks that arrived meanwhile are not added twice.
            if (m_issues->append(reply->items) > 0)
                emit issuesChanged();
            if (reply->total)
                setTotal(*reply->total);
            setPage(next);
        } else {
            setErrorMessage(failure);
        }
    }
    // Cleared for dropped and failed replies too; otherwise the check at the top would block later
    // pages and the loading row would stay. No second loadMore() can start while the flag is set,
    // so it belongs to this run alone.
    setLoadingMore(false);
}

void IssueListViewModel::insert(const Issue &issue)
{
    // A task already listed is not counted again, for instance when a created event follows a
    // local insert of the same task.
    if (!m_issues->insertAtTop(issue))
        return;
    setTotal(m_total + 1);
    emit issuesChanged();
}

void IssueListViewModel::apply(const IssueRealtimeEvent &event)
{
    switch (event.kind) {
    case IssueRealtimeEvent::Kind::created:
        if (event.issue)
            insert(*event.issue);
        break;
    case IssueRealtimeEvent::Kind::updated:
        if (event.issue && m_issues->replace(*event.issue))
            emit issuesChanged();
        break;
    case IssueRealtimeEvent::Kind::deleted:
        // The total drops only if the task was listed; a deletion of a task on a page not loaded
        // yet leaves it as it is.
        if (m_issues->remove(event.id)) {
            setTotal(std::max<qint64>(0, m_total - 1));
            emit issuesChanged();
        }
        break;
    case IssueRealtimeEvent::Kind::settingsUpdated:
        break;
    }
}

void IssueListViewModel::setCategories(const QStringList &categories)
{
    if (m_categories == categories)
        return;
    m_categories = categories;
    emit categoriesChanged();
}

void IssueListViewModel::setAssignees(const QList<UserRef> &assignees)
{
    if (m_assignees == assignees)
        return;
    m_assignees = assignees;
    emit assigneesChanged();
}

void IssueListViewModel::setMaps(const QList<MapRef> &maps)
{
    if (m_maps == maps)
        return;
    m_maps = maps;
    emit mapsChanged();
}

void IssueListViewModel::setTotal(qint64 total)
{
    if (m_total == total)
        return;
    m_total = total;
    emit totalChanged();
}

void IssueListViewModel::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

void IssueListViewModel::setLoadingMore(bool loading)
{
    if (m_isLoadingMore == loading)
        return;
    m_isLoadingMore = loading;
    // The list model's loading row follows the flag and is updated before the signal, so listeners
    // find the row already in its new state.
    m_issues->setShowsLoadingRow(loading);
    emit isLoadingMoreChanged();
}

void IssueListViewModel::setErrorMessage(const std::optional<QString> &message)
{
    // No error and an error with an empty text compare as different here, although errorText()
    // returns an empty string for both.
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

void IssueListViewModel::setPage(qint64 page)
{
    if (m_page == page)
        return;
    m_page = page;
    emit pageChanged();
}
