/*
 * Turns a source's items into a scrolling view while laying out few of them. Heights sit in a
 * plain array and, as partial sums, in a binary indexed tree, so a position becomes an item and
 * back in logarithmic time. The scroll position is an anchor, an item plus an offset into it, and
 * the scroll bar follows from that. Painting, hit testing and link navigation first call
 * layOutView(), which settles heights from the anchor down and lets go of distant items. The plain
 * text source at the top cuts a string into pieces that serve as such items.
 */
#include "tasks/TextColumn.h"

#include "tasks/TextColumnAccessible.h"
#include "ui/Theme.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Laid-out items kept on each side of the view, for small scrolls and the keyboard.
constexpr qsizetype keptAround = 8;
constexpr qreal codeCornerRadius = 6;
// Added to the bullet's width both when the wrapping width is computed in laidOut() and when the
// text is placed in textOrigin().
constexpr int bulletGap = 6;

// Shared by measuring and painting, so that the room kept for the bullet fits the character drawn.
QString bulletText()
{
    return QStringLiteral("\u2022");
}

} // namespace

// With no break left, `end` and `next` are both the text's size; callers take their equality as
// the sign of the last line. For "a\r\nb" from 0 the result is {1, 3}, and from 3 it is {4, 4}.
LineBreak nextLineBreak(QStringView text, qsizetype from)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\n')
            return {i, i + 1};
        // A CR LF pair counts as one break. The bounds test comes first, so a CR that ends the
        // text is taken as a break of its own.
        if (c == u'\r')
            return {i, i + 1 < text.size() && text[i + 1] == u'\n' ? i + 2 : i + 1};
    }
    return {text.size(), text.size()};
}

// A CR LF pair shrinks to one character, so positions in the result can lie below those in `text`:
// "a\r\nb" gives three characters. A break at the very end still yields `with`, followed by an
// empty last line.
QString joinedLines(QStringView text, qsizetype from, qsizetype to, QChar with)
{
    QString joined;
    joined.reserve(to - from);
    // Cut at the end only, so that `from` and the positions of the breaks still count from the
    // start of `text`.
    const QStringView range = text.first(to);
    for (qsizetype at = from;;) {
        const LineBreak line = nextLineBreak(range, at);
        joined.append(range.sliced(at, line.end - at));
        if (line.next == line.end)
            return joined;
        joined.append(with);
        at = line.next;
    }
}

// The pieces are fixed here and do not depend on the font or the width; those affect the estimates
// alone.
PlainTextSource::PlainTextSource(QString text, const QFont &font)
    : m_text(std::move(text))
{
    // An empty text still gives one empty piece, so the column has at least one item. The line
    // count is at most textPieceLines, which fits the 16 bits it is stored in.
    forEachLinePiece(m_text, 0, m_text.size(), textPieceCharacters, textPieceLines,
                     [this](qsizetype from, qsizetype to, int lines, bool afterBreak) {
                         m_pieces.push_back({quint32(from), quint32(to), quint16(lines), afterBreak});
                     });
    setFont(font);
}

// Changes later estimates and later calls of item(). Items a column already holds keep the font
// they were given until it asks for them again, as after refreshAll().
void PlainTextSource::setFont(const QFont &font)
{
    m_font = font;
    const QFontMetricsF metrics(font);
    m_lineHeight = metrics.height();
    // At least 1, as estimatedHeight() divides by it.
    m_charWidth = std::max<qreal>(1, metrics.averageCharWidth());
}

// Takes the larger of the piece's own line count and the lines its characters would fill at
// average width. With 120 characters in 2 lines, a width of 400 and characters 8 wide, 50 fit on a
// line, so 3 lines are assumed; at 15.5 a line that gives 47.
int PlainTextSource::estimatedHeight(qsizetype item, int width) const
{
    const Piece &piece = m_pieces[size_t(item)];
    const qreal perLine = std::max<qreal>(1, std::floor(width / m_charWidth));
    const qsizetype lines = std::max<qsizetype>(piece.lines, qsizetype(std::ceil((piece.to - piece.from) / perLine)));
    return int(std::ceil(lines * m_lineHeight));
}

// Line breaks become line separators so that one QTextLayout can hold the whole piece;
// selectedText() turns them back into newlines when the text is copied.
TextColumnItem PlainTextSource::item(qsizetype index)
{
    const Piece &piece = m_pieces[size_t(index)];
    TextColumnItem shown;
    shown.text = joinedLines(m_text, piece.from, piece.to, QChar::LineSeparator);
    shown.font = m_font;
    shown.selectable = true;
    return shown;
}

// A piece that continues a line cut for its length gets no separator, so the line is copied
// unbroken. A line of 5000 characters becomes pieces of 4096 and 904 with nothing between them.
QString PlainTextSource::separatorBefore(qsizetype item) const
{
    return m_pieces[size_t(item)].afterBreak ? QStringLiteral("\n") : QString();
}

