#include "tasks/MarkdownDocumentView.h"

#include "tasks/AttachmentPreviewWindow.h"
#include "tasks/SlicePace.h"
#include "ui/Theme.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDesktopServices>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTimerEvent>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr int blockSpacing = 10;
constexpr int pageMargin = 20;
// Built before the view first shows: more than a screenful of text.
constexpr qsizetype firstSliceCharacters = 32 * 1024;
// The rest is built in slices this long, between which the window answers.
constexpr int sliceMilliseconds = 12;
// A block longer than this goes in as pieces, each a paragraph of the document of its own: the
// reader's work grows with the square of what it is given, and Qt lays a paragraph out whole.
constexpr qsizetype pieceCharacters = 4096;
// Code sits in a shaded frame while a document has few and small code blocks. Qt finds a frame by
// walking its siblings and lays each frame out whole, so beyond these every code line is shaded
// instead.
constexpr qsizetype framedCodeBlocks = 200;
constexpr qsizetype framedCodeCharacters = 16 * 1024;

const QTextDocument::MarkdownFeatures inlineFeatures(QTextDocument::MarkdownDialectGitHub
                                                     | QTextDocument::MarkdownNoHTML);

// Whether the reader could make of `text` anything but the text itself, trimmed: inline syntax,
// an autolink, an entity, or something that starts a block at the beginning of a line.
bool needsReader(QStringView text)
{
    qsizetype start = 0;
    int indent = 0;
    while (start < text.size() && (text[start] == u' ' || text[start] == u'\t')) {
        indent += text[start] == u'\t' ? 4 : 1;
        ++start;
    }
    if (indent >= 4)
        return true;
    if (start < text.size()) {
        const QChar first = text[start];
        if (first.isDigit() || QStringView(u"#>-+*=_`~|<[").contains(first))
            return true;
    }
    for (const QChar c : text) {
        if (c.unicode() < 0x20 ? c != u'\t' : QStringView(u"\\`*_~[]!<>&|@").contains(c))
            return true;
    }
    return text.contains(u"://") || text.contains(u"www.", Qt::CaseInsensitive);
}

QStringView trimmedTabsAndSpaces(QStringView text)
{
    while (!text.isEmpty() && (text.front() == u' ' || text.front() == u'\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\t'))
        text.chop(1);
    return text;
}

// An image's place: its description in the surrounding style, nothing to load.
QTextCharFormat withoutImage(QTextCharFormat format)
{
    for (const int property : {int(QTextFormat::ObjectType), int(QTextFormat::ImageName), int(QTextFormat::ImageTitle),
                               int(QTextFormat::ImageAltText), int(QTextFormat::ImageWidth),
                               int(QTextFormat::ImageHeight), int(QTextFormat::ImageQuality)})
        format.clearProperty(property);
    return format;
}

QString imageText(const QTextFragment &fragment)
{
    return fragment.charFormat().stringProperty(QTextFormat::ImageAltText).repeated(fragment.length());
}

// Replaces every image of `document` by its description.
void dropImages(QTextDocument &document)
{
    struct Image
    {
        int position;
        int length;
        QString text;
        QTextCharFormat format;
    };
    QList<Image> images;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().isImageFormat())
                images.append({fragment.position(), fragment.length(), imageText(fragment),
                               withoutImage(fragment.charFormat())});
        }
    }
    QTextCursor cursor(&document);
    for (auto image = images.crbegin(); image != images.crend(); ++image) {
        cursor.setPosition(image->position);
        cursor.setPosition(image->position + image->length, QTextCursor::KeepAnchor);
        cursor.insertText(image->text, image->format);
    }
}

