#include "tasks/CommentTree.h"

#include "core/DateHelpers.h"
#include "tasks/CommentComposer.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

constexpr int siblingSpacing = 10;
constexpr int repliesSpacing = 4;
constexpr int composerPadding = 4;
// Comments with widgets at least, in view or not: a short thread is built whole.
constexpr int minimumShownRows = 40;
// A row deeper than the column is wide still gets this much room; it runs past the edge.
constexpr int minimumNodeWidth = 120;

QString replyPlaceholder(const Comment &comment)
{
    return QStringLiteral("Responder a ") + CommentTree::authorName(comment) + QChar(0x2026);
}

void setPlainText(QLabel *label, const QString &text)
{
    if (label->text() == text)
        return;
    label->setText(text);
    label->setAccessibleName(text);
}

} // namespace

// One comment: its header (author, date, "Responder"), its text and, when it is the one answered,
// the reply composer. Reused for whichever comment comes into view.
class CommentNode : public QWidget
{
public:
    explicit CommentNode(CommentTree *tree)
        : QWidget(tree)
    {
        m_column = new QVBoxLayout(this);
        m_column->setContentsMargins(0, 0, 0, 0);
        m_column->setSpacing(4);

        auto *header = new QHBoxLayout;
        header->setSpacing(6);
        m_name = new QLabel(this);
        m_name->setTextFormat(Qt::PlainText);
        QFont nameFont = textStyleFont(TextStyle::Subheadline, font());
        nameFont.setWeight(QFont::DemiBold);
        m_name->setFont(nameFont);
        header->addWidget(m_name);
        m_when = new QLabel(this);
        m_when->setTextFormat(Qt::PlainText);
        m_when->setFont(textStyleFont(TextStyle::Caption, font()));
        header->addWidget(m_when);
        header->addStretch(1);
        m_reply = new QPushButton(QStringLiteral("Responder"), this);
        m_reply->setObjectName(QStringLiteral("reply"));
        m_reply->setAccessibleName(QStringLiteral("Responder"));
        m_reply->setFlat(true);
        m_reply->setAutoDefault(false);
        m_reply->setFont(textStyleFont(TextStyle::Caption, font()));
        m_reply->setCursor(Qt::PointingHandCursor);
        connect(m_reply, &QPushButton::clicked, tree, [this, tree] { tree->answer(this); });
        header->addWidget(m_reply);
        m_column->addLayout(header);

        m_text = new QLabel(this);
        m_text->setObjectName(QStringLiteral("text"));
        m_text->setTextFormat(Qt::PlainText);
        m_text->setWordWrap(true);
        m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_column->addWidget(m_text);
        applyColours();
    }

    QPushButton *replyButton() const { return m_reply; }

    void setComment(const Comment *comment, int depth)
    {
        if (!comment)
            return;
        setObjectName(QStringLiteral("comment-%1").arg(comment->id));
        setProperty("depth", depth);
        const QString author = CommentTree::authorName(*comment);
        setPlainText(m_name, author);
        setPlainText(m_when, displayDate(comment->createdAt));
        setPlainText(m_text, comment->text);
        m_reply->setAccessibleDescription(author);
    }

    void applyColours()
    {
        QPalette secondary = m_when->palette();
        secondary.setColor(QPalette::WindowText, secondaryTextColor(palette()));
        m_when->setPalette(secondary);
    }

    void hold(CommentComposer *composer)
    {
        m_padding = new QSpacerItem(0, composerPadding, QSizePolicy::Minimum, QSizePolicy::Fixed);
        m_column->addSpacerItem(m_padding);
        composer->setParent(this);
        m_column->addWidget(composer);
    }

