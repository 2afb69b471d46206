#include "tasks/MarkdownDocumentView.h"

#include "tasks/AttachmentPreviewWindow.h"
#include "tasks/DocumentReading.h"
#include "tasks/MarkdownInline.h"
#include "tasks/TextColumn.h"
#include "ui/Theme.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QFrame>
#include <QFutureWatcher>
#include <QPromise>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>
#include <vector>

namespace {

constexpr int blockSpacing = 10;
constexpr int codePadding = 10;
constexpr int listIndent = 8;
constexpr int bulletGap = 6;
// Code longer than this shows as pieces, each laid out on its own.
constexpr qsizetype pieceCharacters = textPieceCharacters;
// Inline Markdown makes pieces of a quarter of that: its styled runs are what laying out costs.
constexpr qsizetype inlinePieceCharacters = textPieceCharacters / 4;
// A block's inline Markdown up to this long is read on the spot when it comes near the view (about
// a millisecond whatever its markup, and a view holds a few such blocks); a longer one is read away
// from the window.
constexpr qsizetype readOnTheSpot = textPieceCharacters;
// A text up to this long is split into blocks on the spot (a few milliseconds); a longer one away
// from the window.
constexpr qsizetype scanOnTheSpot = 256 * 1024;
// Splitting a long text into blocks away from the window stops, when asked, between this many lines.
constexpr qsizetype scanPieceLines = 64 * 1024;
// A long block read away from the window is handed over in parts of this much text.
constexpr qsizetype readingPartCharacters = 64 * 1024;
// Parts of it taken in at once.
constexpr int partsAtOnce = 2;
// Readings of long blocks kept for their pieces: more than a view holds, so that none is let go
// before its pieces are shown (together they are at most the document's reading).
constexpr size_t keptReadings = 16;

bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t' || (c.unicode() >= 0x80 && c.category() == QChar::Separator_Space);
}

// The range [from, to) without spaces and tabs at either end.
std::pair<qsizetype, qsizetype> trimmed(QStringView text, qsizetype from, qsizetype to)
{
    while (from < to && isSpaceOrTab(text[from]))
        ++from;
    while (to > from && isSpaceOrTab(text[to - 1]))
        --to;
    return {from, to};
}

// The heading in trimmed line text[from, to): its level and its text's range.
struct HeadingRange
{
    int level;
    qsizetype from;
    qsizetype to;
};

std::optional<HeadingRange> headingIn(QStringView text, qsizetype from, qsizetype to)
{
    qsizetype level = 0;
    while (from + level < to && text[from + level] == u'#')
        ++level;
    if (level < 1 || level > 6 || from + level >= to || text[from + level] != u' ')
        return std::nullopt;
    const auto [start, end] = trimmed(text, from + level + 1, to);
    return HeadingRange{int(level), start, end};
}

TextStyle headingStyle(int level)
{
    switch (level) {
    case 1: return TextStyle::Title;
    case 2: return TextStyle::Title2;
    case 3: return TextStyle::Title3;
    default: return TextStyle::Headline;
    }
}

using Kind = MarkdownDocumentView::Block::Kind;

} // namespace

// The blocks of a document as ranges of its text, the pieces the column shows, and the readings of
// their inline Markdown.
class MarkdownBlocks : public TextColumnSource
{
public:
    struct Range
    {
        quint32 from = 0;
        quint32 to = 0;
        quint32 firstItem = 0;
        Kind kind = Kind::paragraph;
        quint8 level = 0;
        bool verbatim = false; // a paragraph of the whole text, as it is
    };
    struct Item
    {
        quint32 block = 0;
        quint32 from = 0; // code: its text's range; inline: the piece's number and how many there are
        quint32 to = 0;
        quint16 lines = 1;
        bool afterBreak = false;
        bool first = false; // of its block
        bool last = false;
    };