TextColumn::TextColumn(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // With the bar permanently shown, the viewport's width does not depend on the content's
    // height. Otherwise heights that settle could show or hide the bar, change the width and force
    // new estimates.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    // Moves must arrive without a button held, for the pointer's shape over links and text.
    viewport()->setMouseTracking(true);
    viewport()->setBackgroundRole(QPalette::Base);
    verticalScrollBar()->setSingleStep(20);
    // The static makes this run once per process, however many columns are created.
    static const bool accessible = [] {
        QAccessible::installFactory(&TextColumnAccessible::factory);
        return true;
    }();
    Q_UNUSED(accessible);
}

TextColumn::~TextColumn() = default;

// Starts from a clean state: no selection, no focused link, counters at zero and the view at the
// first item. A null source leaves a column of no items.
void TextColumn::setSource(TextColumnSource *source)
{
    // Comes before the held items are dropped, as their interfaces must still be able to answer
    // while they are announced as gone.
    forgetAccessible(0, std::numeric_limits<qsizetype>::max());
    m_source = source;
    m_laid.clear();
    m_anchor.reset();
    m_cursor.reset();
    m_focusedLink.reset();
    m_anchorItem = 0;
    m_anchorOffset = 0;
    m_layoutsMade = 0;
    m_charactersLaidOut = 0;
    const qsizetype count = source ? source->itemCount() : 0;
    m_heights.assign(size_t(count), 0);
    m_measured.assign(size_t(count), false);
    // One longer than the heights: the tree counts from 1, and entry 0 stays unused.
    m_tree.assign(size_t(count) + 1, 0);
    // No real width equals -1, so estimateAll() cannot take its early return.
    m_width = -1;
    estimateAll();
    viewport()->update();
}

// Drops the held copies, so the next laidOut() asks the source again. The range is inclusive and
// may reach past either end of the column.
void TextColumn::refresh(qsizetype first, qsizetype last)
{
    forgetAccessible(first, last);
    for (auto it = m_laid.lower_bound(first); it != m_laid.end() && it->first <= last;)
        it = m_laid.erase(it);
    if (m_source && m_width > 0) {
        for (qsizetype i = std::max<qsizetype>(0, first); i <= last && i < itemCount(); ++i) {
            // An item measured at this width keeps that height until it is laid out again, which
            // is closer than a fresh estimate and keeps the items below it from jumping.
            if (!m_measured[size_t(i)])
                setHeight(i, std::max(0, m_source->estimatedHeight(i, m_width)));
        }
        syncScrollBar();
    }
    viewport()->update();
}

qsizetype TextColumn::laidOutItems() const
{
    // Held items without a layout, those still waiting or collapsed, are not counted.
    return std::count_if(m_laid.begin(), m_laid.end(), [](const auto &laid) { return laid.second.layout != nullptr; });
}

void TextColumn::refreshAll()
{
    m_laid.clear();
    m_width = -1;
    estimateAll();
    viewport()->update();
}

int TextColumn::textWidth() const
{
    // The floor keeps estimates and line widths positive when the viewport is very narrow or has
    // no width yet.
    return std::max(40, viewport()->width() - 2 * margin);
}

// Does real work only when the text width differs from the last one, so it can be called before
// each layout. A new width costs one pass over the column, without laying anything out.
void TextColumn::estimateAll()
{
    if (!m_source)
        return;
    const int width = textWidth();
    if (width == m_width)
        return;
    m_width = width;
    // Measured heights were for another width; the laid-out items are laid out again when shown.
    m_laid.clear();
    const size_t count = m_heights.size();
    std::fill(m_measured.begin(), m_measured.end(), false);
    for (size_t i = 0; i < count; ++i) {
        m_heights[i] = std::max(0, m_source->estimatedHeight(qsizetype(i), width));
        // Each entry starts with its own item's height; the pass below adds the partial sums.
        m_tree[i + 1] = m_heights[i];
    }
    // Sums of heights over ranges ending at each index, built in one pass.
    for (size_t i = 1; i <= count; ++i) {
        // `i & (~i + 1)` is the lowest set bit of i. Adding it gives the next entry whose range
        // contains this one: 1 goes to 2, 2 and 3 go to 4. Going upwards, an entry is complete
        // before it is passed on.
        const size_t parent = i + (i & (~i + 1));
        if (parent <= count)
            m_tree[parent] += m_tree[i];
    }
    syncScrollBar();
}

