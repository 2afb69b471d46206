#pragma once

#include "core/Comment.h"
#include "core/Issue.h"
#include "core/IssueLog.h"
#include "live/IssueRealtimeEvent.h"
#include "ui/LiveReloads.h"
#include "ui/ScreenWork.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class AppSettings;
class SessionStore;

// Everything the task detail shows about one task: the task, its history, its comment trees, and
// the busy flags and error texts of loading and of posting a comment. Confined to the GUI thread.
//
// Two kinds of work, as ScreenWork describes: the load the screen starts when it is shown and its
// handling of live events end with the model (their requests are aborted when it goes); a load
// started by a button ("Recargar", "Reintentar"), a task handed back by the editor and a comment
// post run to their end and write their outcome only while the model is still there. Operations
// are not serialised: overlapping loads each write what they receive, the first to end clears
// isLoading.
class IssueDetailViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(std::optional<Issue> issue READ issue NOTIFY issueChanged)
    Q_PROPERTY(QList<IssueLog> logs READ logs NOTIFY logsChanged)
    Q_PROPERTY(QList<Comment> comments READ comments NOTIFY commentsChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isPostingComment READ isPostingComment NOTIFY isPostingCommentChanged)
    Q_PROPERTY(std::optional<QString> commentError READ commentError NOTIFY commentErrorChanged)
    Q_PROPERTY(std::optional<qint64> issueID READ issueID NOTIFY issueIDChanged)

public:
    static inline const QString deletedText = QStringLiteral("Esta tarea se ha eliminado.");

    // Who started a load: the screen appearing (ends with the model) or a control (runs to its end).
    enum class LoadOrigin { screen, control };

    explicit IssueDetailViewModel(QObject *parent = nullptr);

    const std::optional<Issue> &issue() const { return m_issue; }
    const QList<IssueLog> &logs() const { return m_logs; }
    const QList<Comment> &comments() const { return m_comments; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    bool isPostingComment() const { return m_isPostingComment; }
    const std::optional<QString> &commentError() const { return m_commentError; }
    // The task this model was last asked to load; live events and posts go by it, never by issue.
    std::optional<qint64> issueID() const { return m_issueID; }

    // The task, its history and its comments, requested together. A failed task request cancels
    // the other two and keeps what was shown; a failed history or comment request empties that
    // list silently.
    QCoro::Task<> load(qint64 issueID, const AppSettings &settings, SessionStore *session,
                       LoadOrigin origin = LoadOrigin::control);
    // A task saved by the editor (or updated live): replaces the task, then reloads its history and
    // then its comments; a failed reload keeps the list it had.
    QCoro::Task<> apply(const Issue &issue, const AppSettings &settings, SessionStore *session);
    // One live event: an update of this task refreshes it, its deletion shows the deleted state;
    // anything else changes nothing. Updates that arrive while one is being reloaded fold into one
    // more reload with the latest of them; that call returns at once.
    QCoro::Task<> apply(const IssueRealtimeEvent &event, const AppSettings &settings, SessionStore *session);
    // Posts the trimmed text as a comment (or as a reply to `parentID`) and reloads the comments.
    // True when the server accepted it; false for a blank text, before any load, or on failure
    // (commentError then says why).
    QCoro::Task<bool> postComment(QString text, std::optional<qint64> parentID, const AppSettings &settings,
                                  SessionStore *session);

signals:
    void issueChanged();
    void logsChanged();
    void commentsChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void isPostingCommentChanged();
    void commentErrorChanged();
    void issueIDChanged();

private:
    QCoro::Task<> reload(Issue issue, const AppSettings &settings, SessionStore *session,
                         std::optional<ScreenWork::Ticket> ticket);

    void setIssue(const std::optional<Issue> &issue);
    // The two lists have no "unchanged" check: every assignment notifies.
    void setLogs(const QList<IssueLog> &logs);
    void setComments(const QList<Comment> &comments);
    void setLoading(bool loading);
    void setErrorMessage(const std::optional<QString> &message);
    void setPostingComment(bool posting);
    void setCommentError(const std::optional<QString> &message);
    void setIssueID(std::optional<qint64> id);

    std::optional<Issue> m_issue;
    QList<IssueLog> m_logs;
    QList<Comment> m_comments;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    bool m_isPostingComment = false;
    std::optional<QString> m_commentError;
    std::optional<qint64> m_issueID;

    ScreenWork m_live{this};
    LiveReloads<Issue> m_liveReloads;
};