    // Calls found(range) for each block of `text`; away from the window, until `stop` says so.
    template<typename Found>
    static void scan(QStringView text, Found found, const DocumentReading::Stop *stop = nullptr);

    MarkdownBlocks(QString text, QWidget *owner, TextColumn *column);
    ~MarkdownBlocks() override;

    // Gives the column the blocks once they are known: at once for a short text, after a scan away
    // from the window for a long one.
    void attach();

    void setStyle(const QFont &font, const QPalette &palette);
    QString blockText(const Range &range) const;

    qsizetype itemCount() const override { return qsizetype(m_items.size()); }
    int estimatedHeight(qsizetype item, int width) const override;
    TextColumnItem item(qsizetype index) override { return item(index, false); }
    // `now`: a long block is read on the spot rather than away from the window.
    TextColumnItem item(qsizetype index, bool now);
    qsizetype group(qsizetype item) const override { return m_items[size_t(item)].block; }
    QString separatorBefore(qsizetype item) const override
    {
        return m_items[size_t(item)].afterBreak ? QStringLiteral("\n") : QString();
    }

    const std::vector<Range> &blocks() const { return m_blocks; }
    std::pair<qsizetype, qsizetype> itemsOf(qsizetype block) const
    {
        const qsizetype first = m_blocks[size_t(block)].firstItem;
        const qsizetype end = size_t(block) + 1 < m_blocks.size() ? m_blocks[size_t(block) + 1].firstItem : itemCount();
        return {first, end - 1};
    }
    bool isReading() const { return m_scanning || !m_reading.isEmpty(); }
    qsizetype readings() const { return m_readings; }
    qint64 charactersRead() const { return m_charactersRead; }
    qsizetype longestReadOnWindow() const { return m_longestReadOnWindow; }

private:
    // A long block's inline Markdown as far as it is read, and where its pieces start.
    struct Reading
    {
        quint32 block = 0;
        qsizetype pieces = 1;
        InlineMarkdown markdown;
        std::vector<qsizetype> cuts; // piece k is [cuts[k], cuts[k + 1]) once both are known
        bool complete = false;
        int partsTaken = 0;

        void add(InlineMarkdown &&part);
        // Cuts what the text read so far allows; all of them once it is complete.
        void cut();
        bool isReady(qsizetype piece) const { return qsizetype(cuts.size()) > piece + 1; }
    };

    struct Layout
    {
        std::vector<Range> blocks;
        std::vector<Item> items;
    };
    static Layout layOut(QStringView text, const DocumentReading::Stop *stop = nullptr);

    const Reading *reading(quint32 block, bool now);
    Reading &keep(quint32 block, InlineMarkdown markdown, bool complete);
    Reading *kept(quint32 block);
    void refreshPieces(quint32 block, qsizetype fromPiece);
    // Takes the parts of a reading away from the window that have come.
    void take(QFutureWatcher<InlineMarkdown> *watcher, quint32 block);
    QList<QTextLayout::FormatRange> formats(const InlineMarkdown &markdown, qsizetype from, qsizetype to) const;
    QTextCharFormat runFormat(const InlineMarkdown &markdown, const InlineMarkdown::Run &run) const;

    // Counts a reading of `source` on the GUI thread.
    void readOnWindow(const QString &source);

    QString m_text;
    QWidget *m_owner;
    TextColumn *m_column;
    DocumentReading m_work;
    std::vector<Range> m_blocks;
    std::vector<Item> m_items;
    std::deque<Reading> m_kept;
    QSet<quint32> m_reading;
    bool m_scanning = false;
    qsizetype m_readings = 0;
    qint64 m_charactersRead = 0;
    qsizetype m_longestReadOnWindow = 0;

    QFont m_body;
    QFont m_code;
    QFont m_headings[6];
    QPalette m_palette;
    qreal m_lineHeight[8] = {}; // body, code, headings 1 to 6
    qreal m_charWidth[8] = {};
    mutable QTextCharFormat m_styleFormats[32];
    // Characters a line takes at the width last estimated for.
    mutable int m_estimatedWidth = -1;
    mutable qsizetype m_perLine[8] = {};
};