bool isSpaceOrTab(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Spaces and tabs off both ends; line breaks (a carriage return too) stay.
QString trimSpaces(const QString &line)
{
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && isSpaceOrTab(line.at(start)))
        ++start;
    while (end > start && isSpaceOrTab(line.at(end - 1)))
        --end;
    return line.mid(start, end - start);
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Where a piece of a block's text that starts at `start` ends, and where the next one starts.
struct Piece
{
    qsizetype end;
    qsizetype next;
};

Piece hardCut(QStringView text, qsizetype at)
{
    const qsizetype cut = text[at].isLowSurrogate() ? at - 1 : at;
    return {cut, cut};
}

// The last run of spaces in the second half of the allowed length separates the piece from the
// next, so a word never splits; where there is none the cut falls anywhere but inside a surrogate
// pair.
Piece inlinePiece(QStringView text, qsizetype start)
{
    if (text.size() - start <= pieceCharacters)
        return {text.size(), text.size()};
    const qsizetype limit = start + pieceCharacters;
    for (qsizetype i = limit; i > start + pieceCharacters / 2; --i) {
        if (!isBlank(text[i]))
            continue;
        qsizetype end = i;
        while (end > start && isBlank(text[end - 1]))
            --end;
        qsizetype next = i;
        while (next < text.size() && isBlank(text[next]))
            ++next;
        return {end, next};
    }
    return hardCut(text, limit);
}

// Code is cut after its last whole line that fits, else anywhere but inside a surrogate pair.
Piece codePiece(QStringView text, qsizetype start)
{
    if (text.size() - start <= pieceCharacters)
        return {text.size(), text.size()};
    const qsizetype newline = text.sliced(start, pieceCharacters).lastIndexOf(u'\n');
    if (newline > 0)
        return {start + newline, start + newline + 1};
    return hardCut(text, start + pieceCharacters);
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

} // namespace

QVariant MarkdownTextDocument::loadResource(int, const QUrl &)
{
    return {};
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
    bool cut = false;
    m_blocks = parseBlocks(shownText(rawText, &cut));
    qsizetype codeBlocks = 0;
    bool smallCode = true;
    for (const Block &block : std::as_const(m_blocks)) {
        if (block.kind == Block::Kind::codeBlock) {
            ++codeBlocks;
            smallCode = smallCode && block.text.size() <= framedCodeCharacters;
        }
    }
    m_codeFrames = smallCode && codeBlocks <= framedCodeBlocks;
    m_inline.setUndoRedoEnabled(false);
    m_inline.setMarkdown(QStringLiteral("x"), inlineFeatures);
    m_plainParagraph = m_inline.begin().blockFormat();

    setObjectName(QStringLiteral("MarkdownDocumentView"));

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

    m_document = new MarkdownTextDocument(this);
    m_document->setDocumentMargin(pageMargin);
    m_document->setUndoRedoEnabled(false);
    m_browser = new QTextBrowser(this);
    m_browser->setObjectName(QStringLiteral("MarkdownDocumentContent"));
    m_browser->setAccessibleName(title);
    m_browser->setFrameShape(QFrame::NoFrame);
    m_browser->setOpenLinks(false);
    m_browser->setOpenExternalLinks(false);
    m_browser->setDocument(m_document);
    m_browser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(m_browser, &QTextBrowser::anchorClicked, this, [](const QUrl &url) { openLink(url); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(divider);
    if (cut)
        layout->addWidget(AttachmentPreviewWindow::makeTextLimitNotice(this));
    layout->addWidget(m_browser, 1);
    setMinimumSize(minimumSizeHint());
    render();
}

QList<MarkdownDocumentView::Block> MarkdownDocumentView::parseBlocks(const QString &rawText)
{
    QList<Block> blocks;
    QStringList paragraph;
    std::optional<QStringList> code; // present inside a fence
    const auto flushParagraph = [&] {
        if (paragraph.isEmpty())
            return;
        blocks.append({Block::Kind::paragraph, 0, paragraph.join(u' ')});
        paragraph.clear();
    };

    const QStringList lines = rawText.split(u'\n');
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1StringView("```"))) {
            if (code) {
                blocks.append({Block::Kind::codeBlock, 0, code->join(u'\n')});
                code.reset();
            } else {
                flushParagraph();
                code.emplace();
            }
            continue;
        }
        if (code) {
            code->append(line);
            continue;
        }
        const QString trimmed = trimSpaces(line);
        if (trimmed.isEmpty()) {
            flushParagraph();
        } else if (const std::optional<Heading> heading = parseHeading(trimmed)) {
            flushParagraph();
            blocks.append({Block::Kind::heading, heading->level, heading->text});
        } else if (trimmed.startsWith(QLatin1StringView("- ")) || trimmed.startsWith(QLatin1StringView("* "))) {
            flushParagraph();
            blocks.append({Block::Kind::listItem, 0, trimmed.mid(2)});
        } else {
            paragraph.append(line);
        }
    }
    flushParagraph();
    if (code && !code->isEmpty())
        blocks.append({Block::Kind::codeBlock, 0, code->join(u'\n')});
    if (blocks.isEmpty())
        blocks.append({Block::Kind::paragraph, 0, rawText});
    return blocks;
}

