#pragma once

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QFont>
#include <QList>
#include <QString>
#include <QTextLayout>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// One item of a text column as it is drawn: a bounded stretch of text with its character formats
// (a line break inside it is QChar::LineSeparator).
struct TextColumnItem
{
    QString text;
    QList<QTextLayout::FormatRange> formats;
    QFont font;
    int indent = 0;      // from the column's margin
    int spaceAbove = 0;  // outside the shaded box
    int spaceBelow = 0;
    int paddingTop = 0;  // inside the shaded box
    int paddingBottom = 0;
    int paddingSide = 0;
    bool shaded = false;
    bool bullet = false;
    bool selectable = false;
    // False while the item's text is still being prepared elsewhere: it keeps its estimated height
    // until the source calls TextColumn::refresh().
    bool ready = true;
    // An empty item that takes no room but its space below.
    bool collapsible = false;
    // What the item is to assistive technology.
    QAccessible::Role role = QAccessible::Paragraph;
};

// What a text column shows. The column asks only for the items near its view.
class TextColumnSource
{
public:
    virtual ~TextColumnSource() = default;
    virtual qsizetype itemCount() const = 0;
    // The item's height at `width` (the column's width less its margins) without laying it out.
    virtual int estimatedHeight(qsizetype item, int width) const = 0;
    virtual TextColumnItem item(qsizetype index) = 0;
    // Selection stays within the items of one group (the pieces of one block).
    virtual qsizetype group(qsizetype item) const = 0;
    // What copied text puts between an item and the one before it in its group.
    virtual QString separatorBefore(qsizetype item) const = 0;
};

// A scrolling column of text items of which only those near the view are laid out (each with a
// QTextLayout of its own) and held; the others keep only a height, estimated until they are first
// laid out at the current width. The work of a paint follows the view's size, not the column's
// length. What is at the top of the view stays there while heights above or below it settle.
// Text in selectable items can be selected with the mouse (within one group) and copied; a click on
// a link, or Return on the link that Tab and Shift+Tab move to among those in view, emits
// linkActivated(). Assistive technology sees the items held near the view, each with its text and
// role, and their links (TextColumnAccessible).
class TextColumn : public QAbstractScrollArea
{
    Q_OBJECT

public:
    static constexpr int margin = 20;

    explicit TextColumn(QWidget *parent = nullptr);
    ~TextColumn() override;

    // Shows `source` (not owned; it must outlive the column or be replaced first) from its top.
    void setSource(TextColumnSource *source);
    // The source's items from `first` to `last` changed (their text, readiness or estimate).
    void refresh(qsizetype first, qsizetype last);
    // Everything changed (fonts, colours): every item is laid out again when shown.
    void refreshAll();

    TextColumnSource *source() const { return m_source; }
    qsizetype itemCount() const { return qsizetype(m_heights.size()); }
    // Items holding a layout now, and how many layouts were made and how many characters they
    // held since the source was set.
    qsizetype laidOutItems() const;
    qsizetype layoutsMade() const { return m_layoutsMade; }
    qint64 charactersLaidOut() const { return m_charactersLaidOut; }
    // Whether an item in view still waits for its text.
    bool isWaiting() const { return m_waiting; }
    // The item at the top of the view.
    qsizetype topItem() const { return m_anchorItem; }
    // Scrolls so that `item` starts at the top of the view.
    void scrollToItem(qsizetype item);
    // Where the character at `position` of `item` starts, in the viewport's coordinates; scrolls it
    // into view first.
    QPoint pointOf(qsizetype item, int position);

    QString selectedText() const;
    bool hasSelection() const { return m_anchor && m_cursor && !(*m_anchor == *m_cursor); }
    // The href of the link that has the keyboard's focus, or an empty text.
    QString focusedLink() const;

signals:
    void linkActivated(const QString &href);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    friend class TextColumnAccessible;
    friend class TextColumnItemAccessible;
    friend class TextColumnLinkAccessible;

    struct Laid
    {
        TextColumnItem item;
        std::unique_ptr<QTextLayout> layout;
        int height = 0;
    };
    struct Place
    {
        qsizetype item = 0;
        int position = 0;
        bool operator==(const Place &) const = default;
        bool operator<(const Place &other) const
        {
            return item != other.item ? item < other.item : position < other.position;
        }
    };

    int textWidth() const;
    void estimateAll();
    void setHeight(qsizetype item, int height);
    qint64 top(qsizetype item) const; // in the column, margin included
    qint64 totalHeight() const;
    qsizetype itemAt(qint64 y) const;
    qint64 scrollY() const { return top(m_anchorItem) + m_anchorOffset; }
    void syncScrollBar();
    Laid &laidOut(qsizetype item);
    // Lays out what the view shows, from its top item down; the items far from it let go.
    void layOutView();
    std::optional<Place> placeAt(QPoint point, bool clampToGroup);
    QString hrefAt(const Place &place) const;
    // Whether the item is laid out with text that can be selected.
    bool isSelectable(qsizetype item) const;
    QRectF textOrigin(const Laid &laid, qint64 itemTop) const;