template<typename Found>
void MarkdownBlocks::scan(QStringView text, Found found, const DocumentReading::Stop *stop)
{
    qsizetype paragraphFrom = -1;
    qsizetype paragraphTo = 0;
    bool fence = false;
    qsizetype codeFrom = -1;
    qsizetype codeTo = 0;
    bool any = false;
    const auto add = [&](qsizetype from, qsizetype to, Kind kind, int level) {
        any = true;
        found(Range{quint32(from), quint32(to), 0, kind, quint8(level), false});
    };
    const auto flushParagraph = [&] {
        if (paragraphFrom >= 0)
            add(paragraphFrom, paragraphTo, Kind::paragraph, 0);
        paragraphFrom = -1;
    };
    for (qsizetype at = 0, lines = 1;; ++lines) {
        if (stop && lines % scanPieceLines == 0 && !stop->piece())
            return;
        const LineBreak line = nextLineBreak(text, at);
        const QStringView content = text.sliced(at, line.end - at);
        if (content.startsWith(u"```")) {
            if (fence) {
                add(codeFrom >= 0 ? codeFrom : at, codeFrom >= 0 ? codeTo : at, Kind::codeBlock, 0);
                fence = false;
            } else {
                flushParagraph();
                fence = true;
                codeFrom = -1;
            }
        } else if (fence) {
            if (codeFrom < 0)
                codeFrom = at;
            codeTo = line.end;
        } else {
            const auto [from, to] = trimmed(text, at, line.end);
            if (from == to) {
                flushParagraph();
            } else if (const std::optional<HeadingRange> heading = headingIn(text, from, to)) {
                flushParagraph();
                add(heading->from, heading->to, Kind::heading, heading->level);
            } else if (to - from >= 2 && (text[from] == u'-' || text[from] == u'*') && text[from + 1] == u' ') {
                flushParagraph();
                add(from + 2, to, Kind::listItem, 0);
            } else {
                if (paragraphFrom < 0)
                    paragraphFrom = at;
                paragraphTo = line.end;
            }
        }
        if (line.next == line.end)
            break;
        at = line.next;
    }
    flushParagraph();
    if (fence && codeFrom >= 0)
        add(codeFrom, codeTo, Kind::codeBlock, 0);
    if (!any)
        found(Range{0, quint32(text.size()), 0, Kind::paragraph, 0, true});
}

MarkdownBlocks::MarkdownBlocks(QString text, QWidget *owner, TextColumn *column)
    : m_text(std::move(text))
    , m_owner(owner)
    , m_column(column)
{
}

MarkdownBlocks::Layout MarkdownBlocks::layOut(QStringView text, const DocumentReading::Stop *stop)
{
    Layout layout;
    std::vector<Range> &blocks = layout.blocks;
    std::vector<Item> &items = layout.items;
    // At most a block per line: room made once rather than grown and copied.
    const qsizetype lines = text.count(u'\n') + text.count(u'\r') + 1;
    blocks.reserve(size_t(lines));
    items.reserve(size_t(lines + text.size() / inlinePieceCharacters));
    scan(text, [&](Range range) {
        range.firstItem = quint32(items.size());
        const quint32 block = quint32(blocks.size());
        blocks.push_back(range);
        if (range.kind == Kind::codeBlock) {
            forEachLinePiece(text, range.from, range.to, pieceCharacters, textPieceLines,
                             [&](qsizetype from, qsizetype to, int lines, bool afterBreak) {
                                 items.push_back({block, quint32(from), quint32(to), quint16(lines), afterBreak,
                                                  items.size() == range.firstItem, false});
                             });
            items.back().last = true;
            return;
        }
        const qsizetype pieces
            = std::max<qsizetype>(1, (qsizetype(range.to - range.from) + inlinePieceCharacters - 1) / inlinePieceCharacters);
        for (qsizetype piece = 0; piece < pieces; ++piece)
            items.push_back({block, quint32(piece), quint32(pieces), 1, false, piece == 0, piece + 1 == pieces});
    }, stop);
    return layout;
}

