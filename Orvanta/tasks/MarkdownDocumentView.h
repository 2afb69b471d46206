#pragma once

#include <QBasicTimer>
#include <QList>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>

#include <optional>

class QTextBrowser;
class QTextList;
class QUrl;

// A document that never loads anything it names: no remote or local images, no style sheets.
// Markdown from a server file is laid out with it, so a document can't make the app read a local
// file or reach a host. The viewer also puts no image in it: Qt's image handler reads a file
// itself when the document gives it nothing.
class MarkdownTextDocument : public QTextDocument
{
    Q_OBJECT

public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};

// Shows a Markdown text document: a header with its title and "Cerrar", and the document below,
// block by block. The page structure (headings, list items, code blocks, paragraphs) comes from
// the small line parser here; only the text inside a heading, list item or paragraph goes through
// Qt's Markdown reader, for emphasis, strong text, inline code and links. A link opens in the
// browser only when it is http, https or mailto. Emits closeRequested() on "Cerrar" (and Escape
// when shown in a sheet, which closes it).
//
// The first screenful is built at once and the rest in short slices while the window answers. A
// block too long for one go (a paragraph of a whole log, a long code block) goes in as pieces,
// each a paragraph of its own, so the work follows the document's length whatever its shape; an
// inline span that crosses a cut between pieces shows as plain text.
class MarkdownDocumentView : public QWidget
{
    Q_OBJECT

public:
    struct Block
    {
        enum class Kind { heading, listItem, codeBlock, paragraph };
        Kind kind = Kind::paragraph;
        int level = 0;  // 1 to 6 for a heading
        QString text;   // the Markdown source of the block; a code block's text verbatim

        bool operator==(const Block &) const = default;
    };

    struct Heading
    {
        int level = 0;
        QString text;
        bool operator==(const Heading &) const = default;
    };

    MarkdownDocumentView(const QString &title, const QString &rawText, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QTextBrowser *browser() const { return m_browser; }

    // The blocks of a document in order; never empty.
    static QList<Block> parseBlocks(const QString &rawText);
    // A heading line (already trimmed of spaces and tabs): "#" to "######", one space, the text.
    static std::optional<Heading> parseHeading(const QString &trimmedLine);
    // The part of `rawText` shown: all of it, or its first text preview's limit of UTF-8 bytes
    // (`cut` tells which).
    static QString shownText(const QString &rawText, bool *cut);
    // Whether every block is in the document yet; rendered() tells when it is.
    bool isRendered() const { return m_next >= m_blocks.size(); }
    // Whether a link of a document may open: http, https and mailto only.
    static bool isOpenableLink(const QUrl &url);
    // Opens `url` in the desktop's browser or mail program when isOpenableLink() allows it.
    static bool openLink(const QUrl &url);

    QSize sizeHint() const override { return {620, 560}; }
    QSize minimumSizeHint() const override { return {480, 400}; }

signals:
    void closeRequested();
    void rendered();

protected:
    void changeEvent(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void render();
    // Adds blocks until `budget` characters of them are in or, with a negative budget, until
    // `milliseconds` have passed or as many characters as the last slice's pace allows are in;
    // ends with the document's edit so it is laid out once.
    void renderSlice(qsizetype budget, int milliseconds);
    // Adds the next piece of the next block: all of it, or as much as the reader and the layout
    // take at once. Returns how many characters of the block it took (at least one).
    qsizetype renderPiece();
    void renderBlock(const Block &block, QStringView text, bool first, bool last);
    // `continued`: a later piece of a block, not the start of a line.
    void insertInline(QStringView markdown, bool continued);

    QString m_title;
    QList<Block> m_blocks;
    QTextBrowser *m_browser = nullptr;
    MarkdownTextDocument *m_document = nullptr;
    QTextDocument m_inline; // parses one block's inline Markdown
    QTextBlockFormat m_plainParagraph; // what the reader gives a paragraph of plain text
    QTextCursor m_cursor;
    QTextList *m_list = nullptr; // the list the last list item went to
    bool m_firstBlock = true;
    qsizetype m_next = 0; // the next block to add
    qsizetype m_offset = 0; // how much of it is in
    bool m_codeFrames = true;
    qsizetype m_sliceCharacters = 0; // what a timed slice takes at most, from the last one's pace
    QBasicTimer m_slices;
};
