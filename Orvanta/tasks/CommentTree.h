#pragma once

#include "core/Comment.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <optional>

class CommentComposer;
class QVBoxLayout;

// A task's comments as the server nests them: each comment with its header ("Responder"), its
// text, and below it its replies, to any depth, each level indented by 14 with a rule on its
// leading edge. Deep threads stop indenting after maximumIndentLevels, so they stay readable.
// The tree holds the one inline reply composer, under the comment whose id is replyingTo; its text
// survives a reload of the comments and is dropped when it moves to another comment.
class CommentTree : public QWidget
{
    Q_OBJECT

public:
    static constexpr int indentStep = 14;
    static constexpr int maximumIndentLevels = 6;

    explicit CommentTree(QWidget *parent = nullptr);

    void setComments(const QList<Comment> &comments);
    void setReplyingTo(std::optional<qint64> commentID);
    std::optional<qint64> replyingTo() const { return m_replyingTo; }
    void setPosting(bool posting);

    // The shown reply composer, or null when no comment in the tree has the id replyingTo.
    CommentComposer *replyComposer() const;
    // The widget of one comment (objectName "comment-" + id), or null.
    QWidget *commentWidget(qint64 commentID) const;

    // The comment's author as shown: its user name, else "usuario " and its user id.
    static QString authorName(const Comment &comment);
    // The leading indentation of a comment at `depth` (0 for a top-level one).
    static int indentFor(int depth);

signals:
    void startReply(const Comment &comment);
    void cancelReply();
    void submitReply(qint64 parentID, const QString &trimmedText);

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    QWidget *makeNode(const Comment &comment, int depth);

    QList<Comment> m_comments;
    std::optional<qint64> m_replyingTo;
    bool m_posting = false;
    QVBoxLayout *m_layout = nullptr;
    CommentComposer *m_replyComposer = nullptr;
    QWidget *m_replyHost = nullptr;
    QHash<qint64, QWidget *> m_nodes;
};
