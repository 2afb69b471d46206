#include "tasks/MarkdownDocumentView.h"

#include "ui/Theme.h"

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
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int blockSpacing = 10;
constexpr int pageMargin = 20;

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

MarkdownDocumentView::MarkdownDocumentView(const QString &title, const QString &rawText, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_rawText(rawText)
{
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

void MarkdownDocumentView::insertInline(QTextCursor &cursor, const QString &markdown) const
{
    MarkdownTextDocument inline_;
    inline_.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    cursor.insertFragment(QTextDocumentFragment(&inline_));
}

void MarkdownDocumentView::render()
{
    m_document->clear();
    m_document->setDefaultFont(font());
    QTextCursor cursor(m_document);
    bool first = true;
    const auto newBlock = [&](const QTextBlockFormat &format) {
        if (first) {
            cursor.setBlockFormat(format);
            first = false;
        } else {
            cursor.insertBlock(format, QTextCharFormat());
        }
    };

    for (const Block &block : parseBlocks(m_rawText)) {
        QTextBlockFormat format;
        format.setBottomMargin(blockSpacing);
        switch (block.kind) {
        case Block::Kind::heading: {
            format.setHeadingLevel(block.level);
            format.setTopMargin(block.level <= 2 ? 8 : 4);
            newBlock(format);
            const int start = cursor.position();
            insertInline(cursor, block.text);
            QTextCursor range(m_document);
            range.setPosition(start);
            range.setPosition(cursor.position(), QTextCursor::KeepAnchor);
            QTextCharFormat heading;
            const QFont font = textStyleFont(headingStyle(block.level), this->font());
            heading.setFontPointSize(font.pointSizeF() > 0 ? font.pointSizeF() : this->font().pointSizeF());
            heading.setFontWeight(QFont::Bold);
            range.mergeCharFormat(heading);
            break;
        }
        case Block::Kind::listItem: {
            newBlock(format);
            QTextListFormat list;
            list.setStyle(QTextListFormat::ListDisc);
            list.setIndent(1);
            cursor.createList(list);
            insertInline(cursor, block.text);
            break;
        }
        case Block::Kind::codeBlock: {
            newBlock(format);
            QTextFrameFormat frame;
            frame.setBackground(subtleFill(palette()));
            frame.setPadding(10);
            frame.setBorder(0);
            frame.setBottomMargin(blockSpacing);
            frame.setWidth(QTextLength(QTextLength::PercentageLength, 100));
            cursor.insertFrame(frame);
            QTextCharFormat mono;
            QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            fixed.setPointSizeF(font().pointSizeF());
            mono.setFont(fixed);
            cursor.insertText(block.text, mono);
            // Past the frame: the empty block Qt puts after it takes the next block.
            cursor.movePosition(QTextCursor::End);
            first = true;
            break;
        }
        case Block::Kind::paragraph:
            newBlock(format);
            insertInline(cursor, block.text);
            break;
        }
    }
}
