/*
 * Fetches one task with its history and comments and publishes them through change signals, for a
 * load, after an edit or live event, and after a comment is posted. Its operations are coroutines
 * that store results through the setters, and those emit a signal for what they store. The model
 * can be deleted while a coroutine is suspended, so after a wait its members are touched once a
 * QPointer or a ticket shows that it is still there. A failed task request ends in errorMessage
 * and a failed post in commentError, while failed history and comment fetches pass through quietly
 * and show no text.
 */
#include "tasks/IssueDetailViewModel.h"

#include "core/FailureText.h"
#include "core/AppSettings.h"
#include "core/OrvantaAPI.h"
#include "core/SessionStore.h"

#include <QCoroTimer>
#include <QPointer>

#include <exception>
#include <memory>

namespace {

// The outcome of a request whose failure is silent.
template<typename T>
QCoro::Task<std::optional<T>> quietly(QCoro::Task<T> task)
{
    try {
        // An exception of whatever type becomes an empty optional, so a caller can still tell a
        // failed request from one that returned an empty list.
        co_return co_await std::move(task);
    } catch (...) {
        co_return std::nullopt;
    }
}

// Aborts the requests built with it when it is deleted; deleted at the latest with `parent`.
struct Canceller
{
    // With a parent, the object may be gone before the Canceller is. The QPointer is then null and
    // deleting it does nothing, which also lets cancel() and the destructor both run.
    explicit Canceller(QObject *parent) : object(new QObject(parent)) {}
    ~Canceller() { delete object.data(); }
    void cancel() { delete object.data(); }
    QPointer<QObject> object;
};

} // namespace

IssueDetailViewModel::IssueDetailViewModel(QObject *parent)
    : QObject(parent)
{
}

QCoro::Task<> IssueDetailViewModel::load(qint64 issueID, const AppSettings &settings, SessionStore *session,
                                         LoadOrigin origin)
{
    // Set before the first suspension, so live events and posts go by the new id while the
    // previous task may still be on show.
    setIssueID(issueID);
    setLoading(true);
    setErrorMessage(std::nullopt);

    const QPointer<IssueDetailViewModel> self(this);
    // A screen's load ends with the model; a control's load runs on without it. Either way a
    // failed task request aborts the two others through this.
    Canceller requests(origin == LoadOrigin::screen ? this : nullptr);
    OrvantaAPI api = OrvantaAPI::make(settings, session, requests.object);
    // Eager tasks: all three requests are on the wire before the first is awaited.
    QCoro::Task<Issue> issueRequest = api.fetchIssue(issueID);
    QCoro::Task<std::optional<QList<IssueLog>>> logsRequest = quietly(api.fetchLogs(issueID));
    QCoro::Task<std::optional<QList<Comment>>> commentsRequest = quietly(api.fetchComments(issueID));

    std::exception_ptr failure;
    try {
        // Awaited before the two lists, so the task is shown as soon as it arrives.
        const Issue issue = co_await std::move(issueRequest);
        if (self)
            setIssue(issue);
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the exception is kept here and dealt
        // with below, where the other two requests are awaited.
        failure = std::current_exception();
    }

    if (failure) {
        requests.cancel();
        // The aborted requests end at once; waiting for them keeps isLoading true until they did.
        (void)co_await std::move(logsRequest);
        (void)co_await std::move(commentsRequest);
        if (!self)
            co_return;
        setErrorMessage(failureText(failure));
        setLoading(false);
        co_return;
    }

    const std::optional<QList<IssueLog>> logs = co_await std::move(logsRequest);
    // A failed request gives an empty list rather than the old one, whose entries may belong to
    // the task loaded before.
    if (self)
        setLogs(logs.value_or(QList<IssueLog>()));
    const std::optional<QList<Comment>> comments = co_await std::move(commentsRequest);
    if (!self)
        co_return;
    setComments(comments.value_or(QList<Comment>()));
    setLoading(false);
}

QCoro::Task<> IssueDetailViewModel::apply(const Issue &issue, const AppSettings &settings, SessionStore *session)
{
    co_await reload(issue, settings, session, std::nullopt);
}