std::optional<MarkdownDocumentView::Heading> MarkdownDocumentView::parseHeading(const QString &trimmedLine)
{
    qsizetype level = 0;
    while (level < trimmedLine.size() && trimmedLine.at(level) == u'#')
        ++level;
    if (level < 1 || level > 6 || level >= trimmedLine.size() || trimmedLine.at(level) != u' ')
        return std::nullopt;
    return Heading{int(level), trimSpaces(trimmedLine.mid(level + 1))};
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

void MarkdownDocumentView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        render();
}

void MarkdownDocumentView::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_slices.timerId())
        renderSlice(-1, sliceMilliseconds);
    else
        QWidget::timerEvent(event);
}

void MarkdownDocumentView::insertInline(QStringView markdown, bool continued)
{
    if (!needsReader(markdown)) {
        m_cursor.insertText(trimmedTabsAndSpaces(markdown).toString(), QTextCharFormat());
        return;
    }
    if (continued) {
        // A later piece of a paragraph starts in the middle of a line, not where a list, heading
        // or definition could begin: a word and a space put it there and then go again.
        m_inline.setMarkdown(u"x "_s.append(markdown), inlineFeatures);
        QTextCursor lead(&m_inline);
        lead.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, 2);
        if (lead.selectedText() == u"x "_s)
            lead.removeSelectedText();
    } else {
        m_inline.setMarkdown(markdown.toString(), inlineFeatures);
    }
    const QTextBlock only = m_inline.begin();
    if (m_inline.blockCount() == 1 && !only.textList() && m_inline.rootFrame()->childFrames().isEmpty()
        && only.blockFormat() == m_plainParagraph) {
        for (auto it = only.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat())
                m_cursor.insertText(imageText(fragment), withoutImage(format));
            else
                m_cursor.insertText(fragment.text(), format);
        }
        return;
    }
    // Blocks inside the text (a nested list, a quote, a rule): kept as the reader made them.
    dropImages(m_inline);
    m_cursor.insertFragment(QTextDocumentFragment(&m_inline));
}

void MarkdownDocumentView::render()
{
    m_slices.stop();
    m_document->clear();
    m_document->setDefaultFont(font());
    m_cursor = QTextCursor(m_document);
    m_list = nullptr;
    m_firstBlock = true;
    m_next = 0;
    m_offset = 0;
    renderSlice(firstSliceCharacters, 0);
}

void MarkdownDocumentView::renderSlice(qsizetype budget, int milliseconds)
{
    QElapsedTimer took;
    took.start();
    const QDeadlineTimer deadline(milliseconds);
    m_cursor.beginEditBlock();
    qsizetype characters = 0;
    while (m_next < m_blocks.size()) {
        characters += renderPiece();
        if (budget >= 0 ? characters >= budget : deadline.hasExpired() || characters >= m_sliceCharacters)
            break;
    }
    // Most of the work comes here, where Qt lays out what went in: the next slice takes as much
    // as this one's pace fits in its time.
    m_cursor.endEditBlock();
    m_sliceCharacters = nextSliceCharacters(characters, took, sliceMilliseconds, pieceCharacters, firstSliceCharacters);
    if (!isRendered()) {
        if (!m_slices.isActive())
            m_slices.start(0, this);
        return;
    }
    m_slices.stop();
    emit rendered();
}

