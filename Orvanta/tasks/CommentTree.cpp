#include "tasks/CommentTree.h"

#include "core/DateHelpers.h"
#include "tasks/CommentComposer.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

constexpr int ruleWidth = 2;

QString replyPlaceholder(const Comment &comment)
{
    return QStringLiteral("Responder a ") + CommentTree::authorName(comment) + QChar(0x2026);
}

} // namespace

CommentTree::CommentTree(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CommentTree"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(10);

    m_replyComposer = new CommentComposer(QString(), QStringLiteral("Enviar respuesta"), true, this);
    m_replyComposer->setObjectName(QStringLiteral("replyComposer"));
    m_replyComposer->hide();
    connect(m_replyComposer, &CommentComposer::cancelled, this, &CommentTree::cancelReply);
    connect(m_replyComposer, &CommentComposer::submitted, this, [this](const QString &text) {
        if (m_replyingTo)
            emit submitReply(*m_replyingTo, text);
    });
}

QString CommentTree::authorName(const Comment &comment)
{
    return comment.username ? *comment.username : QStringLiteral("usuario %1").arg(comment.userID);
}

int CommentTree::indentFor(int depth)
{
    return std::min(depth, maximumIndentLevels) * indentStep;
}

void CommentTree::setComments(const QList<Comment> &comments)
{
    m_comments = comments;
    rebuild();
}

void CommentTree::setReplyingTo(std::optional<qint64> commentID)
{
    // "Responder" on the comment already answered keeps the text; any move drops it.
    if (commentID != m_replyingTo || !commentID)
        m_replyComposer->clear();
    if (commentID == m_replyingTo)
        return;
    m_replyingTo = commentID;
    rebuild();
}

void CommentTree::setPosting(bool posting)
{
    m_posting = posting;
    m_replyComposer->setBusy(posting);
}

CommentComposer *CommentTree::replyComposer() const
{
    return m_replyHost ? m_replyComposer : nullptr;
}

QWidget *CommentTree::commentWidget(qint64 commentID) const
{
    return m_nodes.value(commentID);
}

void CommentTree::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        rebuild();
}

void CommentTree::rebuild()
{
    // The composer outlives the nodes it is shown in.
    m_replyComposer->hide();
    m_replyComposer->setParent(this);
    m_replyHost = nullptr;
    m_nodes.clear();
    // Later: a click inside a node (its "Responder") may be what asked for this rebuild.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }

    // Depth first, without recursion: a thread may be deeper than the call stack is tall.
    QList<std::pair<const Comment *, int>> pending;
    for (auto it = m_comments.crbegin(); it != m_comments.crend(); ++it)
        pending.append({&*it, 0});
    while (!pending.isEmpty()) {
        const auto [comment, depth] = pending.takeLast();
        QWidget *node = makeNode(*comment, depth);
        m_nodes.insert(comment->id, node);
        m_layout->addWidget(node);
        for (auto it = comment->replies.crbegin(); it != comment->replies.crend(); ++it)
            pending.append({&*it, depth + 1});
    }
}

QWidget *CommentTree::makeNode(const Comment &comment, int depth)
{
    auto *node = new QWidget(this);
    node->setObjectName(QStringLiteral("comment-%1").arg(comment.id));
    node->setProperty("depth", depth);
    auto *row = new QHBoxLayout(node);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // One rule per level of replies this comment sits in, each on its level's leading edge.
    const int levels = std::min(depth, maximumIndentLevels);
    for (int level = 0; level < levels; ++level) {
        auto *rule = new QFrame(node);
        rule->setFixedWidth(ruleWidth);
        rule->setAutoFillBackground(true);
        QPalette colours = rule->palette();
        colours.setColor(QPalette::Window, cardBorder(palette()));
        rule->setPalette(colours);
        row->addWidget(rule);
        row->addSpacing(indentStep - ruleWidth);
    }

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    row->addLayout(column, 1);

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    const QString author = authorName(comment);
    auto *name = new QLabel(author, node);
    name->setTextFormat(Qt::PlainText);
    QFont nameFont = textStyleFont(TextStyle::Subheadline, font());
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    name->setAccessibleName(author);
    header->addWidget(name);
    const QString date = displayDate(comment.createdAt);
    auto *when = new QLabel(date, node);
    when->setTextFormat(Qt::PlainText);
    when->setFont(textStyleFont(TextStyle::Caption, font()));
    QPalette secondary = when->palette();
    secondary.setColor(QPalette::WindowText, secondaryTextColor(palette()));
    when->setPalette(secondary);
    when->setAccessibleName(date);
    header->addWidget(when);
    header->addStretch(1);
    auto *reply = new QPushButton(QStringLiteral("Responder"), node);
    reply->setObjectName(QStringLiteral("reply"));
    reply->setAccessibleName(QStringLiteral("Responder"));
    reply->setFlat(true);
    reply->setAutoDefault(false);
    reply->setFont(textStyleFont(TextStyle::Caption, font()));
    reply->setCursor(Qt::PointingHandCursor);
    connect(reply, &QPushButton::clicked, this, [this, comment] { emit startReply(comment); });
    header->addWidget(reply);
    column->addLayout(header);

    auto *text = new QLabel(comment.text, node);
    text->setObjectName(QStringLiteral("text"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setAccessibleName(comment.text);
    column->addWidget(text);

    if (m_replyingTo == comment.id) {
        m_replyComposer->setPlaceholder(replyPlaceholder(comment));
        m_replyComposer->setParent(node);
        column->addSpacing(4);
        column->addWidget(m_replyComposer);
        m_replyComposer->setBusy(m_posting);
        m_replyComposer->show();
        m_replyHost = node;
    }
    return node;
}