    void release(CommentComposer *composer, QWidget *keeper)
    {
        m_column->removeWidget(composer);
        m_column->removeItem(m_padding);
        delete m_padding;
        m_padding = nullptr;
        composer->hide();
        composer->setParent(keeper);
    }

private:
    QVBoxLayout *m_column = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_when = nullptr;
    QPushButton *m_reply = nullptr;
    QLabel *m_text = nullptr;
    QSpacerItem *m_padding = nullptr;
};

CommentTree::CommentTree(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CommentTree"));
    setAccessibleName(QStringLiteral("Comentarios"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    m_replyComposer = new CommentComposer(QString(), QStringLiteral("Enviar respuesta"), true, this);
    m_replyComposer->setObjectName(QStringLiteral("replyComposer"));
    m_replyComposer->hide();
    connect(m_replyComposer, &CommentComposer::cancelled, this, &CommentTree::cancelReply);
    connect(m_replyComposer, &CommentComposer::submitted, this, [this](const QString &text) {
        if (m_replyingTo)
            emit submitReply(*m_replyingTo, text);
    });
    updateTops();
}

CommentTree::~CommentTree() = default;

QString CommentTree::authorName(const Comment &comment)
{
    return comment.username ? *comment.username : QStringLiteral("usuario %1").arg(comment.userID);
}

void CommentTree::setComments(const QList<Comment> &comments)
{
    // The same list again (the detail passes it on other changes too) keeps what was measured.
    if (comments.constData() == m_comments.constData() && comments.size() == m_comments.size())
        return;
    const int topRow = topRowInView();
    // The reply composer in view stays where it stands.
    const QRect view = viewRect();
    const bool replyInView = m_composerHost && !view.isEmpty()
                             && view.intersects(QRect(m_replyComposer->mapTo(this, QPoint()), m_replyComposer->size()));
    const int previousReplyRow = replyInView ? m_nodes.key(m_composerHost, -1) : -1;

    // The previous rows point into the previous list, kept until the end.
    const QList<Comment> previous = std::exchange(m_comments, comments);
    const std::vector<Row> previousRows = std::exchange(m_rows, {});
    const std::vector<qint64> previousTops = m_tops;
    const bool sameWidth = width() == m_measuredWidth;
    rebuildRows();
    estimateHeights();
    if (sameWidth) {
        // A comment shown as before keeps its measured height, so the tree does not move under the view.
        for (const Row &before : previousRows) {
            const int row = before.measured ? rowOf(before.comment->id, before.repeat) : -1;
            if (row < 0)
                continue;
            Row &now = m_rows[row];
            const Comment &a = *before.comment;
            const Comment &b = *now.comment;
            if (before.depth == now.depth && a.text == b.text && a.username == b.username && a.userID == b.userID
                && a.createdAt == b.createdAt) {
                now.height = before.height;
                now.measured = true;
            }
        }
        updateTops();
    }
    // The draft of a reply to a comment now gone, and whether it was being typed.
    const std::optional<std::pair<QString, bool>> orphaned = keepNodes(previousRows);

    // The reply composer in view stays where it stood, else the comment at the top of the view;
    // when that went, the next one still there.
    int anchor = previousReplyRow >= 0 ? replyRow() : -1;
    qint64 anchorTop = anchor >= 0 ? previousTops[previousReplyRow] : 0;
    for (int row = topRow; anchor < 0 && row >= 0 && row < int(previousRows.size()); ++row) {
        anchor = rowOf(previousRows[row].comment->id, previousRows[row].repeat);
        anchorTop = previousTops[row];
    }
    updateGeometry();
    place(anchor, anchorTop, previousReplyRow >= 0);
    if (orphaned)
        emit replyTargetRemoved(orphaned->first, orphaned->second);
}

void CommentTree::setReplyingTo(std::optional<qint64> commentID)
{
    // Under the comment whose "Responder" was pressed, among those with the id.
    const int repeat = m_pressed && m_pressed->first == commentID ? m_pressed->second
                       : commentID == m_replyingTo                 ? m_replyRepeat
                                                                   : 0;
    m_pressed.reset();
    // "Responder" on the comment already answered keeps the text (also where its id stands
    // again); any move to another id drops it.
    if (commentID != m_replyingTo || !commentID)
        m_replyComposer->clear();
    if (commentID == m_replyingTo && repeat == m_replyRepeat)
        return;
    if (commentID != m_replyingTo)
        m_refocusReply = false;
    m_replyingTo = commentID;
    m_replyRepeat = repeat;
    realize();
}

void CommentTree::setPosting(bool posting)
{
    m_posting = posting;
    m_replyComposer->setBusy(posting);
}

CommentComposer *CommentTree::replyComposer() const
{
    return m_composerHost ? m_replyComposer : nullptr;
}

QWidget *CommentTree::commentWidget(qint64 commentID) const
{
    const int row = rowOf(commentID);
    return row < 0 ? nullptr : m_nodes.value(row);
}

QWidget *CommentTree::showComment(qint64 commentID)
{
    const int row = rowOf(commentID);
    if (row < 0)
        return nullptr;
    // The row's height may be an estimate until it is in view: a second pass settles it.
    for (int pass = 0; pass < 3 && m_scrollArea && m_scrollArea->widget(); ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const int height = std::min<qint64>(m_rows[row].height, m_scrollArea->viewport()->height() / 2);
        const QPoint top = mapTo(m_scrollArea->widget(), QPoint(0, int(m_tops[row])));
        m_scrollArea->ensureVisible(top.x(), top.y() + height / 2, 0, height / 2 + siblingSpacing);
        realize();
    }
    realize();
    return m_nodes.value(row);
}

QRect CommentTree::commentRect(qint64 commentID) const
{
    const int row = rowOf(commentID);
    if (row < 0)
        return {};
    const int indent = indentFor(m_rows[row].depth);
    return QRect(indent, int(m_tops[row]), std::max(0, width() - indent), m_rows[row].height);
}

int CommentTree::commentWidgetCount() const
{
    return int(m_nodes.size() + m_spareNodes.size());
}

QSize CommentTree::sizeHint() const
{
    return QSize(minimumNodeWidth, int(std::min<qint64>(m_tops.back(), QWIDGETSIZE_MAX)));
}

QSize CommentTree::minimumSizeHint() const
{
    return sizeHint();
}

bool CommentTree::event(QEvent *event)
{
    // A shown comment changed its size (its composer grew, a font arrived): measure those again.
    if (event->type() == QEvent::LayoutRequest) {
        for (auto it = m_nodes.cbegin(); it != m_nodes.cend(); ++it)
            m_rows[it.key()].measured = false;
        scheduleRealize();
    } else if (event->type() == QEvent::ParentChange) {
        followScrollArea();
    }
    return QWidget::event(event);
}

void CommentTree::paintEvent(QPaintEvent *event)
{
    if (m_rows.empty())
        return;
    const QRect exposed = event->rect();
    const int first = rowAt(exposed.top());
    const int last = rowAt(exposed.bottom());
    // Shown by something other than the column's scroll bar (a resize, a first paint): fill it in.
    const QRect visible = visibleRegion().boundingRect();
    if (!visible.isEmpty() && (!m_nodes.contains(rowAt(visible.top())) || !m_nodes.contains(rowAt(visible.bottom()))))
        scheduleRealize();

    // Each level of replies has a rule on its leading edge, from its first reply to the end of
    // its last one; a row draws the part of every rule it sits in, through the gap below it
    // while the block goes on.
    QPainter painter(this);
    const QColor rule = cardBorder(palette());
    const int count = int(m_rows.size());
    for (int row = first; row <= last; ++row) {
        const Row &current = m_rows[row];
        const int nextDepth = row + 1 < count ? m_rows[row + 1].depth : 0;
        const qint64 top = m_tops[row];
        for (int level = 1; level <= current.depth; ++level) {
            const qint64 bottom = top + current.height + (nextDepth >= level ? gapAfter(row) : 0);
            painter.fillRect(QRect(indentFor(level - 1), int(top), ruleWidth, int(bottom - top)), rule);
        }
    }
}

void CommentTree::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    realize();
}

void CommentTree::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followScrollArea();
    realize();
}