void MarkdownBlocks::attach()
{
    const auto adopt = [this](Layout layout) {
        m_blocks = std::move(layout.blocks);
        m_items = std::move(layout.items);
        m_scanning = false;
        m_column->setSource(this);
    };
    if (m_text.size() <= scanOnTheSpot) {
        adopt(layOut(m_text));
        return;
    }
    m_scanning = true;
    auto *watcher = new QFutureWatcher<Layout>(m_owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, m_owner, [watcher, adopt] {
        watcher->deleteLater();
        adopt(watcher->future().takeResult());
    });
    watcher->setFuture(
        m_work.read<Layout>([text = m_text](const DocumentReading::Stop &stop) { return layOut(text, &stop); }));
}

MarkdownBlocks::~MarkdownBlocks() = default;

QString MarkdownBlocks::blockText(const Range &range) const
{
    if (range.verbatim)
        return m_text;
    return joinedLines(m_text, range.from, range.to, range.kind == Kind::codeBlock ? QChar(u'\n') : QChar(u' '));
}

void MarkdownBlocks::setStyle(const QFont &font, const QPalette &palette)
{
    m_body = font;
    m_palette = palette;
    m_code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (font.pointSizeF() > 0)
        m_code.setPointSizeF(font.pointSizeF());
    for (int level = 1; level <= 6; ++level) {
        QFont heading = textStyleFont(headingStyle(level), font);
        heading.setBold(true);
        m_headings[level - 1] = heading;
    }
    const auto measure = [this](int slot, const QFont &of) {
        const QFontMetricsF metrics(of);
        m_lineHeight[slot] = metrics.height();
        m_charWidth[slot] = std::max<qreal>(1, metrics.averageCharWidth());
    };
    m_estimatedWidth = -1;
    std::fill(std::begin(m_styleFormats), std::end(m_styleFormats), QTextCharFormat());
    measure(0, m_body);
    measure(1, m_code);
    for (int level = 1; level <= 6; ++level)
        measure(level + 1, m_headings[level - 1]);
}

int MarkdownBlocks::estimatedHeight(qsizetype index, int width) const
{
    const Item &item = m_items[size_t(index)];
    const Range &block = m_blocks[size_t(item.block)];
    const bool code = block.kind == Kind::codeBlock;
    const int slot = code ? 1 : block.kind == Kind::heading ? block.level + 1 : 0;
    const bool first = item.first;
    const bool last = item.last;
    qsizetype characters = code ? qsizetype(item.to - item.from) : (qsizetype(block.to - block.from) + item.to - 1) / item.to;
    if (!code && item.to > 1) {
        // A piece of a block read whole: its own length, none at all past the text's end.
        for (const Reading &reading : m_kept) {
            if (reading.block == item.block && reading.isReady(item.from)) {
                characters = reading.cuts[item.from + 1] - reading.cuts[item.from];
                if (characters == 0 && !first)
                    return last ? blockSpacing : 0;
                break;
            }
        }
    }
    if (width != m_estimatedWidth) {
        m_estimatedWidth = width;
        for (int i = 0; i < 8; ++i)
            m_perLine[i] = std::max<qsizetype>(1, qsizetype((width - (i == 1 ? 2 * codePadding : 24)) / m_charWidth[i]));
    }
    const qsizetype perLine = m_perLine[slot];
    const qsizetype lines = std::max<qsizetype>(item.lines, (characters + perLine - 1) / perLine);
    qreal height = lines * m_lineHeight[slot];
    if (first && block.kind == Kind::heading)
        height += block.level <= 2 ? 8 : 4;
    if (code)
        height += (first ? codePadding : 0) + (last ? codePadding : 0);
    if (last)
        height += blockSpacing;
    return int(std::ceil(height));
}

