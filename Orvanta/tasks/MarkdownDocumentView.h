#pragma once

#include <QList>
#include <QString>
#include <QTextDocument>
#include <QWidget>

#include <optional>

class QTextBrowser;
class QTextCursor;
class QUrl;

// A document that never loads anything it names: no remote or local images, no style sheets.
// Markdown and HTML from a server file are laid out with it, so a document can't make the app
// read a local file or reach a host.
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
    // Whether a link of a document may open: http, https and mailto only.
    static bool isOpenableLink(const QUrl &url);
    // Opens `url` in the desktop's browser or mail program when isOpenableLink() allows it.
    static bool openLink(const QUrl &url);

    QSize sizeHint() const override { return {620, 560}; }
    QSize minimumSizeHint() const override { return {480, 400}; }

signals:
    void closeRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void render();
    void insertInline(QTextCursor &cursor, const QString &markdown) const;

    QString m_title;
    QString m_rawText;
    QTextBrowser *m_browser = nullptr;
    MarkdownTextDocument *m_document = nullptr;
};