void CommentTree::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        for (CommentNode *node : std::as_const(m_nodes))
            node->applyColours();
        for (CommentNode *node : std::as_const(m_spareNodes))
            node->applyColours();
        update();
    } else if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // Fonts are set on the nodes when they are made: make them again. Later, since a style
        // change reaches every widget of the application from a list that must stay valid.
        if (event->type() == QEvent::FontChange) {
            // Hiding them would hand the focus on to the next "Responder": it waits, for the
            // reply being typed until its composer is back.
            if (QWidget *focus = QApplication::focusWidget(); focus && isAncestorOf(focus)) {
                m_refocusReply = m_replyComposer->isAncestorOf(focus);
                focus->clearFocus();
            }
            dropNodes();
            for (CommentNode *node : std::as_const(m_spareNodes))
                node->deleteLater();
            m_spareNodes.clear();
        }
        m_oneLineHeight = 0;
        m_measuredWidth = -1;
        scheduleRealize();
    }
}

void CommentTree::rebuildRows()
{
    m_rows.clear();
    m_rowOfKey.clear();
    m_repeatsOfID.clear();
    // Depth first, without recursion: a thread may be deeper than the call stack is tall.
    std::vector<std::pair<const Comment *, int>> pending;
    for (auto it = m_comments.crbegin(); it != m_comments.crend(); ++it)
        pending.emplace_back(&*it, 0);
    while (!pending.empty()) {
        const auto [comment, depth] = pending.back();
        pending.pop_back();
        const int repeat = m_repeatsOfID[comment->id]++;
        m_rowOfKey.insert({comment->id, repeat}, int(m_rows.size()));
        m_rows.push_back(Row{comment, depth, repeat, 0, false});
        for (auto it = comment->replies.crbegin(); it != comment->replies.crend(); ++it)
            pending.emplace_back(&*it, depth + 1);
    }
}

