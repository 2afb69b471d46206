// The Markdown viewer: its line parser as a table of cases, links that open only in the browser
// for http, https and mailto, and documents whose images and resources are never loaded.
#include "tasks/MarkdownDocumentView.h"
#include "support/RecordingServer.h"
#include "support/Waiting.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextBlock>
#include <QTextFragment>

using namespace Qt::StringLiterals;
using Block = MarkdownDocumentView::Block;
using Kind = MarkdownDocumentView::Block::Kind;

namespace {

// One line per block: "h2 Text", "li Text", "code Text", "p Text".
QStringList describe(const QList<Block> &blocks)
{
    QStringList lines;
    for (const Block &block : blocks) {
        switch (block.kind) {
        case Kind::heading: lines << u"h%1 %2"_s.arg(block.level).arg(block.text); break;
        case Kind::listItem: lines << u"li "_s + block.text; break;
        case Kind::codeBlock: lines << u"code "_s + block.text; break;
        case Kind::paragraph: lines << u"p "_s + block.text; break;
        }
    }
    return lines;
}

// Collects the URLs handed to the desktop.
class OpenedURLs : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls << url; }
};

} // namespace

class tst_MarkdownDocumentView : public QObject
{
    Q_OBJECT

private slots:
    void parseBlocks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("blocks");