// Array and tree must change together, or top() and itemAt() would disagree with the heights
// drawn.
void TextColumn::setHeight(qsizetype item, int height)
{
    const qint64 delta = qint64(height) - m_heights[size_t(item)];
    if (delta == 0)
        return;
    m_heights[size_t(item)] = height;
    // Visits the entries whose range includes the item. In a column of 8, item 2 is entry 3, and
    // the change goes to entries 3, 4 and 8.
    for (size_t i = size_t(item) + 1; i < m_tree.size(); i += i & (~i + 1))
        m_tree[i] += delta;
}

// Adds the heights of the items before this one. For item 6 these are entry 6 (items 4 and 5) and
// entry 4 (items 0 to 3). The item count itself is a valid argument and gives the end of the last
// item.
qint64 TextColumn::top(qsizetype item) const
{
    qint64 sum = margin;
    for (size_t i = size_t(item); i > 0; i -= i & (~i + 1))
        sum += m_tree[i];
    return sum;
}

qint64 TextColumn::totalHeight() const
{
    return top(itemCount()) + margin;
}

// Walks down the tree from the largest power of two, taking a step when the whole range fits above
// y. With heights 10, 20 and 30 and y at 55, 35 remain after the margin; the step of 2 takes 30,
// the next does not fit, and the answer is item 2. Positions above or below the column give the
// first or last item.
qsizetype TextColumn::itemAt(qint64 y) const
{
    // The last item whose top is at or above y.
    y -= margin;
    if (y < 0 || m_heights.empty())
        return 0;
    size_t position = 0;
    size_t step = 1;
    while (step * 2 < m_tree.size())
        step *= 2;
    for (; step > 0; step /= 2) {
        if (position + step < m_tree.size() && m_tree[position + step] <= y) {
            position += step;
            y -= m_tree[position];
        }
    }
    return std::min<qsizetype>(qsizetype(position), itemCount() - 1);
}

// Moves the bar to match the anchor, not the other way round. It has to follow any change of
// heights or of the viewport's size.
void TextColumn::syncScrollBar()
{
    QScrollBar *bar = verticalScrollBar();
    const qint64 most = std::max<qint64>(0, totalHeight() - viewport()->height());
    const qint64 value = std::clamp<qint64>(scrollY(), 0, most);
    // Setting the range or the value calls scrollContentsBy(); the flag stops that from replacing
    // the anchor with one derived from the bar.
    m_syncing = true;
    bar->setRange(0, int(std::min<qint64>(most, std::numeric_limits<int>::max())));
    // A page step leaves 20 pixels of the previous page in view.
    bar->setPageStep(std::max(1, viewport()->height() - 20));
    bar->setValue(int(value));
    m_syncing = false;
}

// The one place where the bar decides the position: its value becomes an item and an offset. A
// value of 130 inside an item whose top is 120 gives an offset of 10. Layout itself waits for the
// paint.
void TextColumn::scrollContentsBy(int, int)
{
    if (!m_syncing && !m_heights.empty()) {
        const qint64 y = verticalScrollBar()->value();
        m_anchorItem = itemAt(y);
        m_anchorOffset = y - top(m_anchorItem);
    }
    if (!m_syncing)
        viewport()->update();
}

// Near the column's end the item may stay below the top of the view, as layOutView() does not let
// the view run past the end.
void TextColumn::scrollToItem(qsizetype item)
{
    if (m_heights.empty())
        return;
    m_anchorItem = std::clamp<qsizetype>(item, 0, itemCount() - 1);
    m_anchorOffset = 0;
    layOutView();
    syncScrollBar();
    viewport()->update();
}

