// The Markdown viewer: its line parser as a table of cases, inline Markdown without raw HTML,
// links that open only in the browser for http, https and mailto, documents whose images and
// resources are never loaded, long documents cut at the text preview's limit, and documents of any
// shape built without stopping the window.
#include "tasks/AttachmentPreviewWindow.h"
#include "tasks/MarkdownDocumentView.h"
#include "support/RecordingServer.h"
#include "support/Waiting.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextBlock>
#include <QTextFragment>
#include <QTextFrame>
#include <QTimer>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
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

    // Inline Markdown with raw HTML off: text that looks like a tag is shown as written, and
    // emphasis, strong text, code and links stay styled.
    void inlineText_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("styled"); // a piece of the text, or empty
        QTest::addColumn<QString>("style");

        QTest::newRow("tag-like word") << u"Pulsa <Enter> para seguir."_s << u"Pulsa <Enter> para seguir."_s
                                       << QString() << QString();
        QTest::newRow("generic type") << u"List<String>"_s << u"List<String>"_s << QString() << QString();
        QTest::newRow("list item") << u"- elige <opcion> y sigue"_s << u"elige <opcion> y sigue"_s << QString()
                                   << QString();
        QTest::newRow("heading") << u"# Pulsa <Esc> **ya**"_s << u"Pulsa <Esc> ya"_s << u"ya"_s << u"bold"_s;
        QTest::newRow("real tag is text") << u"a <b>b</b> c"_s << u"a <b>b</b> c"_s << QString() << QString();
        QTest::newRow("comment is text") << u"a <!-- b --> c"_s << u"a <!-- b --> c"_s << QString() << QString();
        QTest::newRow("strong after a tag") << u"<x> **fuerte**"_s << u"<x> fuerte"_s << u"fuerte"_s << u"bold"_s;
        QTest::newRow("emphasis") << u"un *énfasis* <y>"_s << u"un énfasis <y>"_s << u"énfasis"_s << u"italic"_s;
        QTest::newRow("code") << u"usa `a<b>` <z>"_s << u"usa a<b> <z>"_s << u"a<b>"_s << u"code"_s;
        QTest::newRow("link") << u"ver [manual](https://example.org) <w>"_s << u"ver manual <w>"_s << u"manual"_s
                              << u"link"_s;
        QTest::newRow("plain text trimmed") << u"   hola  mundo  "_s << u"hola  mundo"_s << QString() << QString();
        QTest::newRow("entity") << u"a &amp; b"_s << u"a & b"_s << QString() << QString();
        QTest::newRow("image shows its description") << u"ver ![plano](p.png) ahora"_s << u"ver plano ahora"_s
                                                     << QString() << QString();
    }

    void inlineText()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, shown);
        QFETCH(QString, styled);
        QFETCH(QString, style);
        MarkdownDocumentView view(u"Doc"_s, markdown);
        QTextDocument *document = view.browser()->document();
        QCOMPARE(document->toPlainText(), shown);
        if (styled.isEmpty())
            return;
        const QTextBlock block = document->begin();
        const int at = block.text().indexOf(styled);
        QVERIFY(at >= 0);
        QTextCursor cursor(document);
        cursor.setPosition(block.position() + at + 1);
        const QTextCharFormat format = cursor.charFormat();
        if (style == u"bold"_s)
            QVERIFY(format.fontWeight() >= QFont::Bold);
        else if (style == u"italic"_s)
            QVERIFY(format.fontItalic());
        else if (style == u"code"_s)
            QVERIFY(format.fontFixedPitch() || QFontInfo(format.font()).fixedPitch());
        else if (style == u"link"_s)
            QCOMPARE(format.anchorHref(), u"https://example.org"_s);
    }

    // Images named by a document, in Markdown or HTML, by path, file: URL or remote URL, are never
    // opened or fetched: each row names a named pipe, whose opening a watcher notices (and then
    // releases), and a server that counts requests.
    void loadsNothing_data()
    {
        QTest::addColumn<QString>("markdown"); // %1: the pipe's path, %2: a remote URL

        QTest::newRow("image by path") << u"![plano](%1)"_s;
        QTest::newRow("image by file URL") << u"![plano](file://%1)"_s;
        QTest::newRow("image in a list item") << u"- ![plano](%1)"_s;
        QTest::newRow("image in a heading") << u"# ![plano](%1)"_s;
        QTest::newRow("image in a nested list") << u"1. ![plano](%1)\n\n- > ![plano](file://%1)"_s;
        QTest::newRow("HTML image") << u"<img src=\"%1\"> <img src=\"file://%1\">"_s;
        QTest::newRow("HTML image block") << u"<p><img src=\"%1\"></p>\n\n<link rel=\"stylesheet\" href=\"%2\">"_s;
        QTest::newRow("remote image") << u"![plano](%2) ![](%2)"_s;
    }

    void loadsNothing()
    {
        QFETCH(QString, markdown);
        RecordingServer server;
        QVERIFY(server.isListening());
        QTemporaryDir dir;
        const QByteArray pipe = QFile::encodeName(dir.filePath(u"plano.png"_s));
        QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);

        // Opening the pipe for reading blocks until a writer comes: the watcher is that writer.
        std::atomic<bool> done = false;
        std::atomic<int> opened = 0;
        std::thread watcher([&] {
            while (!done) {
                const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    ++opened;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const auto stopWatcher = qScopeGuard([&] {
            done = true;
            watcher.join();
        });
        int images = 0;
        {
            MarkdownDocumentView view(u"Informe"_s, QString(markdown)
                                                         .replace(u"%1"_s, QString::fromUtf8(pipe))
                                                         .replace(u"%2"_s, server.url(u"/plano.png"_s).toString()));
            view.resize(620, 560);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            QTRY_VERIFY(view.isRendered());
            (void)view.grab();
            QCoreApplication::processEvents();
            QTextDocument *document = view.browser()->document();
            for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
                for (auto it = block.begin(); !it.atEnd(); ++it)
                    images += it.fragment().charFormat().isImageFormat();
            }
        }
        QCOMPARE(opened.load(), 0);
        QCOMPARE(images, 0);
        QCOMPARE(server.requestCount(), 0);
    }

    // Above the text preview's limit the first part shows, under the text preview's notice.
    void longDocument_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<qsizetype>("shownLength");

        const qint64 limit = AttachmentPreviewWindow::textLimitBytes;
        QTest::newRow("at the limit") << QString(limit, u'a') << false << qsizetype(limit);
        QTest::newRow("one byte over") << QString(limit + 1, u'a') << true << qsizetype(limit);
        // Two bytes each: half as many characters; the last one would cross the limit.
        QTest::newRow("accents") << u"a"_s + QString(limit / 2, u'é') << true << qsizetype(limit / 2);
        // A pair never splits.
        QTest::newRow("emoji") << u"ab"_s + u"\U0001F600"_s.repeated(limit / 4) << true
                               << qsizetype(2 + 2 * (limit / 4 - 1));
    }

    void longDocument()
    {
        QFETCH(QString, text);
        QFETCH(bool, cut);
        QFETCH(qsizetype, shownLength);
        bool wasCut = !cut;
        const QString shown = MarkdownDocumentView::shownText(text, &wasCut);
        QCOMPARE(wasCut, cut);
        QCOMPARE(shown.size(), shownLength);
        QVERIFY(text.startsWith(shown));
        QVERIFY(shown.toUtf8().size() <= AttachmentPreviewWindow::textLimitBytes);
    }

    void longDocumentNotice()
    {
        const QString paragraph = u"Un párrafo de **manual** que se repite.\n\n"_s;
        const qsizetype fits = AttachmentPreviewWindow::textLimitBytes / paragraph.toUtf8().size();
        for (const qsizetype count : {fits, fits + 1}) {
            MarkdownDocumentView view(u"manual.md"_s, paragraph.repeated(count));
            auto *notice = view.findChild<QLabel *>(u"TextLimitNotice"_s);
            QCOMPARE(notice != nullptr, count > fits);
            if (notice)
                QCOMPARE(notice->text(), AttachmentPreviewWindow::textLimitNotice);
        }
    }

    // Whatever its shape, a document shows its first screen at once and the window answers while
    // the rest goes in: no paragraph or frame of it is so long that laying it out would stop the
    // window, and nothing of its text is lost on the way.
    void anyShapeStaysResponsive_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown"); // the text shown, spaces and line breaks aside; null: not checked

        const QString words = u"Una palabra **fuerte** y `código` con [enlace](https://example.org). "_s;
        const QString wordsShown = u"Una palabra fuerte y código con enlace. "_s;
        const qsizetype count = 128 * 1024 / words.size();
        QTest::newRow("paragraph with inline Markdown") << words.repeated(count) << wordsShown.repeated(count);
        QTest::newRow("heading") << u"# "_s + words.repeated(count) << wordsShown.repeated(count);
        QTest::newRow("list item") << u"- "_s + words.repeated(count) << wordsShown.repeated(count);
        QTest::newRow("plain paragraph") << u"palabra "_s.repeated(64 * 1024) << u"palabra "_s.repeated(64 * 1024);
        QTest::newRow("line without spaces") << u"a\u00e9\U0001F600"_s.repeated(64 * 1024)
                                             << u"a\u00e9\U0001F600"_s.repeated(64 * 1024);
        QTest::newRow("table") << u"| a | **b** |\n|---|---|\n"_s + u"| 1 | `2` |\n"_s.repeated(16 * 1024) << QString();
        const QString code = u"let x = 1; // línea\n"_s.repeated(64 * 1024);
        QTest::newRow("code block") << u"```\n"_s + code + u"```"_s << code;
        QTest::newRow("code line") << u"```\n"_s + QString(1024 * 1024, u'x') + u"\n```"_s
                                   << QString(1024 * 1024, u'x');
        QTest::newRow("many code blocks") << u"```\nx\n```\n\n"_s.repeated(20'000) << QString(20'000, u'x');
        QTest::newRow("many tiny paragraphs") << u"a\n\n"_s.repeated(100'000) << QString(100'000, u'a');
    }

    void anyShapeStaysResponsive()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // Bounds far above what the work takes, also on a busy machine; a document built in one
        // go takes many seconds.
        constexpr qint64 firstScreenMs = 3000;
        constexpr qint64 stallMs = 1000;
        constexpr int longestParagraph = 8192;
        constexpr int longestFrame = 32 * 1024;

        QElapsedTimer clock;
        clock.start();
        MarkdownDocumentView view(u"registro.md"_s, text);
        view.resize(620, 560);
        view.show();
        (void)view.grab();
        QVERIFY2(clock.elapsed() < firstScreenMs, qPrintable(u"first screen after %1 ms"_s.arg(clock.elapsed())));
        QVERIFY(!view.browser()->document()->isEmpty());

        const qint64 longest = longestStallUntil([&] { return view.isRendered(); }, 60s);
        QVERIFY(view.isRendered());
        (void)view.grab();
        QVERIFY2(longest < stallMs, qPrintable(u"the window stopped for %1 ms"_s.arg(longest)));

        QTextDocument *document = view.browser()->document();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            QVERIFY2(block.length() <= longestParagraph, qPrintable(u"a paragraph of %1"_s.arg(block.length())));
        for (const QTextFrame *frame : document->rootFrame()->childFrames())
            QVERIFY(frame->lastPosition() - frame->firstPosition() <= longestFrame);
        if (shown.isNull())
            return;
        const auto visible = [](QString text) {
            text.remove(QRegularExpression(u"[\\s\u2029]"_s));
            return text;
        };
        QCOMPARE(visible(document->toPlainText()), visible(shown));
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