        QTest::newRow("empty text") << u""_s << QStringList{u"p "_s};
        QTest::newRow("blank lines only: the whole text") << u"  \n\t\n"_s << QStringList{u"p   \n\t\n"_s};
        for (int level = 1; level <= 6; ++level)
            QTest::addRow("heading %d", level) << QString(level, u'#') + u" Título"_s
                                               << QStringList{u"h%1 Título"_s.arg(level)};
        QTest::newRow("seven hashes") << u"####### Siete"_s << QStringList{u"p ####### Siete"_s};
        QTest::newRow("hash and text") << u"#Título"_s << QStringList{u"p #Título"_s};
        QTest::newRow("hashes only") << u"###"_s << QStringList{u"p ###"_s};
        QTest::newRow("tab after hashes") << u"##\tTítulo"_s << QStringList{u"p ##\tTítulo"_s};
        QTest::newRow("indented heading") << u"   ## Dos"_s << QStringList{u"h2 Dos"_s};
        QTest::newRow("heading text trimmed") << u"###    Palabra   "_s << QStringList{u"h3 Palabra"_s};
        QTest::newRow("list items") << u"- uno\n* dos"_s << QStringList{u"li uno"_s, u"li dos"_s};
        QTest::newRow("list text not trimmed again") << u"-   uno"_s << QStringList{u"li   uno"_s};
        QTest::newRow("not list items") << u"-uno\n+ dos\n1. tres"_s << QStringList{u"p -uno + dos 1. tres"_s};
        QTest::newRow("paragraph lines joined untrimmed") << u" a \nb\n c"_s << QStringList{u"p  a  b  c"_s};
        QTest::newRow("blank line splits") << u"a\n \t\nb"_s << QStringList{u"p a"_s, u"p b"_s};
        QTest::newRow("heading ends a paragraph") << u"a\n# T\nb"_s << QStringList{u"p a"_s, u"h1 T"_s, u"p b"_s};
        QTest::newRow("fence with language") << u"```swift\n  let x = 1\n\n# no\n```"_s
                                             << QStringList{u"code   let x = 1\n\n# no"_s};
        QTest::newRow("fence after fence") << u"```\n```"_s << QStringList{u"code "_s};
        QTest::newRow("unclosed fence with lines") << u"a\n```\nx\ny"_s << QStringList{u"p a"_s, u"code x\ny"_s};
        QTest::newRow("unclosed empty fence alone") << u"```"_s << QStringList{u"p ```"_s};
        QTest::newRow("unclosed empty fence after text") << u"a\n```"_s << QStringList{u"p a"_s};
        QTest::newRow("indented fence is text") << u"  ```\nb"_s << QStringList{u"p   ``` b"_s};
        QTest::newRow("indented fence inside a fence") << u"```\n  ```\n```"_s << QStringList{u"code   ```"_s};
        QTest::newRow("fence ends a paragraph") << u"a\n```\nb\n```\nc"_s << QStringList{u"p a"_s, u"code b"_s, u"p c"_s};
        QTest::newRow("CR kept in lines") << u"# T\r\n\r\nx\r\n"_s
                                          << QStringList{u"h1 T\r"_s, u"p \r x\r"_s};
        QTest::newRow("CR fence") << u"```\r\nx\r\n```\r"_s << QStringList{u"code x\r"_s};
        QTest::newRow("inline markdown kept for rendering") << u"**a** `b` [c](https://e.example)"_s
                                                            << QStringList{u"p **a** `b` [c](https://e.example)"_s};
        QTest::newRow("no-break space trimmed") << u"\u00a0# T\u00a0"_s << QStringList{u"h1 T"_s};
    }

    void parseBlocks()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, blocks);
        QCOMPARE(describe(MarkdownDocumentView::parseBlocks(text)), blocks);
    }

    void links_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("opens");

        QTest::newRow("https") << QUrl(u"https://example.org/a?b=c"_s) << true;
        QTest::newRow("http") << QUrl(u"http://example.org"_s) << true;
        QTest::newRow("mailto") << QUrl(u"mailto:soporte@example.org"_s) << true;
        QTest::newRow("upper-case scheme") << QUrl(u"HTTPS://example.org"_s) << true;
        QTest::newRow("file") << QUrl(u"file:///etc/passwd"_s) << false;
        QTest::newRow("relative path") << QUrl(u"informe.pdf"_s) << false;
        QTest::newRow("javascript") << QUrl(u"javascript:alert(1)"_s) << false;
        QTest::newRow("ftp") << QUrl(u"ftp://example.org/x"_s) << false;
        QTest::newRow("app scheme") << QUrl(u"orvanta://issue/5"_s) << false;
        QTest::newRow("data") << QUrl(u"data:text/html,hola"_s) << false;
        QTest::newRow("http without host") << QUrl(u"http:///etc/passwd"_s) << false;
    }

    // A click on a link of the document reaches the desktop only for the allowed schemes.
    void links()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, opens);
        OpenedURLs opened;
        const QString scheme = url.scheme().isEmpty() ? u"file"_s : url.scheme().toLower();
        QDesktopServices::setUrlHandler(scheme, &opened, "open");
        MarkdownDocumentView view(u"Doc"_s, u"[enlace](%1)"_s.arg(url.toString()));
        emit view.browser()->anchorClicked(url);
        QDesktopServices::unsetUrlHandler(scheme);
        QCOMPARE(MarkdownDocumentView::isOpenableLink(url), opens);
        QCOMPARE(opened.urls, opens ? QList<QUrl>{url} : QList<QUrl>{});
    }

    // Images and style sheets named by a document, remote or local, in Markdown or raw HTML, are
    // never fetched or read; links become anchors but nothing navigates.
    void loadsNothing()
    {
        RecordingServer server;
        QVERIFY(server.isListening());
        QTemporaryDir dir;
        const QString local = dir.filePath(u"secreto.png"_s);
        QImage pixel(4, 4, QImage::Format_RGB32);
        pixel.fill(Qt::red);
        QVERIFY(pixel.save(local));

        const QString remote = server.url(u"/img.png"_s).toString();
        const QString text = u"# Informe\n\n![remota](%1) ![local](%2)\n\n<img src=\"%3\">\n\n"
                             "<link rel=\"stylesheet\" href=\"%4\">\n\n- ![x](secreto.png)\n\n[web](https://example.org)"_s
                                 .arg(remote, QUrl::fromLocalFile(local).toString(), local,
                                      server.url(u"/s.css"_s).toString());
        MarkdownDocumentView view(u"Informe"_s, text);
        view.resize(620, 560);
        view.show();
        (void)view.grab();
        QVERIFY(expectNoMoreRequests(server));
        QCOMPARE(server.requestCount(), 0);

        QTextDocument *document = view.browser()->document();
        int images = 0;
        QString anchors;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (format.isImageFormat()) {
                    ++images;
                    const QUrl name(format.toImageFormat().name());
                    QVERIFY(!document->resource(QTextDocument::ImageResource, name).isValid());
                }
                if (format.isAnchor())
                    anchors += format.anchorHref();
            }
        }
        QVERIFY(images >= 3);
        QCOMPARE(anchors, u"https://example.org"_s);
        QVERIFY(!document->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(local)).isValid());
        QVERIFY(!document->resource(QTextDocument::StyleSheetResource, server.url(u"/s.css"_s)).isValid());
    }

    void layout()
    {
        MarkdownDocumentView view(u"informe-final.md"_s, u"# Título\n\nTexto con **negrita** y `código`.\n\n```\nlet x = 1\n```"_s);
        QCOMPARE(view.minimumSize(), QSize(480, 400));
        QCOMPARE(view.sizeHint(), QSize(620, 560));
        const QString plain = view.browser()->document()->toPlainText();
        QVERIFY2(plain.contains(u"Texto con negrita y código."_s), qPrintable(plain));
        QVERIFY(plain.contains(u"let x = 1"_s));
        QVERIFY(!plain.contains(u"**"_s));
        QVERIFY(!plain.contains(u"```"_s));

        QSignalSpy closed(&view, &MarkdownDocumentView::closeRequested);
        auto *close = view.findChild<QPushButton *>();
        QCOMPARE(close->text(), u"Cerrar"_s);
        close->click();
        QCOMPARE(closed.count(), 1);
    }
};

QTEST_MAIN(tst_MarkdownDocumentView)
#include "tst_MarkdownDocumentView.moc"