// Returns the held entry or builds it, recording its real height on the way. Building one item
// changes the tops of those after it, so positions read earlier may be stale. The reference lasts
// until the entry is erased, which layOutView(), refresh() and estimateAll() can do.
TextColumn::Laid &TextColumn::laidOut(qsizetype index)
{
    if (auto found = m_laid.find(index); found != m_laid.end())
        return found->second;
    Laid laid;
    laid.item = m_source->item(index);
    const TextColumnItem &item = laid.item;
    int textHeight = 0;
    if (item.ready && item.collapsible && item.text.isEmpty()) {
        // Ready but without a layout: users of a held item have to test `layout`, not just
        // `ready`.
        laid.height = item.spaceBelow;
        m_measured[size_t(index)] = true;
        setHeight(index, laid.height);
        return m_laid.emplace(index, std::move(laid)).first->second;
    }
    if (item.ready) {
        laid.layout = std::make_unique<QTextLayout>(item.text, item.font, viewport());
        laid.layout->setFormats(item.formats);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        laid.layout->setTextOption(option);
        // Keeps the layout's details after endLayout(), since paints, hit tests and link
        // rectangles keep querying it.
        laid.layout->setCacheEnabled(true);
        int bullet = item.bullet ? QFontMetrics(item.font).horizontalAdvance(bulletText()) + bulletGap : 0;
        // Must subtract the same parts as textOrigin(). With a text width of 600, an indent of 20,
        // a bullet taking 14 and side padding of 10, 546 remain.
        const qreal width = std::max(10, textWidth() - item.indent - bullet - 2 * item.paddingSide);
        qreal y = 0;
        laid.layout->beginLayout();
        for (QTextLine line = laid.layout->createLine(); line.isValid(); line = laid.layout->createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        laid.layout->endLayout();
        textHeight = int(std::ceil(y));
        ++m_layoutsMade;
        m_charactersLaidOut += item.text.size();
    }
    // An item that is not ready is held too, with its estimated height and no layout; refresh()
    // drops it once its text has come.
    laid.height = item.ready ? item.spaceAbove + item.paddingTop + textHeight + item.paddingBottom + item.spaceBelow
                             : m_heights[size_t(index)];
    if (item.ready) {
        m_measured[size_t(index)] = true;
        setHeight(index, laid.height);
    }
    return m_laid.emplace(index, std::move(laid)).first->second;
}

// Because the view's top is an item and an offset, heights that change above the anchor move
// scrollY() by the same amount and the picture stays still. Callers should read tops and scrollY()
// after this call, as it can change both.
void TextColumn::layOutView()
{
    if (!m_source || m_heights.empty())
        return;
    estimateAll();
    m_anchorItem = std::clamp<qsizetype>(m_anchorItem, 0, itemCount() - 1);
    qsizetype last = m_anchorItem;
    // Heights that settle smaller near the end may leave the view past it: it then ends with the
    // column's end, and what is above comes into it.
    for (int pass = 0; pass < 3; ++pass) {
        const qint64 viewBottom = scrollY() + viewport()->height();
        m_waiting = false;
        for (qsizetype i = m_anchorItem; i < itemCount() && top(i) < viewBottom; ++i) {
            m_waiting = m_waiting || !laidOut(i).item.ready;
            last = i;
        }
        // If the total shrinks to 1000 with a view 300 high, the top can be at most 700; a view at
        // 800 is anchored again at 700, and the next pass starts from there.
        const qint64 most = std::max<qint64>(0, totalHeight() - viewport()->height());
        if (scrollY() <= most)
            break;
        m_anchorItem = itemAt(most);
        m_anchorOffset = most - top(m_anchorItem);
    }
    // The top item may have settled shorter than the view's offset into it.
    while (m_anchorOffset > 0 && m_anchorOffset >= m_heights[size_t(m_anchorItem)] && m_anchorItem + 1 < itemCount()) {
        // The height skipped here becomes part of the next item's top, so scrollY() is unchanged:
        // an offset of 50 into an item 30 high becomes 20 into the next.
        m_anchorOffset -= m_heights[size_t(m_anchorItem)];
        ++m_anchorItem;
    }
    const qsizetype keepFrom = m_anchorItem - keptAround;
    const qsizetype keepTo = last + keptAround;
    // Announced before the loop below erases the items, while they can still report their text and
    // place.
    forgetAccessible(std::numeric_limits<qsizetype>::min(), keepFrom - 1);
    forgetAccessible(keepTo + 1, std::numeric_limits<qsizetype>::max());
    for (auto it = m_laid.begin(); it != m_laid.end();) {
        if (it->first < keepFrom || it->first > keepTo)
            it = m_laid.erase(it);
        else
            ++it;
    }
}

// The text's top left corner in the viewport's coordinates, inside indent, padding and bullet. The
// rectangle's height is 0; callers use its corner.
QRectF TextColumn::textOrigin(const Laid &laid, qint64 itemTop) const
{
    const TextColumnItem &item = laid.item;
    const int bullet = item.bullet ? QFontMetrics(item.font).horizontalAdvance(bulletText()) + bulletGap : 0;
    const qreal x = margin + item.indent + item.paddingSide + bullet;
    const qreal y = qreal(itemTop - scrollY()) + item.spaceAbove + item.paddingTop;
    return QRectF(x, y, textWidth() - item.indent - bullet - 2 * item.paddingSide, 0);
}

void TextColumn::paintEvent(QPaintEvent *)
{
    if (!m_source || m_heights.empty())
        return;
    // Comes before any position is read, since settling heights can move the anchor and the tops.
    layOutView();
    QPainter painter(viewport());
    const QPalette colours = palette();
    painter.setPen(colours.color(QPalette::Text));
    const qint64 viewTop = scrollY();
    const qint64 viewBottom = viewTop + viewport()->height();
    std::optional<Place> from;
    std::optional<Place> to;
    if (hasSelection()) {
        // The anchor may lie after the cursor when the drag went upwards, so the two are put in
        // order.
        from = std::min(*m_anchor, *m_cursor);
        to = std::max(*m_anchor, *m_cursor);
    }
    QTextCharFormat selected;
    selected.setBackground(colours.highlight());
    selected.setForeground(colours.highlightedText());
    for (qsizetype i = m_anchorItem; i < itemCount(); ++i) {
        const qint64 itemTop = top(i);
        if (itemTop >= viewBottom)
            break;
        auto found = m_laid.find(i);
        if (found == m_laid.end())
            continue;
        const Laid &laid = found->second;
        const TextColumnItem &item = laid.item;
        if (item.shaded) {
            const qreal boxTop = qreal(itemTop - viewTop) + item.spaceAbove;
            const QRectF box(margin + item.indent, boxTop, textWidth() - item.indent,
                             laid.height - item.spaceAbove - item.spaceBelow);
            // Rounded at the block's own ends only: pieces of one block join squarely.
            QRectF rounded = box;
            // Pushes the rounded corners out of the clip. A box starting at 100 gets a shape
            // starting at 88 whose corners end at 94, so the visible edge at 100 is straight.
            if (item.paddingTop == 0)
                rounded.setTop(rounded.top() - 2 * codeCornerRadius);
            if (item.paddingBottom == 0)
                rounded.setBottom(rounded.bottom() + 2 * codeCornerRadius);
            QPainterPath path;
            path.addRoundedRect(rounded, codeCornerRadius, codeCornerRadius);
            painter.save();
            painter.setClipRect(box);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(path, subtleFill(colours));
            painter.restore();
        }
        if (!laid.layout)
            continue;
        const QRectF origin = textOrigin(laid, itemTop);
        if (item.bullet) {
            painter.setFont(item.font);
            const QTextLine first = laid.layout->lineAt(0);
            // drawText() takes a baseline, hence the first line's ascent.
            painter.drawText(QPointF(margin + item.indent, origin.top() + first.ascent()), bulletText());
        }
        QList<QTextLayout::FormatRange> selections;
        if (from && to && i >= from->item && i <= to->item) {
            // The first item is selected from its start position, the last up to its end position,
            // and those between in full.
            const int start = i == from->item ? from->position : 0;
            const int end = i == to->item ? to->position : int(item.text.size());
            if (end > start)
                selections.append({start, end - start, selected});
        }
        laid.layout->draw(&painter, origin.topLeft(), selections);
        if (hasFocus() && m_focusedLink && m_focusedLink->item == i) {
            for (const Link &link : linksOf(item)) {
                if (link.start != m_focusedLink->position)
                    continue;
                painter.save();
                painter.setPen(QPen(colours.color(QPalette::Highlight), 1));
                painter.setBrush(Qt::NoBrush);
                for (const QRectF &rect : rangeRects(i, link.start, link.start + link.length))
                    painter.drawRect(rect.toAlignedRect().adjusted(-1, 0, 0, -1));
                painter.restore();
            }
        }
    }
    // Laying out may have changed the total height, so the bar is brought in line after the paint;
    // assistive technology then learns which items are now held.
    syncScrollBar();
    updateAccessible();
}

void TextColumn::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    estimateAll();
    // Needed when just the height changed: estimateAll() then returns early, but the bar's range
    // and page step still depend on the height.
    syncScrollBar();
}