void CommentTree::estimateHeights()
{
    m_measuredWidth = width();
    if (m_oneLineHeight <= 0) {
        // The height of a one-line comment and of each further line, from a node of our own.
        const Comment one{0, 0, 0, QStringLiteral("x"), std::nullopt, QStringLiteral("x"), QString(), {}};
        const Comment two{0, 0, 0, QStringLiteral("x"), std::nullopt, QStringLiteral("x\nx"), QString(), {}};
        auto *probe = new CommentNode(this);
        probe->hide();
        probe->setComment(&one, 0);
        m_oneLineHeight = std::max(1, probe->heightForWidth(1000));
        probe->setComment(&two, 0);
        m_lineSpacing = std::max(1, probe->heightForWidth(1000) - m_oneLineHeight);
        m_averageCharWidth = std::max(1.0, QFontMetricsF(probe->font()).averageCharWidth());
        probe->setComment(nullptr, 0);
        m_spareNodes.append(probe);
    }
    for (Row &row : m_rows) {
        row.height = estimatedHeight(row);
        row.measured = false;
    }
    updateTops();
}

int CommentTree::estimatedHeight(const Row &row) const
{
    const QString &text = row.comment->text;
    const qreal charsPerLine = std::max(1.0, nodeWidth(row.depth) / m_averageCharWidth);
    qint64 lines = 0;
    qsizetype start = 0;
    while (true) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        const qsizetype length = (end < 0 ? text.size() : end) - start;
        lines += std::max<qint64>(1, qint64(std::ceil(length / charsPerLine)));
        if (end < 0)
            break;
        start = end + 1;
    }
    return int(std::min<qint64>(m_oneLineHeight + (lines - 1) * m_lineSpacing, QWIDGETSIZE_MAX));
}

