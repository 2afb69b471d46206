#pragma once

#include "core/Comment.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class CommentComposer;
class CommentNode;
class QScrollArea;

// A task's comments as the server nests them: each comment with its header ("Responder"), its
// text, and below it its replies, to any depth, each level indented by 14 with a rule on its
// leading edge as tall as its block of replies.
//
// A task may hold a hundred thousand comments, so the tree is a flat list of rows (one per comment,
// depth first) of which only those in view, one more on each side for the keyboard to move into,
// and at least a few dozen around them (a short thread whole) have widgets; they are reused as
// the column scrolls. A row's height is measured when it
// is first shown and estimated from its text until then. The tree sits in a scrolling column and
// follows that column's scroll bar.
//
// The tree holds the one inline reply composer, under the comment whose id is replyingTo; its text,
// cursor and keyboard focus survive a reload of the comments (the widgets of comments still there
// are kept), and its text is dropped when it moves to another comment. A reload keeps the reply
// composer where it stood when it was in view, else the comment at the top of the view.
//
// The server may send one id more than once. Each time it stands is a row of its own, told apart
// from the others by how many rows with that id come before it; the reply composer opens under
// the one whose "Responder" was pressed, and the lookups by id alone find the first.
class CommentTree : public QWidget
{
    Q_OBJECT
    friend class CommentNode;

public:
    static constexpr int indentStep = 14;
    static constexpr int ruleWidth = 2;

    explicit CommentTree(QWidget *parent = nullptr);
    ~CommentTree() override;

    void setComments(const QList<Comment> &comments);
    void setReplyingTo(std::optional<qint64> commentID);
    std::optional<qint64> replyingTo() const { return m_replyingTo; }
    void setPosting(bool posting);

    // The shown reply composer, or null when no comment in the tree has the id replyingTo.
    CommentComposer *replyComposer() const;
    // The widget of a comment in view (objectName "comment-" + id), or null.
    QWidget *commentWidget(qint64 commentID) const;
    // Scrolls the column until the comment is in view and gives its widget; null for an unknown id.
    QWidget *showComment(qint64 commentID);
    // The comment's place in the tree, from its indentation to the right edge; empty when unknown.
    QRect commentRect(qint64 commentID) const;
    // The widgets the tree holds for comments now (they follow what is in view).
    int commentWidgetCount() const;

    // The comment's author as shown: its user name, else "usuario " and its user id.
    static QString authorName(const Comment &comment);
    // The leading indentation of a comment at `depth` (0 for a top-level one).
    static int indentFor(int depth) { return depth * indentStep; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void startReply(const Comment &comment);
    void cancelReply();
    void submitReply(qint64 parentID, const QString &trimmedText);
    // A reload left out the comment being answered: its composer went with what was typed in it,
    // which is handed on here, and whether the user was typing there (the focus went nowhere).
    void replyTargetRemoved(const QString &draft, bool wasTyping);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Row
    {
        const Comment *comment = nullptr;
        int depth = 0;
        int repeat = 0; // the rows before it with the same id
        int height = 0; // without the gap below it
        bool measured = false;
    };

    void rebuildRows();
    void estimateHeights();
    int estimatedHeight(const Row &row) const;
    void updateTops();
    int gapAfter(int row) const;
    int rowAt(qint64 y) const;
    int rowOf(qint64 commentID, int repeat = 0) const;
    int replyRow() const;
    void answer(const CommentNode *node);
    QRect viewRect() const;
    int nodeWidth(int depth) const;
    void followScrollArea();
    void scheduleRealize();
    int topRowInView() const;
    void realize();
    // Realizes what is in view, keeping the row `anchor` at `anchorTop` on screen; `revealReply`
    // then scrolls the whole reply composer into view.
    void place(int anchor, qint64 anchorTop, bool revealReply = false);
    CommentNode *nodeFor(int row);
    void releaseNodes(int first, int last, int pinned);
    void placeComposer(int replyRow);
    bool measure(int row);
    void orderFocus();
    void dropNodes();
    std::optional<std::pair<QString, bool>> keepNodes(const std::vector<Row> &previousRows);

    QList<Comment> m_comments;
    std::vector<Row> m_rows;
    std::vector<qint64> m_tops; // m_tops[i] is row i's top; the last entry is the total height
    QHash<std::pair<qint64, int>, int> m_rowOfKey; // by id and repeat
    QHash<qint64, int> m_repeatsOfID;               // rows with the id
    std::optional<qint64> m_replyingTo;
    int m_replyRepeat = 0;
    std::optional<std::pair<qint64, int>> m_pressed; // the row whose "Responder" was pressed last
    bool m_posting = false;

    CommentComposer *m_replyComposer = nullptr;
    CommentNode *m_composerHost = nullptr;
    QHash<int, CommentNode *> m_nodes; // by row
    QList<CommentNode *> m_spareNodes;
    QPointer<QScrollArea> m_scrollArea;
    int m_measuredWidth = -1;
    int m_oneLineHeight = 0;
    int m_lineSpacing = 1;
    qreal m_averageCharWidth = 7;
    bool m_realizing = false;
    bool m_realizePending = false;
    bool m_orderChanged = false;
    bool m_refocusReply = false;
};
