/*
 * Presents a text column to assistive technology as a tree of document, items and links. The
 * document makes item and link interfaces when first asked, registers them with QAccessible and
 * keeps their ids, so that repeated questions reach the same object. Items and links store a
 * guarded column pointer and numbers, and look up the column's m_laid anew for each answer, so
 * they turn invalid when the layout goes. update() and forget() release interfaces and send the
 * matching events. Lists of exposed items must be in ascending order, because they are binary
 * searched.
 */
#include "tasks/TextColumnAccessible.h"

#include "tasks/TextColumn.h"

#include <QPointer>
#include <QScrollBar>
#include <QWindow>

#include <algorithm>

namespace {

QRect toGlobal(const TextColumn *column, const QRectF &rect)
{
    // Rounds outward, so partly covered pixels count: x 10.4 with width 20 becomes x 10 with width
    // 21. Only the corner needs mapping, since moving to screen coordinates leaves the size alone.
    const QRect shown = rect.toAlignedRect();
    return QRect(column->viewport()->mapToGlobal(shown.topLeft()), shown.size());
}

QRect bounding(const QList<QRectF> &rects)
{
    // Starts as a null rectangle, which united() ignores, so an empty list gives an empty result
    // and the origin is not drawn into the box.
    QRectF all;
    for (const QRectF &rect : rects)
        all = all.united(rect);
    return all.toAlignedRect();
}

TextColumnAccessible *columnInterface(TextColumn *column)
{
    // The query makes the interface if the column has none yet. The cast gives null when some
    // other kind of interface answers for the column, so callers have to check.
    return column ? dynamic_cast<TextColumnAccessible *>(QAccessible::queryAccessibleInterface(column)) : nullptr;
}

} // namespace

// An item held near the view: its text (line breaks as '\n', one character each, so that offsets
// are those of the layout), its role, and its links as children.
class TextColumnItemAccessible : public QAccessibleInterface, public QAccessibleTextInterface
{
public:
    TextColumnItemAccessible(TextColumn *column, qsizetype item)
        : m_column(column)
        , m_item(item)
    {
    }

    bool isValid() const override { return laid() != nullptr; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_column ? m_column->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return columnInterface(m_column); }
    // Zero for an invalid item, which also makes child() refuse every index without touching the
    // layout.
    int childCount() const override { return isValid() ? int(TextColumn::linksOf(laid()->item).size()) : 0; }
    QAccessibleInterface *child(int index) const override
    {
        TextColumnAccessible *column = columnInterface(m_column);
        // The link interface comes from the document, which keeps its id and deletes it; the item
        // owns nothing.
        return column && index >= 0 && index < childCount() ? column->linkInterface(m_item, index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface *link = child(i);
            if (link && link->rect().contains(x, y))
                return link;
        }
        return nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        if (!isValid() || !m_column->hasFocus() || !m_column->m_focusedLink || m_column->m_focusedLink->item != m_item)
            return nullptr;
        // The column remembers the focused link by the character it starts at, while children are
        // numbered, so the links are searched for that start.
        const std::vector<TextColumn::Link> links = TextColumn::linksOf(laid()->item);
        for (size_t i = 0; i < links.size(); ++i) {
            if (links[i].start == m_column->m_focusedLink->position)
                return child(int(i));
        }
        return nullptr;
    }