void CommentTree::updateTops()
{
    const int count = int(m_rows.size());
    m_tops.resize(count + 1);
    qint64 top = 0;
    for (int row = 0; row < count; ++row) {
        m_tops[row] = top;
        top += m_rows[row].height + gapAfter(row);
    }
    m_tops[count] = top;
}

int CommentTree::gapAfter(int row) const
{
    if (row + 1 >= int(m_rows.size()))
        return 0;
    // A node's replies follow its text 4 below; siblings (and whatever follows a block) 10 below.
    return m_rows[row + 1].depth > m_rows[row].depth ? repliesSpacing : siblingSpacing;
}

int CommentTree::rowAt(qint64 y) const
{
    const int count = int(m_rows.size());
    if (count == 0)
        return -1;
    const auto it = std::upper_bound(m_tops.cbegin(), m_tops.cbegin() + count, y);
    return std::clamp(int(it - m_tops.cbegin()) - 1, 0, count - 1);
}

int CommentTree::rowOf(qint64 commentID, int repeat) const
{
    return m_rowOfKey.value({commentID, repeat}, -1);
}

int CommentTree::replyRow() const
{
    return m_replyingTo ? rowOf(*m_replyingTo, m_replyRepeat) : -1;
}

void CommentTree::answer(const CommentNode *node)
{
    const int row = m_nodes.key(const_cast<CommentNode *>(node), -1);
    if (row < 0)
        return;
    // Kept for the opener's setReplyingTo, which may come later.
    const Row &pressed = m_rows[row];
    m_pressed.emplace(pressed.comment->id, pressed.repeat);
    emit startReply(Comment(*pressed.comment));
}

QRect CommentTree::viewRect() const
{
    // The part of the tree the column shows, which may lie above or below the tree.
    if (!isVisible())
        return {};
    return m_scrollArea ? QRect(mapFrom(m_scrollArea->viewport(), QPoint(0, 0)), m_scrollArea->viewport()->size()) : rect();
}

int CommentTree::nodeWidth(int depth) const
{
    return std::max(minimumNodeWidth, width() - indentFor(depth));
}

void CommentTree::followScrollArea()
{
    QScrollArea *area = nullptr;
    for (QWidget *widget = parentWidget(); widget && !area; widget = widget->parentWidget()) {
        auto *candidate = qobject_cast<QScrollArea *>(widget);
        if (candidate && candidate->viewport()->isAncestorOf(this))
            area = candidate;
    }
    if (area == m_scrollArea)
        return;
    if (m_scrollArea) {
        m_scrollArea->verticalScrollBar()->disconnect(this);
        m_scrollArea->horizontalScrollBar()->disconnect(this);
    }
    m_scrollArea = area;
    if (area) {
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &CommentTree::realize);
        connect(area->horizontalScrollBar(), &QScrollBar::valueChanged, this, &CommentTree::realize);
    }
}

void CommentTree::scheduleRealize()
{
    if (m_realizePending)
        return;
    m_realizePending = true;
    QTimer::singleShot(0, this, &CommentTree::realize);
}

CommentNode *CommentTree::nodeFor(int row)
{
    if (CommentNode *node = m_nodes.value(row))
        return node;
    CommentNode *node = m_spareNodes.isEmpty() ? new CommentNode(this) : m_spareNodes.takeLast();
    node->setComment(m_rows[row].comment, m_rows[row].depth);
    m_nodes.insert(row, node);
    m_orderChanged = true;
    return node;
}

bool CommentTree::measure(int row)
{
    // Every row measured has its widget, and the other way round, also for a row measured before.
    CommentNode *node = nodeFor(row);
    Row &current = m_rows[row];
    if (current.measured)
        return false;
    const int width = nodeWidth(current.depth);
    int height = node->heightForWidth(width);
    if (height < 0)
        height = node->sizeHint().height();
    current.measured = true;
    if (height == current.height)
        return false;
    current.height = height;
    return true;
}