QTextCharFormat MarkdownBlocks::runFormat(const InlineMarkdown &markdown, const InlineMarkdown::Run &run) const
{
    // One format per style, shared by its runs.
    if (!(run.style & InlineMarkdown::link) && m_styleFormats[run.style].propertyCount() > 0)
        return m_styleFormats[run.style];
    QTextCharFormat format;
    if (run.style & InlineMarkdown::emphasis)
        format.setFontItalic(true);
    if (run.style & InlineMarkdown::strong)
        format.setFontWeight(QFont::Bold);
    if (run.style & InlineMarkdown::strikeOut)
        format.setFontStrikeOut(true);
    if (run.style & InlineMarkdown::code) {
        format.setFontFamilies(m_code.families());
        format.setFontFixedPitch(true);
    }
    if ((run.style & InlineMarkdown::link) && run.link >= 0) {
        format.setAnchor(true);
        format.setAnchorHref(markdown.links.at(run.link));
        format.setForeground(m_palette.link());
        format.setFontUnderline(true);
        format.setToolTip(markdown.links.at(run.link));
    } else {
        m_styleFormats[run.style] = format;
    }
    return format;
}

QList<QTextLayout::FormatRange> MarkdownBlocks::formats(const InlineMarkdown &markdown, qsizetype from, qsizetype to) const
{
    QList<QTextLayout::FormatRange> ranges;
    auto run = std::lower_bound(markdown.runs.begin(), markdown.runs.end(), from,
                                [](const InlineMarkdown::Run &r, qsizetype at) { return r.start + r.length <= at; });
    for (; run != markdown.runs.end() && run->start < to; ++run) {
        const qsizetype start = std::max(run->start, from);
        const qsizetype end = std::min(run->start + run->length, to);
        if (end > start)
            ranges.append({int(start - from), int(end - start), runFormat(markdown, *run)});
    }
    return ranges;
}


namespace {

// Where the piece that should end near `target` ends: after a space shortly before it, else at the
// grapheme boundary at or before it; never before `least`.
qsizetype pieceCut(const QString &text, qsizetype target, qsizetype least)
{
    if (target >= text.size())
        return text.size();
    for (qsizetype i = target; i > std::max(least, target - 256); --i) {
        if (text[i - 1] == u' ')
            return i;
    }
    const qsizetype windowFrom = std::max(least, target - 64);
    const qsizetype windowTo = std::min(text.size(), target + 64);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text.constData() + windowFrom, windowTo - windowFrom);
    graphemes.setPosition(target - windowFrom);
    qsizetype cut = target;
    if (!graphemes.isAtBoundary()) {
        const qsizetype previous = graphemes.toPreviousBoundary();
        cut = previous > 0 ? windowFrom + previous : target;
    }
    if (cut > least && cut < text.size() && text[cut].isLowSurrogate())
        --cut;
    return std::max(cut, least);
}

} // namespace

void MarkdownBlocks::Reading::add(InlineMarkdown &&part)
{
    markdown.text.append(part.text);
    markdown.runs.insert(markdown.runs.end(), part.runs.begin(), part.runs.end());
    markdown.links.append(part.links);
    markdown.callbacks += part.callbacks;
    cut();
}

void MarkdownBlocks::Reading::cut()
{
    // Piece k ends near k + 1 times the piece length; a cut looks a little past its place for a
    // grapheme's end, so it waits for that much more text unless the text is complete.
    const QString &text = markdown.text;
    if (cuts.empty())
        cuts.push_back(0);
    while (qsizetype(cuts.size()) <= pieces) {
        const qsizetype piece = qsizetype(cuts.size());
        if (piece == pieces) {
            if (!complete)
                return;
            cuts.push_back(text.size());
            return;
        }
        const qsizetype target = piece * inlinePieceCharacters;
        if (!complete && text.size() < target + 64)
            return;
        cuts.push_back(std::min(text.size(), pieceCut(text, target, cuts.back())));
    }
}

