#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

class MarkdownBlocks;
class TextColumn;
struct TextColumnItem;
class QUrl;

// Shows a Markdown text document: a header with its title and "Cerrar", and the document below,
// block by block. The page structure (headings, list items, code blocks, paragraphs) comes from
// the small line parser here; the text inside a heading, list item or paragraph is read as inline
// Markdown for emphasis, strong text, inline code and links, and nothing it names is ever loaded.
// A link opens in the browser only when it is http, https or mailto. Emits closeRequested() on
// "Cerrar" (and Escape when shown in a sheet, which closes it).
//
// The blocks sit in a text column that lays out only those near its view, so the work of showing
// a document follows the size of the window (a long document is split into blocks away from the
// window), and a block's inline Markdown is read whole, in time proportional to its length, when
// it first comes near the view: a block of more than a thousand characters shows as several
// pieces of the one reading (one of more than a few thousand is read away from the window
// meanwhile), so the pieces show exactly what the whole block would. The reading away from the
// window runs on the documents' own threads and stops when the view goes.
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
    ~MarkdownDocumentView() override;

    QString title() const { return m_title; }
    TextColumn *content() const { return m_column; }

    // The blocks of a document in order; never empty. Lines end at CR LF, LF or CR alone.
    static QList<Block> parseBlocks(const QString &rawText);
    // A heading line (already trimmed of spaces and tabs): "#" to "######", one space, the text.
    static std::optional<Heading> parseHeading(const QString &trimmedLine);
    // The part of `rawText` shown: all of it, or its first text preview's limit of UTF-8 bytes
    // (`cut` tells which).
    static QString shownText(const QString &rawText, bool *cut);
    // Whether a link of a document may open: http, https and mailto only.
    static bool isOpenableLink(const QUrl &url);
    // Opens `url` in the desktop's browser or mail program when isOpenableLink() allows it.
    static bool openLink(const QUrl &url);

    // The shown document's blocks, and the column's items that show each (a long block is several).
    qsizetype blockCount() const;
    std::pair<qsizetype, qsizetype> itemsOfBlock(qsizetype block) const;
    // What the column draws for an item.
    TextColumnItem shownItem(qsizetype item) const;
    // Whether a long document's blocks or a long block's inline Markdown are still being read away
    // from the window.
    bool isReading() const;
    // Inline readings done so far and the characters they took.
    qsizetype inlineReadings() const;
    qint64 inlineCharactersRead() const;
    // The longest block whose inline Markdown was read on the GUI thread.
    qsizetype longestReadOnWindow() const;
    // The text shown, a line per block (pieces of a block joined as one).
    QString plainText() const;

    QSize sizeHint() const override { return {620, 560}; }
    QSize minimumSizeHint() const override { return {480, 400}; }

signals:
    void closeRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    QString m_title;
    std::unique_ptr<MarkdownBlocks> m_blocks;
    TextColumn *m_column = nullptr;
};