void CommentTree::releaseNodes(int first, int last, int pinned)
{
    // The comment holding the keyboard focus stays too: hiding it would hand the focus on to a
    // widget that the column then scrolls back to.
    const QWidget *focus = QApplication::focusWidget();
    for (auto it = m_nodes.begin(); it != m_nodes.end();) {
        if ((it.key() >= first && it.key() <= last) || it.key() == pinned
            || (focus && it.value()->isAncestorOf(focus) && first <= last)) {
            ++it;
            continue;
        }
        CommentNode *node = it.value();
        node->hide();
        node->setComment(nullptr, 0);
        m_spareNodes.append(node);
        it = m_nodes.erase(it);
    }
}

void CommentTree::placeComposer(int replyRow)
{
    CommentNode *host = replyRow >= 0 ? nodeFor(replyRow) : nullptr;
    if (host == m_composerHost) {
        if (host)
            m_replyComposer->setPlaceholder(replyPlaceholder(*m_rows[replyRow].comment));
        return;
    }
    if (m_composerHost) {
        // Hiding the field being typed in would hand the focus on to the next "Responder": it
        // waits for the composer under its new comment.
        QWidget *focus = QApplication::focusWidget();
        if (host && focus && m_replyComposer->isAncestorOf(focus)) {
            m_refocusReply = true;
            focus->clearFocus();
        }
        m_composerHost->release(m_replyComposer, this);
    }
    m_composerHost = host;
    if (!host)
        return;
    m_replyComposer->setPlaceholder(replyPlaceholder(*m_rows[replyRow].comment));
    host->hold(m_replyComposer);
    m_orderChanged = true;
    m_replyComposer->setBusy(m_posting);
    m_replyComposer->show();
    if (std::exchange(m_refocusReply, false))
        m_replyComposer->field()->setFocus();
    m_rows[replyRow].measured = false;
}

void CommentTree::dropNodes()
{
    if (m_composerHost) {
        m_composerHost->release(m_replyComposer, this);
        m_composerHost = nullptr;
    }
    releaseNodes(0, -1, -1);
}

std::optional<std::pair<QString, bool>> CommentTree::keepNodes(const std::vector<Row> &previousRows)
{
    // The comments still there keep their widgets, and with them the keyboard focus and the reply
    // composer. Hiding a widget with the focus would hand it on to the next "Responder".
    std::optional<std::pair<QString, bool>> orphaned;
    if (m_replyingTo)
        m_replyRepeat = std::clamp(m_replyRepeat, 0, std::max(0, m_repeatsOfID.value(*m_replyingTo) - 1));
    const QHash<int, CommentNode *> nodes = std::exchange(m_nodes, {});
    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        CommentNode *node = it.value();
        const Row &before = previousRows[it.key()];
        const int row = rowOf(before.comment->id, before.repeat);
        if (row >= 0 && !m_nodes.contains(row)) {
            node->setComment(m_rows[row].comment, m_rows[row].depth);
            m_nodes.insert(row, node);
            continue;
        }
        QWidget *focus = QApplication::focusWidget();
        const bool holdsFocus = focus && node->isAncestorOf(focus);
        if (holdsFocus)
            focus->clearFocus();
        if (node == m_composerHost) {
            const bool typing = holdsFocus && m_replyComposer->isAncestorOf(focus);
            m_composerHost->release(m_replyComposer, this);
            m_composerHost = nullptr;
            if (replyRow() >= 0) {
                // The id stands elsewhere still: the reply goes on there.
                m_refocusReply = typing;
            } else {
                orphaned.emplace(m_replyComposer->text(), typing);
                m_replyComposer->clear();
            }
        }
        node->hide();
        node->setComment(nullptr, 0);
        m_spareNodes.append(node);
    }
    m_orderChanged = true;
    return orphaned;
}