MarkdownBlocks::Reading *MarkdownBlocks::kept(quint32 block)
{
    for (Reading &reading : m_kept) {
        if (reading.block == block)
            return &reading;
    }
    return nullptr;
}

MarkdownBlocks::Reading &MarkdownBlocks::keep(quint32 block, InlineMarkdown markdown, bool complete)
{
    std::erase_if(m_kept, [block](const Reading &kept) { return kept.block == block; });
    Reading reading;
    reading.block = block;
    reading.pieces = m_items[m_blocks[block].firstItem].to;
    reading.markdown = std::move(markdown);
    reading.complete = complete;
    reading.cut();
    m_kept.push_front(std::move(reading));
    if (m_kept.size() > keptReadings)
        m_kept.pop_back();
    return m_kept.front();
}

void MarkdownBlocks::refreshPieces(quint32 block, qsizetype fromPiece)
{
    const auto [first, last] = itemsOf(block);
    m_column->refresh(first + fromPiece, last);
}

void MarkdownBlocks::take(QFutureWatcher<InlineMarkdown> *watcher, quint32 block)
{
    if (!m_reading.contains(block))
        return;
    Reading *reading = kept(block);
    const QFuture<InlineMarkdown> future = watcher->future();
    // Finished first: the parts counted after it are then all there are.
    const bool finished = future.isFinished();
    const int available = future.resultCount();
    if (reading && !reading->complete) {
        // A few parts at a time, so that the window answers between them.
        const qsizetype readyBefore = qsizetype(reading->cuts.size()) - 1;
        for (int taken = 0; reading->partsTaken < available && taken < partsAtOnce; ++taken, ++reading->partsTaken)
            reading->add(future.resultAt(reading->partsTaken));
        const bool more = reading->partsTaken < available;
        if (more || !finished) {
            if (more)
                QTimer::singleShot(0, watcher, [this, watcher, block] { take(watcher, block); });
            if (qsizetype(reading->cuts.size()) - 1 > readyBefore)
                refreshPieces(block, readyBefore);
            return;
        }
        reading->complete = true;
        reading->cut();
    } else if (!finished) {
        return;
    }
    // All read: a reading let go meanwhile is read again when it shows.
    m_reading.remove(block);
    watcher->deleteLater();
    refreshPieces(block, 0);
}

const MarkdownBlocks::Reading *MarkdownBlocks::reading(quint32 block, bool now)
{
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
        if (it->block == block && (it->complete || !now)) {
            if (it != m_kept.begin())
                std::rotate(m_kept.begin(), it, it + 1);
            return &m_kept.front();
        }
    }
    if (m_reading.contains(block) && !now)
        return nullptr;
    const Range &range = m_blocks[block];
    const QString source = blockText(range);
    ++m_readings;
    m_charactersRead += source.size();
    if (now || source.size() <= readOnTheSpot) {
        readOnWindow(source);
        return &keep(block, InlineMarkdown::parse(source), true);
    }
    // Read away from the window and handed over in parts as it goes: the first pieces show before
    // the whole block is read.
    m_reading.insert(block);
    keep(block, {}, false);
    auto *watcher = new QFutureWatcher<InlineMarkdown>(m_owner);
    QObject::connect(watcher, &QFutureWatcherBase::resultsReadyAt, m_owner, [this, watcher, block] { take(watcher, block); });
    QObject::connect(watcher, &QFutureWatcherBase::finished, m_owner, [this, watcher, block] { take(watcher, block); });
    watcher->setFuture(m_work.readInParts<InlineMarkdown>(
        [source](QPromise<InlineMarkdown> &promise, const DocumentReading::Stop &stop) {
            InlineMarkdown::parse(source, readingPartCharacters, [&promise, &stop](InlineMarkdown &&part) {
                promise.addResult(std::move(part));
                return stop.piece();
            });
        }));
    return nullptr;
}