// The task is taken by value: the coroutine's own copy still supplies the id for the comments
// after the wait for the history.
QCoro::Task<> IssueDetailViewModel::reload(Issue issue, const AppSettings &settings, SessionStore *session,
                                           std::optional<ScreenWork::Ticket> ticket)
{
    setIssue(issue);
    const QPointer<IssueDetailViewModel> self(this);
    // Live work is tied to the model and superseded by a newer event; the editor's is not.
    const auto stillWanted = [&] { return ticket ? bool(*ticket) : !self.isNull(); };
    OrvantaAPI api = OrvantaAPI::make(settings, session, ticket ? m_live.owner() : nullptr);
    // One after the other, not together.
    const std::optional<QList<IssueLog>> logs = co_await quietly(api.fetchLogs(issue.id));
    if (!stillWanted())
        co_return;
    if (logs)
        setLogs(*logs);
    const std::optional<QList<Comment>> comments = co_await quietly(api.fetchComments(issue.id));
    if (stillWanted() && comments)
        setComments(*comments);
}

QCoro::Task<> IssueDetailViewModel::apply(const IssueRealtimeEvent &event, const AppSettings &settings,
                                          SessionStore *session)
{
    if (!m_issueID)
        co_return;
    switch (event.kind) {
    case IssueRealtimeEvent::Kind::updated:
        if (event.issue && event.issue->id == *m_issueID) {
            // A refused offer means that an earlier call is already in the loop below and will
            // take this task from m_liveReloads.
            if (!m_liveReloads.offer(*event.issue))
                co_return;
            const ScreenWork::Ticket ticket = m_live.begin();
            while (std::optional<Issue> next = m_liveReloads.next()) {
                co_await reload(std::move(*next), settings, session, ticket);
                // Checked after each wait and before m_liveReloads is used again: it is a member,
                // and the model may have been deleted meanwhile.
                if (!ticket)
                    co_return;
                if (const std::chrono::milliseconds rest = m_liveReloads.rest(); rest.count() > 0) {
                    co_await QCoro::sleepFor(rest);
                    if (!ticket)
                        co_return;
                }
            }
        }
        break;
    case IssueRealtimeEvent::Kind::deleted:
        if (event.id == *m_issueID) {
            // Without this, an update still waiting would be taken by the running loop, and reload
            // would put the deleted task back on show.
            m_liveReloads.dropWaiting();
            setIssue(std::nullopt);
            setErrorMessage(deletedText);
        }
        break;
    case IssueRealtimeEvent::Kind::created:
    case IssueRealtimeEvent::Kind::settingsUpdated:
        break;
    }
}

QCoro::Task<bool> IssueDetailViewModel::postComment(QString text, std::optional<qint64> parentID,
                                                    const AppSettings &settings, SessionStore *session)
{
    if (!m_issueID)
        co_return false;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        co_return false;
    // Copied so that the fetch after the post asks for the same task, even if load changes
    // m_issueID or the model goes in the meantime.
    const qint64 issueID = *m_issueID;
    setPostingComment(true);
    setCommentError(std::nullopt);

    const QPointer<IssueDetailViewModel> self(this);
    OrvantaAPI api = OrvantaAPI::make(settings, session);
    try {
        (void)co_await api.createComment(issueID, trimmed, parentID);
    } catch (...) {
        // Nothing is awaited on this path, so the failure can be handled inside the catch block,
        // unlike in load.
        const QString reason = failureText(std::current_exception());
        if (self) {
            setCommentError(reason);
            setPostingComment(false);
        }
        co_return false;
    }
    // The comment is already accepted here, so a failed fetch keeps the old list and the result is
    // still true.
    const std::optional<QList<Comment>> comments = co_await quietly(api.fetchComments(issueID));
    if (self) {
        if (comments)
            setComments(*comments);
        setPostingComment(false);
    }
    co_return true;
}

void IssueDetailViewModel::setIssue(const std::optional<Issue> &issue)
{
    if (m_issue == issue)
        return;
    m_issue = issue;
    emit issueChanged();
}

void IssueDetailViewModel::setLogs(const QList<IssueLog> &logs)
{
    m_logs = logs;
    emit logsChanged();
}

void IssueDetailViewModel::setComments(const QList<Comment> &comments)
{
    m_comments = comments;
    emit commentsChanged();
}

void IssueDetailViewModel::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

void IssueDetailViewModel::setErrorMessage(const std::optional<QString> &message)
{
    // load clears the message before it starts, so the same failure twice in a row still notifies:
    // once for the clearing and once for the text.
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

void IssueDetailViewModel::setPostingComment(bool posting)
{
    if (m_isPostingComment == posting)
        return;
    m_isPostingComment = posting;
    emit isPostingCommentChanged();
}

void IssueDetailViewModel::setCommentError(const std::optional<QString> &message)
{
    if (m_commentError == message)
        return;
    m_commentError = message;
    emit commentErrorChanged();
}

void IssueDetailViewModel::setIssueID(std::optional<qint64> id)
{
    if (m_issueID == id)
        return;
    m_issueID = id;
    emit issueIDChanged();
}