void TextColumn::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    // Held items carry their own fonts and formats, so both changes have to drop them and ask the
    // source again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange)
        refreshAll();
}

// Gives the nearest text position to a point, and nothing only when there are no items. Points
// above an item's text give its start, points below its last line its end; an item without a
// layout gives position 0.
std::optional<TextColumn::Place> TextColumn::placeAt(QPoint point, bool clampToGroup)
{
    if (!m_source || m_heights.empty())
        return std::nullopt;
    layOutView();
    const qint64 y = scrollY() + point.y();
    qsizetype index = itemAt(y);
    if (clampToGroup && m_anchor) {
        // Within the anchor's group: before it the group's start, after it the group's end.
        const qsizetype group = m_source->group(m_anchor->item);
        if (m_source->group(index) != group) {
            const bool before = index < m_anchor->item;
            qsizetype edge = m_anchor->item;
            // Walks from the anchor to the group's edge. With a group of items 4 to 7 and the
            // anchor in 5, a pointer over item 2 gives the start of item 4, and one over item 9
            // the end of item 7.
            while (before ? edge > 0 && m_source->group(edge - 1) == group
                          : edge + 1 < itemCount() && m_source->group(edge + 1) == group) {
                edge += before ? -1 : 1;
            }
            const Laid &laid = laidOut(edge);
            return Place{edge, before ? 0 : int(laid.item.text.size())};
        }
    }
    const Laid &laid = laidOut(index);
    if (!laid.layout)
        return Place{index, 0};
    const QRectF origin = textOrigin(laid, top(index));
    const QPointF local = QPointF(point) - origin.topLeft();
    if (local.y() < 0)
        return Place{index, 0};
    for (int l = 0; l < laid.layout->lineCount(); ++l) {
        const QTextLine line = laid.layout->lineAt(l);
        if (local.y() < line.y() + line.height() || l + 1 == laid.layout->lineCount()) {
            if (local.y() >= line.y() + line.height())
                return Place{index, int(laid.item.text.size())};
            return Place{index, line.xToCursor(local.x())};
        }
    }
    return Place{index, 0};
}