void MarkdownBlocks::readOnWindow(const QString &source)
{
    m_longestReadOnWindow = std::max(m_longestReadOnWindow, source.size());
}

TextColumnItem MarkdownBlocks::item(qsizetype index, bool now)
{
    const Item &piece = m_items[size_t(index)];
    const Range &block = m_blocks[size_t(piece.block)];
    TextColumnItem shown;
    const bool first = piece.first;
    const bool last = piece.last;
    shown.spaceBelow = last ? blockSpacing : 0;
    if (block.kind == Kind::codeBlock) {
        shown.text = joinedLines(m_text, piece.from, piece.to, QChar::LineSeparator);
        shown.font = m_code;
        shown.role = QAccessible::Section;
        shown.shaded = true;
        shown.selectable = true;
        shown.paddingSide = codePadding;
        shown.paddingTop = first ? codePadding : 0;
        shown.paddingBottom = last ? codePadding : 0;
        return shown;
    }
    shown.font = block.kind == Kind::heading ? m_headings[block.level - 1] : m_body;
    shown.role = block.kind == Kind::heading    ? QAccessible::Heading
                 : block.kind == Kind::listItem ? QAccessible::ListItem
                                                : QAccessible::Paragraph;
    if (block.kind == Kind::heading && first)
        shown.spaceAbove = block.level <= 2 ? 8 : 4;
    if (block.kind == Kind::listItem) {
        shown.bullet = first;
        shown.indent = listIndent
                       + (first ? 0 : int(std::ceil(QFontMetricsF(m_body).horizontalAdvance(QChar(0x2022)))) + bulletGap);
    }
    shown.selectable = block.kind == Kind::paragraph;
    if (piece.to == 1) {
        const QString source = blockText(block);
        ++m_readings;
        m_charactersRead += source.size();
        readOnWindow(source);
        const InlineMarkdown markdown = InlineMarkdown::parse(source);
        shown.text = markdown.text;
        shown.formats = formats(markdown, 0, markdown.text.size());
        return shown;
    }
    const Reading *read = reading(piece.block, now);
    if (!read || !read->isReady(piece.from)) {
        shown.ready = false;
        return shown;
    }
    // Pieces past the end of a text that came out shorter than its source take no room.
    shown.collapsible = !first;
    const qsizetype from = read->cuts[piece.from];
    const qsizetype to = read->cuts[piece.from + 1];
    shown.text = read->markdown.text.sliced(from, to - from);
    shown.formats = formats(read->markdown, from, to);
    return shown;
}

QString MarkdownDocumentView::shownText(const QString &rawText, bool *cut)
{
    const qint64 limit = AttachmentPreviewWindow::textLimitBytes;
    *cut = false;
    if (rawText.size() <= limit / 3) // at most 3 UTF-8 bytes per UTF-16 unit
        return rawText;
    qint64 bytes = 0;
    for (qsizetype i = 0; i < rawText.size(); ++i) {
        const char16_t c = rawText.at(i).unicode();
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : QChar::isHighSurrogate(c) ? 4 : QChar::isLowSurrogate(c) ? 0 : 3;
        if (bytes > limit) {
            *cut = true;
            return rawText.first(QChar::isLowSurrogate(c) ? i - 1 : i);
        }
    }
    return rawText;
}