    QString text(QAccessible::Text type) const override
    {
        return type == QAccessible::Name && isValid() ? shownText() : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override { return isValid() ? toGlobal(m_column, m_column->itemRect(m_item)) : QRect(); }
    QAccessible::Role role() const override { return isValid() ? laid()->item.role : QAccessible::NoRole; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        // The layout text breaks lines with QChar::LineSeparator, not '\n', so that is the
        // character to look for here.
        state.multiLine = laid()->item.text.contains(QChar::LineSeparator);
        state.selectableText = laid()->item.selectable;
        // Both rectangles are in viewport coordinates. An item can be held near the view and still
        // be offscreen.
        state.offscreen = !m_column->itemRect(m_item).intersects(m_column->viewport()->rect());
        return state;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast moves the pointer to the text base. The caller gets a bare void pointer, so
        // returning this unconverted would have it read the wrong part of the object.
        return type == QAccessible::TextInterface ? static_cast<QAccessibleTextInterface *>(this) : nullptr;
    }

    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        if (index != 0 || !selected())
            return;
        // The cursor may stand before the anchor, so the two are put in order first. With a
        // selection from item 3, position 10, to item 5, position 4, item 3 reports 10 to its end,
        // item 4 its whole text, and item 5 reports 0 to 4.
        const TextColumn::Place from = std::min(*m_column->m_anchor, *m_column->m_cursor);
        const TextColumn::Place to = std::max(*m_column->m_anchor, *m_column->m_cursor);
        *start = from.item == m_item ? from.position : 0;
        *end = to.item == m_item ? to.position : characterCount();
    }
    int selectionCount() const override { return selected() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    // Clears the selection of the whole column, also the parts in other items, because the column
    // has one anchor and one cursor.
    void removeSelection(int index) override
    {
        if (index == 0 && selected()) {
            m_column->m_anchor.reset();
            m_column->m_cursor.reset();
            m_column->viewport()->update();
        }
    }
    // The index is ignored, as there is one selection at most. Whatever was selected before, in
    // this item or others, is replaced. Offsets are clamped to the text, and a start after the end
    // is fine since selection() sorts them.
    void setSelection(int, int start, int end) override
    {
        if (!isValid() || !laid()->item.selectable)
            return;
        const int size = characterCount();
        m_column->m_anchor = TextColumn::Place{m_item, std::clamp(start, 0, size)};
        m_column->m_cursor = TextColumn::Place{m_item, std::clamp(end, 0, size)};
        m_column->viewport()->update();
    }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override
    {
        const QString shown = isValid() ? shownText() : QString();
        start = std::clamp(start, 0, int(shown.size()));
        // A negative end means the end of the text, and an end before the start is raised to it,
        // so the length below is never negative. For five characters, (2, -1) gives the last three
        // and (4, 1) gives an empty string.
        end = end < 0 ? int(shown.size()) : std::clamp(end, start, int(shown.size()));
        return shown.sliced(start, end - start);
    }
    // Counts the layout's own text; shownText() swaps one character for one, so the number holds
    // for both.
    int characterCount() const override { return isValid() ? int(laid()->item.text.size()) : 0; }
    QRect characterRect(int offset) const override
    {
        // The offset has to name an existing character: the one just past the end has no rectangle
        // here.
        if (!isValid() || offset < 0 || offset >= characterCount())
            return {};
        const QList<QRectF> rects = m_column->rangeRects(m_item, offset, offset + 1);
        return rects.isEmpty() ? QRect() : toGlobal(m_column, rects.first());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        if (!isValid())
            return -1;
        // The point comes in screen coordinates and positionAt() is given viewport ones. The
        // answer is an offset in the layout text, which is also one in the shown text.
        return m_column->positionAt(m_item, m_column->viewport()->mapFromGlobal(QPointF(point)));
    }
    void scrollToSubstring(int start, int) override
    {
        // Later: the scroll lets go of items, and so of interfaces, maybe the one asked.
        if (isValid()) {
            // The lambda takes copies and not this, because the interface may be deleted before
            // the queued call runs. The guarded pointer is tested again then, as the column may be
            // gone too.
            QMetaObject::invokeMethod(m_column, [column = m_column, item = m_item, start] {
                if (column)
                    column->pointOf(item, start);
            }, Qt::QueuedConnection);
        }
    }
    // Reports the whole text as one run without attributes, whatever the offset.
    QString attributes(int offset, int *start, int *end) const override
    {
        *start = 0;
        *end = characterCount();
        Q_UNUSED(offset);
        return {};
    }

    qsizetype item() const { return m_item; }

private:
    // The one gate to the layout: null when the column is gone, the item is not held, or it has no
    // layout or is not ready. The pointer leads into m_laid, so use it at once and do not keep it
    // across calls that may change the map.
    const TextColumn::Laid *laid() const
    {
        if (!m_column)
            return nullptr;
        const auto found = m_column->m_laid.find(m_item);
        if (found == m_column->m_laid.end() || !found->second.layout || !found->second.item.ready)
            return nullptr;
        return &found->second;
    }
    QString shownText() const { return QString(laid()->item.text).replace(QChar::LineSeparator, u'\n'); }
    bool selected() const
    {
        if (!m_column || !m_column->hasSelection())
            return false;
        // Items from the anchor's to the cursor's count as selected, both ends included, whichever
        // comes first.
        const qsizetype from = std::min(m_column->m_anchor->item, m_column->m_cursor->item);
        const qsizetype to = std::max(m_column->m_anchor->item, m_column->m_cursor->item);
        return m_item >= from && m_item <= to;
    }

    QPointer<TextColumn> m_column;
    qsizetype m_item;
};

// A link of an item: its text, where it leads (as its description), and a press that follows it
// as a click does.
class TextColumnLinkAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    TextColumnLinkAccessible(TextColumn *column, qsizetype item, int index)
        : m_column(column)
        , m_item(item)
        , m_index(index)
    {
    }