// False for items that are not held, so callers first go through placeAt(), which lays out the
// item under the pointer.
bool TextColumn::isSelectable(qsizetype item) const
{
    const auto found = m_laid.find(item);
    return found != m_laid.end() && found->second.item.selectable && found->second.layout;
}

QString TextColumn::hrefAt(const Place &place) const
{
    const auto found = m_laid.find(place.item);
    if (found == m_laid.end())
        return {};
    for (const QTextLayout::FormatRange &range : found->second.item.formats) {
        // The end is exclusive: a range starting at 10 with length 5 covers positions 10 to 14.
        if (place.position >= range.start && place.position < range.start + range.length && range.format.isAnchor())
            return range.format.anchorHref();
    }
    return {};
}

// Clears the old selection even when the press hits nothing selectable. Anchor and cursor start
// equal, which hasSelection() counts as no selection until a drag parts them.
void TextColumn::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    m_dragged = false;
    m_anchor.reset();
    m_cursor.reset();
    m_pressedHref.clear();
    setFocusedLink(std::nullopt);
    if (const std::optional<Place> place = placeAt(event->position().toPoint(), false)) {
        // Remembered so that the release can check that it is still on the same link.
        m_pressedHref = hrefAt(*place);
        if (isSelectable(place->item)) {
            m_anchor = place;
            m_cursor = place;
        }
    }
    viewport()->update();
}

void TextColumn::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton) {
        // A move with the button held makes this a drag, and the release then opens no link.
        m_dragged = true;
        if (m_anchor) {
            m_cursor = placeAt(event->position().toPoint(), true);
            viewport()->update();
        }
        return;
    }
    const std::optional<Place> place = placeAt(event->position().toPoint(), false);
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (place && !hrefAt(*place).isEmpty())
        shape = Qt::PointingHandCursor;
    else if (place && isSelectable(place->item))
        shape = Qt::IBeamCursor;
    viewport()->setCursor(shape);
}

void TextColumn::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && !m_dragged && !m_pressedHref.isEmpty()) {
        const std::optional<Place> place = placeAt(event->position().toPoint(), false);
        if (place && hrefAt(*place) == m_pressedHref)
            emit linkActivated(m_pressedHref);
    }
    m_pressedHref.clear();
    // On platforms with a separate mouse selection, the selected text goes there without an
    // explicit copy.
    if (hasSelection() && QGuiApplication::clipboard()->supportsSelection())
        QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
}

void TextColumn::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A word, as text views select it.
    const std::optional<Place> place = placeAt(event->position().toPoint(), false);
    if (!place || !isSelectable(place->item))
        return;
    // Present for certain: isSelectable() was true, which requires a held item.
    const QString &text = m_laid.at(place->item).item.text;
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(place->position);
    // In "foo bar", position 5 steps back to 4, while position 4 already starts a word and is
    // kept; without this test it would step back to 3.
    const int start = words.isAtBoundary() && (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
                          ? place->position
                          : int(words.toPreviousBoundary());
    // Set again because looking for the start may have moved the finder.
    words.setPosition(place->position);
    const int end = int(words.toNextBoundary());
    if (start < 0 || end < 0 || end <= start)
        return;
    m_anchor = Place{place->item, start};
    m_cursor = Place{place->item, end};
    viewport()->update();
}

// Joins the end of the first item, the items between and the start of the last, with the source's
// separators between them.
QString TextColumn::selectedText() const
{
    if (!hasSelection() || !m_source)
        return {};
    const Place from = std::min(*m_anchor, *m_cursor);
    const Place to = std::max(*m_anchor, *m_cursor);
    QString text;
    for (qsizetype i = from.item; i <= to.item; ++i) {
        const auto found = m_laid.find(i);
        // A selection can reach beyond the items held, so the others are fetched from the source
        // without being laid out.
        const QString itemText = found != m_laid.end() ? found->second.item.text : m_source->item(i).text;
        const int size = int(itemText.size());
        // Positions are clamped because a refresh may have shortened the text since it was
        // selected.
        const int start = std::clamp(i == from.item ? from.position : 0, 0, size);
        const int end = std::clamp(i == to.item ? to.position : size, 0, size);
        if (i != from.item)
            text += m_source->separatorBefore(i);
        text += QStringView(itemText).sliced(start, std::max(0, end - start));
    }
    return text.replace(QChar::LineSeparator, u'\n');
}