    // A link of an item: a run of anchor formats with one href.
    struct Link
    {
        int start = 0;
        int length = 0;
        QString href;
    };
    static std::vector<Link> linksOf(const TextColumnItem &item);
    // The starts of the links whose first line is in view, in order; the view laid out first, or
    // as it is held (what assistive technology asks never lays out, so that no interface it holds
    // goes meanwhile).
    std::vector<Place> linksInView();
    std::vector<Place> heldLinksInView() const;
    void setFocusedLink(std::optional<Place> link);
    void activateLink(const Place &link);
    // The items shown to assistive technology: those held near the view with text.
    std::vector<qsizetype> exposedItems() const;
    // The position in a held item's text at `point` (the viewport's coordinates), or -1.
    int positionAt(qsizetype item, QPointF point) const;
    // Where text[start, end) of a held item is, a rectangle per line, in the viewport's coordinates.
    QList<QRectF> rangeRects(qsizetype item, int start, int end) const;
    QRect itemRect(qsizetype item) const;
    // Tells assistive technology what came near the view and what left it.
    void updateAccessible();
    // Items about to be let go (or whose text changes) are announced as gone while they can still
    // say where they were; those that come back are announced as new.
    void forgetAccessible(qsizetype first, qsizetype last);

    TextColumnSource *m_source = nullptr;
    std::vector<int> m_heights;
    std::vector<qint64> m_tree; // sums of heights, for the tops of items
    std::vector<bool> m_measured;
    std::map<qsizetype, Laid> m_laid;
    int m_width = -1;
    qsizetype m_anchorItem = 0;
    qint64 m_anchorOffset = 0;
    bool m_syncing = false;
    qsizetype m_layoutsMade = 0;
    qint64 m_charactersLaidOut = 0;
    std::optional<Place> m_anchor;
    std::optional<Place> m_cursor;
    QString m_pressedHref;
    bool m_dragged = false;
    bool m_waiting = false;
    std::optional<Place> m_focusedLink; // the start of the link that has the keyboard's focus
    bool m_accessibleAsked = false; // its accessible interface was made: keep it up to date
};

// Line breaks: CR LF, LF or CR alone.
struct LineBreak
{
    qsizetype end;  // where the line's text ends
    qsizetype next; // where the next line starts
};
LineBreak nextLineBreak(QStringView text, qsizetype from);

// Cuts text[from, to) into pieces of whole lines, each at most `characters` long and of at most
// `lines` lines; a longer line is cut anywhere but inside a surrogate pair. Calls
// piece(start, end, lineCount, afterLineBreak) for each, in order; `end` excludes the line break it
// ends at.
template<typename Piece>
void forEachLinePiece(QStringView text, qsizetype from, qsizetype to, qsizetype characters, int lines, Piece piece)
{
    const QStringView view = text.first(to);
    qsizetype start = from;
    bool afterBreak = false;
    for (;;) {
        qsizetype end = start;
        qsizetype next = start;
        qsizetype lineStart = start;
        bool cutInside = false;
        int count = 0;
        // Looked for no further than the piece can reach, so that a long line costs its length once.
        const QStringView reach = view.first(std::min(view.size(), start + characters + 2));
        for (;;) {
            const LineBreak line = nextLineBreak(reach, lineStart);
            if (line.end - start > characters) {
                if (count == 0) {
                    end = start + characters;
                    if (view[end].isLowSurrogate())
                        --end;
                    next = end;
                    cutInside = true;
                    count = 1;
                }
                break;
            }
            end = line.end;
            next = line.next;
            ++count;
            if (line.next == line.end || count == lines)
                break;
            lineStart = line.next;
        }
        piece(start, end, count, afterBreak);
        if (!cutInside && next == end)
            return;
        afterBreak = !cutInside;
        start = next;
    }
}

// text[from, to) with each line break replaced by `with`.
QString joinedLines(QStringView text, qsizetype from, qsizetype to, QChar with);

// Plain text as a column of pieces of whole lines, in one font, all selectable as one.
class PlainTextSource : public TextColumnSource
{
public:
    PlainTextSource(QString text, const QFont &font);

    void setFont(const QFont &font);
    qsizetype itemCount() const override { return qsizetype(m_pieces.size()); }
    int estimatedHeight(qsizetype item, int width) const override;
    TextColumnItem item(qsizetype index) override;
    qsizetype group(qsizetype) const override { return 0; }
    QString separatorBefore(qsizetype item) const override;

private:
    struct Piece
    {
        quint32 from;
        quint32 to;
        quint16 lines;
        bool afterBreak;
    };

    QString m_text;
    std::vector<Piece> m_pieces;
    QFont m_font;
    qreal m_lineHeight = 1;
    qreal m_charWidth = 1;
};

// A piece of a column holds at most this many characters and lines.
inline constexpr qsizetype textPieceCharacters = 4096;
inline constexpr int textPieceLines = 128;