MarkdownDocumentView::MarkdownDocumentView(const QString &title, const QString &rawText, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
{
    setObjectName(QStringLiteral("MarkdownDocumentView"));
    bool cut = false;
    m_column = new TextColumn(this);
    m_blocks = std::make_unique<MarkdownBlocks>(shownText(rawText, &cut), this, m_column);
    m_blocks->setStyle(font(), palette());

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    auto *titleLabel = new QLabel(this);
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setFont(textStyleFont(TextStyle::Headline));
    titleLabel->setText(titleLabel->fontMetrics().elidedText(title, Qt::ElideRight, 460));
    titleLabel->setToolTip(title);
    titleLabel->setAccessibleName(title);
    header->addWidget(titleLabel, 1);
    auto *close = new QPushButton(QStringLiteral("Cerrar"), this);
    close->setAccessibleName(QStringLiteral("Cerrar"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &MarkdownDocumentView::closeRequested);
    header->addWidget(close);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);

    m_column->setObjectName(QStringLiteral("MarkdownDocumentContent"));
    m_column->setAccessibleName(title);
    connect(m_column, &TextColumn::linkActivated, this, [](const QString &href) { openLink(QUrl(href)); });
    m_blocks->attach();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(divider);
    if (cut)
        layout->addWidget(AttachmentPreviewWindow::makeTextLimitNotice(this));
    layout->addWidget(m_column, 1);
    setMinimumSize(minimumSizeHint());
}

MarkdownDocumentView::~MarkdownDocumentView()
{
    // The column lets go of its source before the source goes.
    delete m_column;
}

QList<MarkdownDocumentView::Block> MarkdownDocumentView::parseBlocks(const QString &rawText)
{
    QList<Block> blocks;
    MarkdownBlocks::scan(rawText, [&](const MarkdownBlocks::Range &range) {
        QString text = range.verbatim ? rawText
                                      : joinedLines(rawText, range.from, range.to,
                                                    range.kind == Kind::codeBlock ? QChar(u'\n') : QChar(u' '));
        blocks.append({range.kind, range.level, std::move(text)});
    });
    return blocks;
}

std::optional<MarkdownDocumentView::Heading> MarkdownDocumentView::parseHeading(const QString &trimmedLine)
{
    const std::optional<HeadingRange> heading = headingIn(trimmedLine, 0, trimmedLine.size());
    if (!heading)
        return std::nullopt;
    return Heading{heading->level, trimmedLine.sliced(heading->from, heading->to - heading->from)};
}

bool MarkdownDocumentView::isOpenableLink(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1StringView("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1StringView("http") || scheme == QLatin1StringView("https")) && !url.host().isEmpty();
}

bool MarkdownDocumentView::openLink(const QUrl &url)
{
    if (!isOpenableLink(url))
        return false;
    return QDesktopServices::openUrl(url);
}

qsizetype MarkdownDocumentView::blockCount() const
{
    return qsizetype(m_blocks->blocks().size());
}

std::pair<qsizetype, qsizetype> MarkdownDocumentView::itemsOfBlock(qsizetype block) const
{
    return m_blocks->itemsOf(block);
}

TextColumnItem MarkdownDocumentView::shownItem(qsizetype item) const
{
    return m_blocks->item(item, true);
}

bool MarkdownDocumentView::isReading() const
{
    return m_blocks->isReading();
}

qsizetype MarkdownDocumentView::inlineReadings() const
{
    return m_blocks->readings();
}

qint64 MarkdownDocumentView::inlineCharactersRead() const
{
    return m_blocks->charactersRead();
}

qsizetype MarkdownDocumentView::longestReadOnWindow() const
{
    return m_blocks->longestReadOnWindow();
}

QString MarkdownDocumentView::plainText() const
{
    QStringList lines;
    for (qsizetype block = 0; block < blockCount(); ++block) {
        const auto [first, last] = itemsOfBlock(block);
        QString text;
        for (qsizetype item = first; item <= last; ++item) {
            if (item > first)
                text += m_blocks->separatorBefore(item);
            text += m_blocks->item(item, true).text;
        }
        lines.append(text.replace(QChar::LineSeparator, u'\n'));
    }
    return lines.join(u'\n');
}

void MarkdownDocumentView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (m_blocks && (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)) {
        m_blocks->setStyle(font(), palette());
        m_column->refreshAll();
    }
}