void TextColumn::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        if (hasSelection())
            QGuiApplication::clipboard()->setText(selectedText());
        // The shortcut is consumed even without a selection.
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_focusedLink) {
        activateLink(*m_focusedLink);
        return;
    }
    if (event->key() == Qt::Key_Home && event->modifiers() == Qt::NoModifier) {
        // Goes through the bar, so scrollContentsBy() sets the new anchor.
        verticalScrollBar()->setValue(0);
        return;
    }
    if (event->key() == Qt::Key_End && event->modifiers() == Qt::NoModifier) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// Scrolls when the item is not wholly in view. An item out of range, or one without a layout,
// gives a null point.
QPoint TextColumn::pointOf(qsizetype item, int position)
{
    if (item < 0 || item >= itemCount())
        return {};
    const qint64 itemTop = top(item);
    if (itemTop < scrollY() || itemTop + m_heights[size_t(item)] > scrollY() + viewport()->height())
        scrollToItem(item);
    layOutView();
    const Laid &laid = laidOut(item);
    if (!laid.layout)
        return {};
    // The top is read again, since scrolling and laying out may have changed it since `itemTop`.
    const QRectF origin = textOrigin(laid, top(item));
    const QTextLine line = laid.layout->lineForTextPosition(position);
    if (!line.isValid())
        return {};
    // Just inside the character, so that a press there lands before it.
    const qreal x = line.cursorToX(position) + 1;
    return (origin.topLeft() + QPointF(x, line.y() + line.height() / 2)).toPoint();
}

// Returns links in order of their start, joining adjacent ranges with one href: ranges at 5 of
// length 3 and at 8 of length 4 become one link at 5 of length 7. Without that, Tab would stop
// more than once on a link with mixed emphasis.
std::vector<TextColumn::Link> TextColumn::linksOf(const TextColumnItem &item)
{
    QList<QTextLayout::FormatRange> ranges = item.formats;
    const auto byStart = [](const QTextLayout::FormatRange &a, const QTextLayout::FormatRange &b) { return a.start < b.start; };
    if (!std::is_sorted(ranges.begin(), ranges.end(), byStart))
        std::stable_sort(ranges.begin(), ranges.end(), byStart);
    std::vector<Link> links;
    for (const QTextLayout::FormatRange &range : ranges) {
        if (!range.format.isAnchor() || range.length <= 0)
            continue;
        const QString href = range.format.anchorHref();
        // Runs of one link differ only in emphasis and the like.
        if (!links.empty() && links.back().href == href && links.back().start + links.back().length == range.start)
            links.back().length += range.length;
        else
            links.push_back({range.start, range.length, href});
    }
    return links;
}

std::vector<TextColumn::Place> TextColumn::linksInView()
{
    layOutView();
    return heldLinksInView();
}

// The result is ordered by item and then by start, since the map is sorted and so is linksOf();
// the binary searches in focusNextPrevChild() depend on it.
std::vector<TextColumn::Place> TextColumn::heldLinksInView() const
{
    std::vector<Place> links;
    const qint64 viewTop = scrollY();
    const int viewHeight = viewport()->height();
    for (const auto &[index, laid] : m_laid) {
        const qint64 itemTop = top(index);
        if (!laid.layout || itemTop >= viewTop + viewHeight || itemTop + m_heights[size_t(index)] <= viewTop)
            continue;
        const QRectF origin = textOrigin(laid, itemTop);
        for (const Link &link : linksOf(laid.item)) {
            const QTextLine line = laid.layout->lineForTextPosition(link.start);
            const qreal y = origin.top() + (line.isValid() ? line.y() : 0);
            // The line holding the link's start must be wholly in view; a link whose later lines
            // run below the view still counts.
            if (line.isValid() && y >= 0 && y + line.height() <= viewHeight)
                links.push_back({index, link.start});
        }
    }
    return links;
}

QString TextColumn::focusedLink() const
{
    // Empty as well once the link's item is no longer held.
    return m_focusedLink ? hrefAt(*m_focusedLink) : QString();
}

void TextColumn::setFocusedLink(std::optional<Place> link)
{
    // Setting the same link again neither repaints nor announces it twice.
    if (link == m_focusedLink)
        return;
    m_focusedLink = link;
    viewport()->update();
    if (link && QAccessible::isActive()) {
        if (auto *accessible = dynamic_cast<TextColumnAccessible *>(QAccessible::queryAccessibleInterface(this)))
            accessible->announceFocus(link->item, link->position);
    }
}

void TextColumn::activateLink(const Place &link)
{
    const QString href = hrefAt(link);
    if (!href.isEmpty())
        emit linkActivated(href);
}