void CommentTree::orderFocus()
{
    // Tab, and assistive technology reading the children, go through the comments in their
    // order (reused widgets come in any order), into the open composer and on.
    if (!m_orderChanged)
        return;
    m_orderChanged = false;
    std::map<int, CommentNode *> byRow(m_nodes.keyValueBegin(), m_nodes.keyValueEnd());
    QWidget *previous = nullptr;
    const auto chain = [&previous](QWidget *next) {
        if (previous)
            QWidget::setTabOrder(previous, next);
        previous = next;
    };
    for (const auto &[row, node] : byRow) {
        node->raise();
        chain(node->replyButton());
        if (node == m_composerHost) {
            chain(m_replyComposer->field());
            chain(m_replyComposer->cancelButton());
            chain(m_replyComposer->submitButton());
        }
    }
}

int CommentTree::topRowInView() const
{
    const QRect visible = isVisible() ? visibleRegion().boundingRect() : QRect();
    return visible.isEmpty() ? -1 : rowAt(visible.top());
}

void CommentTree::realize()
{
    m_realizePending = false;
    if (m_realizing)
        return;
    if (width() != m_measuredWidth) {
        const QScopedValueRollback guard(m_realizing, true);
        estimateHeights();
    }
    // What is in view stays in place while the rows above it settle to their measured heights.
    const int anchor = topRowInView();
    place(anchor, anchor >= 0 ? m_tops[anchor] : 0);
}

void CommentTree::place(int anchor, qint64 anchorTop, bool revealReply)
{
    m_realizePending = false;
    if (m_realizing)
        return;
    const QScopedValueRollback guard(m_realizing, true);
    const int replyRow = this->replyRow();
    placeComposer(replyRow);
    const QRect view = viewRect();
    const qint64 totalBefore = m_tops.back();

    int first = 0;
    int last = -1;
    for (int pass = 0; pass < 8; ++pass) {
        bool changed = false;
        if (!view.isEmpty() && !m_rows.empty()) {
            // One more row on each side, so Tab can move into the next comment and bring it in
            // view; and a short thread whole, even out of view, as assistive technology expects.
            const int count = int(m_rows.size());
            first = std::max(0, rowAt(view.top()) - 1);
            last = std::min(count - 1, rowAt(view.bottom()) + 1);
            const int missing = std::max(0, minimumShownRows - (last - first + 1));
            const int before = std::min(first, std::max(missing / 2, missing - (count - 1 - last)));
            first -= before;
            last = std::min(count - 1, last + missing - before);
            releaseNodes(first, last, replyRow);
            for (int row = first; row <= last; ++row)
                changed |= measure(row);
        }
        if (replyRow >= 0)
            changed |= measure(replyRow);
        if (!changed)
            break;
        updateTops();
    }
    releaseNodes(first, last, replyRow);

    for (auto it = m_nodes.cbegin(); it != m_nodes.cend(); ++it) {
        const Row &row = m_rows[it.key()];
        it.value()->setGeometry(indentFor(row.depth), int(m_tops[it.key()]), nodeWidth(row.depth), row.height);
        it.value()->show();
    }
    orderFocus();
    if (m_tops.back() != totalBefore)
        updateGeometry();
    const qint64 shift = anchor >= 0 ? m_tops[anchor] - anchorTop : 0;
    revealReply = revealReply && m_composerHost;
    if ((shift != 0 || revealReply) && m_scrollArea) {
        // After the column has taken the new height.
        QTimer::singleShot(0, m_scrollArea, [area = m_scrollArea, shift, reply = QPointer(m_replyComposer), revealReply] {
            if (!area)
                return;
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->value() + int(shift));
            if (revealReply && reply && reply->isVisible() && area->widget() && area->widget()->isAncestorOf(reply))
                area->ensureWidgetVisible(reply, 0, 0);
        });
    }
    update();
}