qsizetype MarkdownDocumentView::renderPiece()
{
    const Block &block = m_blocks.at(m_next);
    const qsizetype start = m_offset;
    const bool framed = block.kind == Block::Kind::codeBlock && m_codeFrames;
    const Piece piece = framed ? Piece{block.text.size(), block.text.size()}
                        : block.kind == Block::Kind::codeBlock ? codePiece(block.text, start)
                                                               : inlinePiece(block.text, start);
    const bool last = piece.next >= block.text.size();
    renderBlock(block, QStringView(block.text).sliced(start, piece.end - start), start == 0, last);
    if (last) {
        ++m_next;
        m_offset = 0;
    } else {
        m_offset = piece.next;
    }
    return std::max<qsizetype>(1, piece.next - start);
}

void MarkdownDocumentView::renderBlock(const Block &block, QStringView text, bool first, bool last)
{
    const auto newBlock = [&](const QTextBlockFormat &format) {
        if (m_firstBlock) {
            m_cursor.setBlockFormat(format);
            m_firstBlock = false;
        } else {
            m_cursor.insertBlock(format, QTextCharFormat());
        }
    };
    QTextList *previousList = std::exchange(m_list, nullptr);

    QTextBlockFormat format;
    // The pieces of a long block follow each other as one.
    format.setBottomMargin(last ? blockSpacing : 0);
    switch (block.kind) {
    case Block::Kind::heading: {
        format.setHeadingLevel(block.level);
        if (first)
            format.setTopMargin(block.level <= 2 ? 8 : 4);
        newBlock(format);
        const int start = m_cursor.position();
        insertInline(text, !first);
        QTextCursor range(m_document);
        range.setPosition(start);
        range.setPosition(m_cursor.position(), QTextCursor::KeepAnchor);
        QTextCharFormat heading;
        const QFont font = textStyleFont(headingStyle(block.level), this->font());
        heading.setFontPointSize(font.pointSizeF() > 0 ? font.pointSizeF() : this->font().pointSizeF());
        heading.setFontWeight(QFont::Bold);
        range.mergeCharFormat(heading);
        break;
    }
    case Block::Kind::listItem: {
        if (!first) {
            // Under the item's text, outside the list so no bullet comes with it.
            format.setIndent(1);
            newBlock(format);
            m_list = previousList;
            insertInline(text, true);
            break;
        }
        newBlock(format);
        // Consecutive items share one list.
        if (previousList) {
            previousList->add(m_cursor.block());
            m_list = previousList;
        } else {
            QTextListFormat list;
            list.setStyle(QTextListFormat::ListDisc);
            list.setIndent(1);
            m_list = m_cursor.createList(list);
        }
        insertInline(text, false);
        break;
    }
    case Block::Kind::codeBlock: {
        QTextCharFormat mono;
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        fixed.setPointSizeF(font().pointSizeF());
        mono.setFont(fixed);
        if (!m_codeFrames) {
            format.setBackground(subtleFill(palette()));
            format.setBottomMargin(0);
            newBlock(format);
            m_cursor.insertText(text.toString(), mono);
            if (last) {
                QTextBlockFormat end;
                end.setBottomMargin(blockSpacing);
                m_cursor.mergeBlockFormat(end);
            }
            break;
        }
        newBlock(format);
        QTextFrameFormat frame;
        frame.setBackground(subtleFill(palette()));
        frame.setPadding(10);
        frame.setBorder(0);
        frame.setBottomMargin(blockSpacing);
        frame.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        m_cursor.insertFrame(frame);
        m_cursor.insertText(text.toString(), mono);
        // Past the frame: the empty block Qt puts after it takes the next block.
        m_cursor.movePosition(QTextCursor::End);
        m_firstBlock = true;
        break;
    }
    case Block::Kind::paragraph:
        newBlock(format);
        insertInline(text, !first);
        break;
    }
}