    bool isValid() const override { return link().has_value(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_column ? m_column->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override
    {
        TextColumnAccessible *column = columnInterface(m_column);
        return column ? column->itemInterface(m_item) : nullptr;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text type) const override
    {
        const std::optional<TextColumn::Link> found = link();
        if (!found)
            return {};
        if (type == QAccessible::Name) {
            // at() finds its entry, since link() has just found the same one. A line break inside
            // the link becomes a space, so the name reads as one line, unlike the item's text.
            return QStringView(m_column->m_laid.at(m_item).item.text)
                .sliced(found->start, found->length)
                .toString()
                .replace(QChar::LineSeparator, u' ');
        }
        return type == QAccessible::Description ? found->href : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        const std::optional<TextColumn::Link> found = link();
        if (!found)
            return {};
        // A link broken over several lines has several rectangles; the answer is the one box
        // around them all.
        const QRect area = bounding(m_column->rangeRects(m_item, found->start, found->start + found->length));
        return QRect(m_column->viewport()->mapToGlobal(area.topLeft()), area.size());
    }
    QAccessible::Role role() const override { return QAccessible::Link; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        const std::optional<TextColumn::Link> found = link();
        if (!found) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        state.linked = true;
        state.readOnly = true;
        // Compared by place, item and first character, as the column stores its focus that way.
        state.focused = m_column->hasFocus() && m_column->m_focusedLink == TextColumn::Place{m_item, found->start};
        const std::vector<TextColumn::Place> shown = m_column->heldLinksInView();
        state.offscreen = std::find(shown.begin(), shown.end(), TextColumn::Place{m_item, found->start}) == shown.end();
        return state;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        // The link is looked up at the time of the press, so a press on one whose item has been
        // let go does nothing.
        const std::optional<TextColumn::Link> found = link();
        if (found && name == pressAction())
            m_column->activateLink(TextColumn::Place{m_item, found->start});
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    qsizetype item() const { return m_item; }
    int index() const { return m_index; }

private:
    // Finds the link afresh by its number among the item's links. Empty when the column or layout
    // is gone or the number is past the end, which is what makes the interface invalid.
    std::optional<TextColumn::Link> link() const
    {
        if (!m_column)
            return std::nullopt;
        const auto found = m_column->m_laid.find(m_item);
        if (found == m_column->m_laid.end() || !found->second.layout)
            return std::nullopt;
        std::vector<TextColumn::Link> links = TextColumn::linksOf(found->second.item);
        if (m_index < 0 || size_t(m_index) >= links.size())
            return std::nullopt;
        return std::move(links[size_t(m_index)]);
    }

    QPointer<TextColumn> m_column;
    qsizetype m_item;
    int m_index;
};

// Defined down here because the cast needs the complete link class. Comparing with childCount()
// turns away a link whose number the item no longer has, and any link once the item is invalid.
int TextColumnItemAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    const auto *link = dynamic_cast<const TextColumnLinkAccessible *>(child);
    return link && link->item() == m_item && link->index() < childCount() ? link->index() : -1;
}

QAccessibleInterface *TextColumnAccessible::factory(const QString &className, QObject *object)
{
    if (className == QLatin1StringView("TextColumn")) {
        if (auto *column = qobject_cast<TextColumn *>(object)) {
            // Leaves a mark on the column that an interface was requested for it.
            column->m_accessibleAsked = true;
            return new TextColumnAccessible(column);
        }
    }
    // Null tells Qt that this factory does not handle the class, so it can try others.
    return nullptr;
}

TextColumnAccessible::TextColumnAccessible(TextColumn *column)
    : QAccessibleWidget(column, QAccessible::Document)
{
}

TextColumnAccessible::~TextColumnAccessible()
{
    // The maps hold ids, while the objects are registered with QAccessible. Without these calls
    // the interfaces would outlive the document that made them.
    for (const auto &[key, id] : m_links)
        QAccessible::deleteAccessibleInterface(id);
    for (const auto &[item, id] : m_items)
        QAccessible::deleteAccessibleInterface(id);
}

TextColumn *TextColumnAccessible::column() const
{
    // The constructor accepts nothing but a TextColumn, so the static cast holds.
    return static_cast<TextColumn *>(widget());
}

QAccessibleInterface *TextColumnAccessible::scrollBar() const
{
    QScrollBar *bar = column()->verticalScrollBar();
    // A hidden bar is no child, so childCount() and the last index change with its visibility.
    return bar->isVisible() ? QAccessible::queryAccessibleInterface(bar) : nullptr;
}

int TextColumnAccessible::childCount() const
{
    return int(column()->exposedItems().size()) + (scrollBar() ? 1 : 0);
}

QAccessibleInterface *TextColumnAccessible::child(int index) const
{
    const std::vector<qsizetype> items = column()->exposedItems();
    if (index >= 0 && size_t(index) < items.size())
        return itemInterface(items[size_t(index)]);
    // The scroll bar follows the items: with three items it is child 3. A negative index becomes a
    // huge unsigned number, matches nothing and gives null.
    return size_t(index) == items.size() ? scrollBar() : nullptr;
}

int TextColumnAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    const std::vector<qsizetype> items = column()->exposedItems();
    if (const auto *item = dynamic_cast<const TextColumnItemAccessible *>(child)) {
        // Needs the exposed items in ascending order. With 7, 8 and 9 exposed, item 8 is child 1,
        // and item 12 gives -1.
        const auto found = std::lower_bound(items.begin(), items.end(), item->item());
        return found != items.end() && *found == item->item() ? int(found - items.begin()) : -1;
    }
    return child && child == scrollBar() ? int(items.size()) : -1;
}

QAccessibleInterface *TextColumnAccessible::childAt(int x, int y) const
{
    for (const qsizetype item : column()->exposedItems()) {
        QAccessibleInterface *shown = itemInterface(item);
        // No null check is needed, as itemInterface() makes an interface when there is none.
        if (shown->rect().contains(x, y))
            return shown;
    }
    QAccessibleInterface *bar = scrollBar();
    return bar && bar->rect().contains(x, y) ? bar : nullptr;
}

QAccessibleInterface *TextColumnAccessible::focusChild() const
{
    TextColumn *shown = column();
    if (!shown->hasFocus() || !shown->m_focusedLink)
        return nullptr;
    QAccessibleInterface *item = itemInterface(shown->m_focusedLink->item);
    // Answers with the link itself, not the item around it. The item interface is made even for an
    // item without a layout, hence the check.
    return item->isValid() ? item->focusChild() : nullptr;
}

QAccessibleInterface *TextColumnAccessible::itemInterface(qsizetype item) const
{
    if (const auto found = m_items.find(item); found != m_items.end()) {
        // The id may no longer lead to an object; then a new one is made and its id replaces the
        // old.
        if (QAccessibleInterface *made = QAccessible::accessibleInterface(found->second))
            return made;
    }
    auto *made = new TextColumnItemAccessible(column(), item);
    m_items[item] = QAccessible::registerAccessibleInterface(made);
    return made;
}

QAccessibleInterface *TextColumnAccessible::linkInterface(qsizetype item, int link) const
{
    // Pairs sort by item and then by link, which keeps an item's links side by side for release().
    const std::pair key{item, link};
    if (const auto found = m_links.find(key); found != m_links.end()) {
        if (QAccessibleInterface *made = QAccessible::accessibleInterface(found->second))
            return made;
    }
    auto *made = new TextColumnLinkAccessible(column(), item, link);
    m_links[key] = QAccessible::registerAccessibleInterface(made);
    return made;
}

void TextColumnAccessible::release(qsizetype item, bool announce)
{
    // Links go first, and even when the item itself has no interface. The walk starts at the
    // item's link 0 and stops at the next item; erase() hands back the following entry, so the
    // iterator stays valid.
    for (auto it = m_links.lower_bound({item, 0}); it != m_links.end() && it->first.first == item;) {
        QAccessible::deleteAccessibleInterface(it->second);
        it = m_links.erase(it);
    }
    const auto found = m_items.find(item);
    if (found == m_items.end())
        return;
    // The event must go out before the deletion, while the interface it refers to still exists.
    if (QAccessibleInterface *made = QAccessible::accessibleInterface(found->second); made && announce) {
        QAccessibleEvent gone(made, QAccessible::ObjectDestroyed);
        QAccessible::updateAccessibility(&gone);
    }
    QAccessible::deleteAccessibleInterface(found->second);
    m_items.erase(found);
}

void TextColumnAccessible::update(const std::vector<qsizetype> &exposed)
{
    if (exposed == m_announced)
        return;
    // Collected first, because release() erases from m_items and would break a loop over it. The
    // search covers all interfaces made, including those of items that were asked for but never
    // announced.
    std::vector<qsizetype> gone;
    for (const auto &[item, id] : m_items) {
        if (!std::binary_search(exposed.begin(), exposed.end(), item))
            gone.push_back(item);
    }
    for (const qsizetype item : gone)
        release(item, true);
    // With 3, 4, 5 announced and 4, 5, 6 exposed, item 3 has been released above, 6 is announced
    // as created here, and 4 and 5 keep their interfaces.
    for (const qsizetype item : exposed) {
        if (!std::binary_search(m_announced.begin(), m_announced.end(), item)) {
            QAccessibleEvent came(itemInterface(item), QAccessible::ObjectCreated);
            QAccessible::updateAccessibility(&came);
        }
    }
    // Stored before the reorder event, so the list is already current if handling the event leads
    // back here.
    m_announced = exposed;
    QAccessibleEvent reordered(column(), QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&reordered);
}

// Both ends of the range are included.
void TextColumnAccessible::forget(qsizetype first, qsizetype last)
{
    std::vector<qsizetype> changed;
    for (auto it = m_items.lower_bound(first); it != m_items.end() && it->first <= last; ++it)
        changed.push_back(it->first);
    for (const qsizetype item : changed)
        release(item, true);
    // Dropped here too, so that the next update() sees a difference and announces the items again.
    // After 3, 4, 5 and a forget of 4 to 5, only 3 remains, and exposing all three creates 4 and 5
    // anew.
    std::erase_if(m_announced, [&](qsizetype item) { return item >= first && item <= last; });
}

void TextColumnAccessible::announceFocus(qsizetype item, int start)
{
    const auto laid = column()->m_laid.find(item);
    if (laid == column()->m_laid.end())
        return;
    // The start is a character offset, turned into the link's number here. If no link begins
    // exactly there, nothing is announced.
    const std::vector<TextColumn::Link> links = TextColumn::linksOf(laid->second.item);
    for (size_t i = 0; i < links.size(); ++i) {
        if (links[i].start == start) {
            QAccessibleEvent focused(linkInterface(item, int(i)), QAccessible::Focus);
            QAccessible::updateAccessibility(&focused);
            return;
        }
    }
}