// Returning true keeps the focus in the column; the base class moves it to another widget. With
// two links in view, Tab goes to the first, the second and then out.
bool TextColumn::focusNextPrevChild(bool next)
{
    if (!hasFocus())
        return QAbstractScrollArea::focusNextPrevChild(next);
    const std::vector<Place> links = linksInView();
    std::optional<Place> current = m_focusedLink;
    // A link scrolled out of view no longer counts as the current one, so Tab starts again at the
    // first link in view.
    if (current && std::find(links.begin(), links.end(), *current) == links.end())
        current.reset();
    if (next) {
        const auto after = current ? std::upper_bound(links.begin(), links.end(), *current) : links.begin();
        if (after != links.end()) {
            setFocusedLink(*after);
            return true;
        }
    } else if (current) {
        // Before the first link, the column itself.
        const auto before = std::lower_bound(links.begin(), links.end(), *current);
        // From the first link the column keeps the focus with no link marked; the next Shift+Tab
        // leaves it.
        setFocusedLink(before == links.begin() ? std::nullopt : std::optional<Place>(*(before - 1)));
        return true;
    }
    setFocusedLink(std::nullopt);
    return QAbstractScrollArea::focusNextPrevChild(next);
}

// Reasons other than Tab and Shift+Tab, such as the window becoming active again, leave the
// focused link as it was.
void TextColumn::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Coming back with Shift+Tab, the last link in view comes first, as Tab ends with it.
    if (event->reason() == Qt::BacktabFocusReason) {
        const std::vector<Place> links = linksInView();
        setFocusedLink(links.empty() ? std::nullopt : std::optional<Place>(links.back()));
    } else if (event->reason() == Qt::TabFocusReason) {
        setFocusedLink(std::nullopt);
    }
    viewport()->update();
}

void TextColumn::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

std::vector<qsizetype> TextColumn::exposedItems() const
{
    std::vector<qsizetype> items;
    for (const auto &[index, laid] : m_laid) {
        if (laid.layout && laid.item.ready && !laid.item.text.isEmpty())
            items.push_back(index);
    }
    return items;
}

// Intersects the range with each line. For lines holding 40 to 79 and 80 to 119, the range 70 to
// 90 gives one rectangle for 70 to 80 and one for 80 to 90. An item that is not held gives an
// empty list.
QList<QRectF> TextColumn::rangeRects(qsizetype item, int start, int end) const
{
    QList<QRectF> rects;
    const auto found = m_laid.find(item);
    if (found == m_laid.end() || !found->second.layout)
        return rects;
    const Laid &laid = found->second;
    const QRectF origin = textOrigin(laid, top(item));
    for (int l = 0; l < laid.layout->lineCount(); ++l) {
        const QTextLine line = laid.layout->lineAt(l);
        const int from = std::max(start, line.textStart());
        const int to = std::min(end, line.textStart() + line.textLength());
        if (from >= to)
            continue;
        const qreal x1 = line.cursorToX(from);
        const qreal x2 = line.cursorToX(to);
        // In right-to-left text the range's end lies left of its start, hence the minimum and the
        // absolute width.
        rects.append(QRectF(origin.left() + std::min(x1, x2), origin.top() + line.y(), std::abs(x2 - x1), line.height()));
    }
    return rects;
}

// Unlike placeAt(), it does not settle for the nearest position and lays nothing out: a point
// above, below or between the lines gives -1.
int TextColumn::positionAt(qsizetype item, QPointF point) const
{
    const auto found = m_laid.find(item);
    if (found == m_laid.end() || !found->second.layout)
        return -1;
    const QTextLayout &layout = *found->second.layout;
    const QPointF local = point - textOrigin(found->second, top(item)).topLeft();
    for (int l = 0; l < layout.lineCount(); ++l) {
        const QTextLine line = layout.lineAt(l);
        if (local.y() >= line.y() && local.y() < line.y() + line.height())
            return line.xToCursor(local.x());
    }
    return -1;
}

// Works for items that are not held as well, then with their estimated height. The index must be
// within the column.
QRect TextColumn::itemRect(qsizetype item) const
{
    return QRect(0, int(top(item) - scrollY()), viewport()->width(), m_heights[size_t(item)]);
}

void TextColumn::updateAccessible()
{
    // Skips the work while no assistive technology is active and no interface was asked for.
    if (!QAccessible::isActive() && !m_accessibleAsked)
        return;
    if (auto *accessible = dynamic_cast<TextColumnAccessible *>(QAccessible::queryAccessibleInterface(this)))
        accessible->update(exposedItems());
}

void TextColumn::forgetAccessible(qsizetype first, qsizetype last)
{
    if (!QAccessible::isActive() && !m_accessibleAsked)
        return;
    if (auto *accessible = dynamic_cast<TextColumnAccessible *>(QAccessible::queryAccessibleInterface(this)))
        accessible->forget(first, last);
}
