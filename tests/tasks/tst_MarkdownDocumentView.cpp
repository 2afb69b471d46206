// The Markdown viewer: its line parser as a table of cases, inline Markdown without raw HTML,
// links that open only in the browser for http, https and mailto (clicked, or reached with Tab and
// opened with Return), what assistive technology reads of it, documents whose images and
// resources are never loaded, long documents cut at the text preview's limit, and documents of any
// shape shown with work bounded by the view, their long blocks in pieces that show exactly what the
// whole block does.
#include "tasks/AttachmentPreviewWindow.h"
#include "tasks/DocumentReading.h"
#include "tasks/MarkdownDocumentView.h"
#include "tasks/MarkdownInline.h"
#include "tasks/TextColumn.h"
#include "support/OwnProcess.h"
#include "support/RecordingServer.h"
#include "support/Waiting.h"

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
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

// What a character is shown with.
struct CharacterStyle
{
    bool bold = false;
    bool italic = false;
    bool code = false;
    bool strikeOut = false;
    QString href;
    bool operator==(const CharacterStyle &) const = default;
};

QList<CharacterStyle> stylesOf(const InlineMarkdown &markdown)
{
    QList<CharacterStyle> styles(markdown.text.size());
    for (const InlineMarkdown::Run &run : markdown.runs) {
        const CharacterStyle style{bool(run.style & InlineMarkdown::strong), bool(run.style & InlineMarkdown::emphasis),
                                   bool(run.style & InlineMarkdown::code), bool(run.style & InlineMarkdown::strikeOut),
                                   run.link >= 0 ? markdown.links.at(run.link) : QString()};
        for (qsizetype i = run.start; i < run.start + run.length; ++i)
            styles[i] = style;
    }
    return styles;
}

// The text and character styles the column is given for a block, its pieces joined.
std::pair<QString, QList<CharacterStyle>> shownBlock(const MarkdownDocumentView &view, qsizetype block)
{
    const auto [first, last] = view.itemsOfBlock(block);
    QString text;
    QList<CharacterStyle> styles;
    for (qsizetype index = first; index <= last; ++index) {
        const TextColumnItem item = view.shownItem(index);
        if (index > first)
            text += view.content()->source()->separatorBefore(index);
        const qsizetype at = text.size();
        text += item.text;
        styles.resize(text.size());
        for (const QTextLayout::FormatRange &range : item.formats) {
            const QTextCharFormat &format = range.format;
            const CharacterStyle style{format.hasProperty(QTextFormat::FontWeight) && format.fontWeight() >= QFont::Bold,
                                       format.fontItalic(), format.fontFixedPitch(), format.fontStrikeOut(),
                                       format.anchorHref()};
            for (qsizetype i = at + range.start; i < at + range.start + range.length; ++i)
                styles[i] = style;
        }
    }
    return {text, styles};
}

// Shows the view at its usual size and waits until its long blocks are read and it has painted.
bool showSettled(MarkdownDocumentView &view)
{
    view.resize(620, 560);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view) || !QTest::qWaitFor([&] { return !view.isReading(); }))
        return false;
    (void)view.grab();
    return true;
}

// Shows the view settled in the active window, its column focused as Tab focuses it.
bool showFocused(MarkdownDocumentView &view)
{
    if (!showSettled(view))
        return false;
    QApplication::setActiveWindow(&view);
    if (!QTest::qWaitForWindowActive(&view))
        return false;
    view.content()->setFocus(Qt::TabFocusReason);
    return QTest::qWaitFor([&] { return view.content()->hasFocus(); });
}

// What assistive technology finds among the column's children: each block's role and text.
struct Exposed
{
    QAccessible::Role role;
    QString text;
    bool operator==(const Exposed &) const = default;
};

QList<Exposed> exposed(TextColumn *column)
{
    QList<Exposed> found;
    QAccessibleInterface *document = QAccessible::queryAccessibleInterface(column);
    for (int i = 0; i < document->childCount(); ++i) {
        QAccessibleInterface *child = document->child(i);
        if (child->role() == QAccessible::ScrollBar)
            continue;
        QAccessibleTextInterface *text = child->textInterface();
        found.append({child->role(), text ? text->text(0, text->characterCount()) : QString()});
        // A child whose name, index or parent disagree would lose a screen reader: it reads as none.
        if (!text || child->text(QAccessible::Name) != found.last().text || document->indexOfChild(child) != i
            || child->parent() != document) {
            found.last().role = QAccessible::NoRole;
        }
    }
    return found;
}

bool isExposed(TextColumn *column, const QString &text)
{
    const QList<Exposed> found = exposed(column);
    return std::any_of(found.begin(), found.end(), [&](const Exposed &item) { return item.text == text; });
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

// What the reading and the exit below tell each other: plain atomics, which the exit leaves alone.
std::atomic_bool firstPartRead = false;
std::atomic_bool exiting = false;

// Run in a process of its own: the program ends while a long paragraph of entities and bare links
// is read away from the window, at the moment `moment` names, and does not wait for the reading.
// The last exit handler lets the reading go on for a whole part more, once everything else the
// program made is gone.
int exitWhileReading(int argc, char **argv, const QByteArray &moment)
{
    // Exit handlers run in the reverse order of their making: this one last.
    std::atexit([] {
        const quint64 read = DocumentReading::piecesRead();
        while (DocumentReading::running() > 0 && DocumentReading::piecesRead() == read)
            std::this_thread::sleep_for(1ms);
    });
    QApplication app(argc, argv);
    // Once the first part is read; "part begins": the reading waits there until the exit begins.
    DocumentReading::setPieceHook([holds = moment == "part begins"] {
        if (DocumentReading::piecesRead() != 1)
            return;
        firstPartRead = true;
        while (holds && !exiting)
            std::this_thread::sleep_for(1ms);
    });
    // The short paragraph is read on the window, the long one (short of a scan away from the
    // window) in parts away from it.
    MarkdownDocumentView view(u"registro.md"_s, u"Vea &amp; siga.\n\n"_s + u"&amp;&eacute; www.a.b "_s.repeated(10'000));
    view.resize(620, 560);
    view.show();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!(moment == "part read" ? DocumentReading::running() > 0 : firstPartRead.load()))
            return;
        poll.stop();
        if (moment == "app quits") {
            QCoreApplication::quit();
            return;
        }
        std::atexit([] { exiting = true; });
        std::exit(0);
    });
    poll.start(1);
    return QApplication::exec();
}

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
        QTest::newRow("lines end at CR LF") << u"# T\r\n\r\nx\r\ny"_s << QStringList{u"h1 T"_s, u"p x y"_s};
        QTest::newRow("CR LF fence") << u"```\r\nx\r\n```\r"_s << QStringList{u"code x"_s};
        QTest::newRow("lines end at CR alone") << u"# Registro\n```\runo\r\rdos\r```\rfin"_s
                                               << QStringList{u"h1 Registro"_s, u"code uno\n\ndos"_s, u"p fin"_s};
        QTest::newRow("unclosed fence of CR lines") << u"# Registro\n```\runo\rdos"_s
                                                    << QStringList{u"h1 Registro"_s, u"code uno\ndos"_s};
        QTest::newRow("CR between paragraph lines") << u"a\rb\r\rc"_s << QStringList{u"p a b"_s, u"p c"_s};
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
        QVERIFY(showSettled(view));
        QTest::mouseClick(view.content()->viewport(), Qt::LeftButton, {}, view.content()->pointOf(0, 2));
        QDesktopServices::unsetUrlHandler(scheme);
        QCOMPARE(MarkdownDocumentView::isOpenableLink(url), opens);
        QCOMPARE(opened.urls, opens ? QList<QUrl>{url} : QList<QUrl>{});
    }

    // From the keyboard: Tab moves through the links in view and then out of the column, Shift+Tab
    // back through them, Return opens the focused one with the same rules as a click; a link
    // pressed through accessibility does the same.
    void keyboardLinks()
    {
        OpenedURLs opened;
        const QStringList schemes{u"http"_s, u"https"_s, u"mailto"_s, u"file"_s, u"javascript"_s};
        for (const QString &scheme : schemes)
            QDesktopServices::setUrlHandler(scheme, &opened, "open");
        const auto unset = qScopeGuard([&] {
            for (const QString &scheme : schemes)
                QDesktopServices::unsetUrlHandler(scheme);
        });
        const QStringList hrefs{u"https://example.org/uno"_s, u"mailto:soporte@example.org"_s, u"file:///etc/passwd"_s,
                                u"javascript:alert(1)"_s, u"http://example.org/cinco"_s};
        MarkdownDocumentView view(u"Doc"_s, u"# Enlaces\n\nVer [uno](%1) y **[dos](%2)**.\n\n- [tres](%3)\n\n[cuatro](%4) y [cinco](%5)"_s
                                                 .arg(hrefs[0], hrefs[1], hrefs[2], hrefs[3], hrefs[4]));
        TextColumn *column = view.content();
        QVERIFY(showFocused(view));
        QCOMPARE(column->focusedLink(), QString());
        const QImage unfocused = column->viewport()->grab().toImage();

        QList<QUrl> expected;
        for (const QString &href : hrefs) {
            QTest::keyClick(column, Qt::Key_Tab);
            QCOMPARE(column->focusedLink(), href);
            QTest::keyClick(column, Qt::Key_Return);
            if (MarkdownDocumentView::isOpenableLink(QUrl(href)))
                expected << QUrl(href);
            QCOMPARE(opened.urls, expected);
            if (href == hrefs[0])
                QVERIFY(column->viewport()->grab().toImage() != unfocused);
        }
        QCOMPARE(expected.size(), 3);
        QTest::keyClick(column, Qt::Key_Tab);
        QTRY_VERIFY(!column->hasFocus());

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QTRY_VERIFY(column->hasFocus());
        for (qsizetype i = hrefs.size() - 1; i >= 0; --i) {
            QCOMPARE(column->focusedLink(), hrefs[i]);
            QTest::keyClick(column, Qt::Key_Backtab);
        }
        QCOMPARE(column->focusedLink(), QString());
        QVERIFY(column->hasFocus());
        QTest::keyClick(column, Qt::Key_Backtab);
        QTRY_VERIFY(!column->hasFocus());

        // The links as assistive technology finds them, pressed.
        QAccessibleInterface *document = QAccessible::queryAccessibleInterface(column);
        QStringList names;
        opened.urls.clear();
        for (int i = 0; i < document->childCount(); ++i) {
            QAccessibleInterface *block = document->child(i);
            for (int j = 0; j < block->childCount(); ++j) {
                QAccessibleInterface *link = block->child(j);
                QCOMPARE(link->role(), QAccessible::Link);
                QCOMPARE(link->parent(), block);
                QCOMPARE(block->indexOfChild(link), j);
                names << link->text(QAccessible::Name);
                link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            }
        }
        QCOMPARE(names, (QStringList{u"uno"_s, u"dos"_s, u"tres"_s, u"cuatro"_s, u"cinco"_s}));
        QCOMPARE(opened.urls, expected);
    }

    // Only links in view are reached: past them Tab leaves the column.
    void keyboardLinksInView()
    {
        MarkdownDocumentView view(u"Doc"_s, u"Párrafo sin enlaces.\n\n"_s.repeated(200) + u"[fin](https://example.org/fin)"_s);
        TextColumn *column = view.content();
        QVERIFY(showFocused(view));
        QTest::keyClick(column, Qt::Key_Tab);
        QTRY_VERIFY(!column->hasFocus());
        column->setFocus(Qt::TabFocusReason);
        QVERIFY(column->hasFocus());
        QTest::keyClick(column, Qt::Key_End);
        QTest::keyClick(column, Qt::Key_Tab);
        QCOMPARE(column->focusedLink(), u"https://example.org/fin"_s);
    }

    // What a screen reader reads: each block near the view with its text and role, and its links'
    // names and targets. An address written in a link's text or a picture's description keeps
    // every character there too, and is no link of its own.
    void accessibleBlocks_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("links"); // each written `name -> target`

        QTest::newRow("heading") << u"Antes.\n\n## Instalación **rápida**\n\nDespués."_s << int(QAccessible::Heading)
                                 << u"Instalación rápida"_s << QStringList{};
        QTest::newRow("paragraph") << u"# T\n\nUn *párrafo* con [enlace](https://example.org)."_s
                                   << int(QAccessible::Paragraph) << u"Un párrafo con enlace."_s
                                   << QStringList{u"enlace -> https://example.org"_s};
        QTest::newRow("list item") << u"- primero\n- segundo"_s << int(QAccessible::ListItem) << u"segundo"_s
                                   << QStringList{};
        QTest::newRow("code") << u"```\nlet x = 1\nlet y = 2\n```"_s << int(QAccessible::Section)
                              << u"let x = 1\nlet y = 2"_s << QStringList{};
        QTest::newRow("address as its own link text")
            << u"[http://x.org/__init__.py](http://x.org/__init__.py)"_s << int(QAccessible::Paragraph)
            << u"http://x.org/__init__.py"_s << QStringList{u"http://x.org/__init__.py -> http://x.org/__init__.py"_s};
        QTest::newRow("address with tildes as its own link text")
            << u"[https://x.org/~u/~v](https://x.org/~u/~v)"_s << int(QAccessible::Paragraph) << u"https://x.org/~u/~v"_s
            << QStringList{u"https://x.org/~u/~v -> https://x.org/~u/~v"_s};
        QTest::newRow("address among a link's words")
            << u"see [docs at http://x.org/__init__.py now](u) end"_s << int(QAccessible::Paragraph)
            << u"see docs at http://x.org/__init__.py now end"_s
            << QStringList{u"docs at http://x.org/__init__.py now -> u"_s};
        QTest::newRow("address as a picture's description") << u"![https://x.org/~u/~v](i.png)"_s
                                                            << int(QAccessible::Paragraph) << u"https://x.org/~u/~v"_s
                                                            << QStringList{};
    }

    void accessibleBlocks()
    {
        QFETCH(QString, markdown);
        QFETCH(int, role);
        QFETCH(QString, text);
        QFETCH(QStringList, links);
        MarkdownDocumentView view(u"Doc"_s, markdown);
        QVERIFY(showSettled(view));
        QAccessibleInterface *document = QAccessible::queryAccessibleInterface(view.content());
        QCOMPARE(document->role(), QAccessible::Document);
        QCOMPARE(document->text(QAccessible::Name), u"Doc"_s);
        const QList<Exposed> found = exposed(view.content());
        QVERIFY2(found.contains(Exposed{QAccessible::Role(role), text}), qPrintable(QString::number(found.size())));
        QAccessibleInterface *block = nullptr;
        for (int i = 0; i < document->childCount() && !block; ++i) {
            if (document->child(i)->role() == role && document->child(i)->text(QAccessible::Name) == text)
                block = document->child(i);
        }
        QStringList named;
        for (int i = 0; i < block->childCount(); ++i)
            named << block->child(i)->text(QAccessible::Name) + u" -> "_s + block->child(i)->text(QAccessible::Description);
        QCOMPARE(named, links);
    }

    // What is exposed follows the view, bounded like its layout.
    void accessibleFollowsScroll()
    {
        QString text;
        for (int n = 0; n < 3'000; ++n)
            text += u"Párrafo número %1.\n\n"_s.arg(n);
        MarkdownDocumentView view(u"Doc"_s, text);
        TextColumn *column = view.content();
        QVERIFY(showSettled(view));
        QVERIFY(isExposed(column, u"Párrafo número 0."_s));
        QVERIFY(!isExposed(column, u"Párrafo número 2000."_s));
        QVERIFY(exposed(column).size() <= 96);
        QVERIFY(!exposed(column).contains(Exposed{QAccessible::NoRole, u"Párrafo número 0."_s}));

        // Interfaces made for what was near the view are let go once it is far.
        QAccessibleInterface *document = QAccessible::queryAccessibleInterface(column);
        QAccessibleInterface *first = document->child(0);
        QCOMPARE(first->text(QAccessible::Name), u"Párrafo número 0."_s);
        const QAccessible::Id firstId = QAccessible::uniqueId(first);
        column->scrollToItem(view.itemsOfBlock(2'000).first);
        QTRY_COMPARE(QAccessible::accessibleInterface(firstId), nullptr);
        QVERIFY(isExposed(column, u"Párrafo número 2000."_s));
        QVERIFY(!isExposed(column, u"Párrafo número 0."_s));
        QVERIFY(exposed(column).size() <= 96);

        // The words on screen are where the text interface says.
        QAccessibleInterface *block = nullptr;
        for (int i = 0; i < document->childCount() && !block; ++i) {
            if (document->child(i)->text(QAccessible::Name) == u"Párrafo número 2000."_s)
                block = document->child(i);
        }
        QVERIFY(block);
        const QRect character = block->textInterface()->characterRect(3);
        QVERIFY(block->rect().contains(character));
        QCOMPARE(block->textInterface()->offsetAtPoint(character.center()), 3);
        QCOMPARE(document->childAt(character.center().x(), character.center().y()), block);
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
        QTest::newRow("entity") << u"a &amp; b &copy; &#x41; &#66; &nosuch;"_s << u"a & b \u00a9 A B &nosuch;"_s
                                << QString() << QString();
        QTest::newRow("escapes") << u"\\*no\\* \\`x\\`"_s << u"*no* `x`"_s << QString() << QString();
        QTest::newRow("underscores inside words") << u"ab_cd_ef y _énfasis_"_s << u"ab_cd_ef y énfasis"_s
                                                  << u"énfasis"_s << u"italic"_s;
        QTest::newRow("numbered line is text") << u"1. tres"_s << u"1. tres"_s << QString() << QString();
        QTest::newRow("quote mark is text") << u"> cita"_s << u"> cita"_s << QString() << QString();
        QTest::newRow("table row is text") << u"| a | **b** |"_s << u"| a | b |"_s << u"b"_s << u"bold"_s;
        QTest::newRow("NUL") << u"a\0b"_s << u"a\ufffdb"_s << QString() << QString();
        QTest::newRow("e-mail address") << u"escriba a soporte@example.org"_s << u"escriba a soporte@example.org"_s
                                        << u"soporte@example.org"_s << u"mailto"_s;
        QTest::newRow("combining mark first") << u"\u0301a"_s << u"\u0301a"_s << QString() << QString();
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
        QCOMPARE(view.blockCount(), 1);
        const auto [text, styles] = shownBlock(view, 0);
        QCOMPARE(text, shown);
        if (styled.isEmpty()) {
            QCOMPARE(styles, QList<CharacterStyle>(text.size()));
            return;
        }
        const qsizetype at = text.indexOf(styled);
        QVERIFY(at >= 0);
        for (qsizetype i = at; i < at + styled.size(); ++i) {
            const CharacterStyle &format = styles[i];
            if (style == u"bold"_s)
                QVERIFY(format.bold);
            else if (style == u"italic"_s)
                QVERIFY(format.italic);
            else if (style == u"code"_s)
                QVERIFY(format.code);
            else if (style == u"link"_s)
                QCOMPARE(format.href, u"https://example.org"_s);
            else if (style == u"mailto"_s)
                QCOMPARE(format.href, u"mailto:"_s + styled);
        }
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
        {
            MarkdownDocumentView view(u"Informe"_s, QString(markdown)
                                                         .replace(u"%1"_s, QString::fromUtf8(pipe))
                                                         .replace(u"%2"_s, server.url(u"/plano.png"_s).toString()));
            view.resize(620, 560);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            (void)view.grab();
            QCoreApplication::processEvents();
            (void)view.plainText();
        }
        QCOMPARE(opened.load(), 0);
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

    // Whatever its shape, a document shows its first screen with work bounded by the view, not by
    // the document: few items laid out, few characters read. Each block shows what the whole block
    // reads as, however many pieces it is laid out in, and nothing of the text is lost.
    void anyShapeShowsWholeBlocks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown"); // the text shown, spaces and line breaks aside; null: not checked

        const auto repeated = [](const QString &unit, qsizetype times) { return unit.repeated(times); };
        QTest::newRow("code spans") << repeated(u"`a` "_s, 25'000) << repeated(u"a"_s, 25'000);
        QTest::newRow("alternating backticks") << repeated(u"a`"_s, 40'000) << QString();
        QTest::newRow("alternating stars") << repeated(u"a*"_s, 40'000) << QString();
        QTest::newRow("e-mail addresses") << repeated(u"a@b.c "_s, 16'000) << repeated(u"a@b.c"_s, 16'000);
        QTest::newRow("emphasis and underscores") << repeated(u"*a_b*c_"_s, 12'000) << QString();
        QTest::newRow("table with bold and code cells")
            << u"| a | **b** |\n|---|---|\n"_s + repeated(u"| 1 | `2` |\n"_s, 8'000)
            << u"|a|b||---|---|"_s + repeated(u"|1|2|"_s, 8'000);
        QTest::newRow("words with NULs") << repeated(u"pa\0la "_s, 16'000) << repeated(u"pa\ufffdla"_s, 16'000);
        QTest::newRow("one list") << repeated(u"- elemento\n"_s, 4'000) << repeated(u"elemento"_s, 4'000);
        // Long enough to be split into blocks away from the window.
        QTest::newRow("one-letter headings") << repeated(u"# a\n"_s, 70'000) << repeated(u"a"_s, 70'000);
        QTest::newRow("one-letter paragraphs") << repeated(u"a\n\n"_s, 20'000) << repeated(u"a"_s, 20'000);
        QTest::newRow("fence of empty lines") << u"```\n"_s + repeated(u"\n"_s, 100'000) + u"```"_s << u""_s;
        QTest::newRow("lines ended by CR alone")
            << u"# Registro\n```\r"_s + repeated(u"línea del registro\r"_s, 6'000)
            << u"Registro"_s + repeated(u"líneadelregistro"_s, 6'000);
        QString steps;
        QString stepsShown;
        for (int n = 1; n <= 1'500; ++n) {
            steps += u"Paso %1: ejecute `orvanta --config ajustes-%1.ini --verbose` y espere el [aviso](https://example.org/%1).\n"_s.arg(n);
            stepsShown += u"Paso%1:ejecuteorvanta--configajustes-%1.ini--verboseyespereelaviso."_s.arg(n);
        }
        QTest::newRow("steps with code and links") << steps << stepsShown;
        QTest::newRow("entities without spaces") << repeated(u"&amp;"_s, 30'000) << repeated(u"&"_s, 30'000);
        QTest::newRow("escaped stars") << repeated(u"\\*a"_s, 30'000) << repeated(u"*a"_s, 30'000);
        QTest::newRow("underscores inside words") << repeated(u"ab_cd"_s, 30'000) << repeated(u"ab_cd"_s, 30'000);
        QTest::newRow("long addresses") << repeated(u"https://example.org/"_s + QString(12'000, u'a') + u" "_s, 8)
                                        << repeated(u"https://example.org/"_s + QString(12'000, u'a'), 8);
        QTest::newRow("Thai without spaces") << repeated(u"กิ่งไม้ใบหญ้า"_s, 12'000) << repeated(u"กิ่งไม้ใบหญ้า"_s, 12'000);
        QTest::newRow("combining marks") << repeated(u"e\u0301\u0323"_s, 30'000) << repeated(u"e\u0301\u0323"_s, 30'000);
        const QString words = u"Una palabra **fuerte** y `código` con [enlace](https://example.org). "_s;
        const QString wordsShown = u"Unapalabrafuerteycódigoconenlace."_s;
        QTest::newRow("paragraph with inline Markdown") << repeated(words, 1'500) << repeated(wordsShown, 1'500);
        QTest::newRow("long heading") << u"# "_s + repeated(words, 1'500) << repeated(wordsShown, 1'500);
        QTest::newRow("long list item") << u"- "_s + repeated(words, 1'500) << repeated(wordsShown, 1'500);
        QTest::newRow("plain paragraph") << repeated(u"palabra "_s, 16'000) << repeated(u"palabra"_s, 16'000);
        QTest::newRow("paragraphs of links")
            << repeated(u"Ver www.example.org, <https://example.org/a> y [b](https://example.org/b). "_s.repeated(250)
                            + u"\n\n"_s,
                        6)
            << repeated(u"Verwww.example.org,https://example.org/ayb."_s.repeated(250), 6);
        QTest::newRow("line without spaces") << repeated(u"a\u00e9\U0001F600"_s, 30'000)
                                             << repeated(u"a\u00e9\U0001F600"_s, 30'000);
        QTest::newRow("code block") << u"```\n"_s + repeated(u"let x = 1; // línea\n"_s, 10'000) + u"```"_s
                                    << repeated(u"letx=1;//línea"_s, 10'000);
        QTest::newRow("code line") << u"```\n"_s + QString(200'000, u'x') + u"\n```"_s << QString(200'000, u'x');
        QTest::newRow("many code blocks") << repeated(u"```\nx\n```\n\n"_s, 10'000) << repeated(u"x"_s, 10'000);
    }

    void anyShapeShowsWholeBlocks()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // A screen of 560 points holds a few dozen of the shortest items, whatever the document.
        constexpr qsizetype screenItems = 96;

        MarkdownDocumentView view(u"registro.md"_s, text);
        TextColumn *column = view.content();
        QVERIFY(showSettled(view));

        const QList<Block> blocks = MarkdownDocumentView::parseBlocks(text);
        QCOMPARE(view.blockCount(), blocks.size());
        qsizetype longestBlock = 0;
        for (const Block &block : blocks)
            longestBlock = std::max(longestBlock, block.text.size());
        QVERIFY2(column->layoutsMade() <= screenItems, qPrintable(u"%1 items laid out"_s.arg(column->layoutsMade())));
        QVERIFY(column->charactersLaidOut() <= screenItems * textPieceCharacters);
        QVERIFY2(view.inlineCharactersRead() <= longestBlock + screenItems * textPieceCharacters,
                 qPrintable(u"%1 characters read"_s.arg(view.inlineCharactersRead())));

        // The end of the document, then the middle: what is held follows the view.
        QTest::keyClick(column, Qt::Key_End);
        QTRY_VERIFY(!view.isReading());
        (void)view.grab();
        QVERIFY(column->topItem() > 0 || column->itemCount() <= screenItems);
        column->verticalScrollBar()->setValue(column->verticalScrollBar()->maximum() / 2);
        QTRY_VERIFY(!view.isReading());
        (void)view.grab();
        QVERIFY2(column->laidOutItems() <= screenItems, qPrintable(u"%1 items held"_s.arg(column->laidOutItems())));
        // Scrolled through, the window read no block longer than a few pieces itself.
        QVERIFY2(view.longestReadOnWindow() <= textPieceCharacters,
                 qPrintable(u"%1 characters read on the window"_s.arg(view.longestReadOnWindow())));

        // Each block as the whole block reads, its pieces joined.
        for (qsizetype b = 0; b < blocks.size(); ++b) {
            const auto [blockText, styles] = shownBlock(view, b);
            if (blocks[b].kind == Kind::codeBlock) {
                QCOMPARE(QString(blockText).replace(QChar::LineSeparator, u'\n'), blocks[b].text);
                continue;
            }
            const InlineMarkdown whole = InlineMarkdown::parse(blocks[b].text);
            QCOMPARE(blockText, whole.text);
            QCOMPARE(styles, stylesOf(whole));
        }
        // A long block was read once, however many of its pieces were shown.
        QVERIFY(view.inlineReadings() <= blocks.size() + column->layoutsMade());
        if (shown.isNull())
            return;
        const auto visible = [](QString text) {
            text.remove(QRegularExpression(u"[\\s\u2028\u2029]"_s));
            return text;
        };
        QCOMPARE(visible(view.plainText()), visible(shown));
    }

    // A long block read away from the window comes in parts as the reading goes: together they are
    // the whole block's reading, whatever its markup.
    void readInParts_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<int>("leastParts"); // a part ends only where the reader reports a piece

        QTest::newRow("code spans") << u"`a` "_s.repeated(500) << 9;
        QTest::newRow("alternating stars") << u"a*"_s.repeated(700) << 5;
        QTest::newRow("links") << u"ver [aviso](https://example.org/x) y a@b.c "_s.repeated(60) << 10;
        QTest::newRow("emphasis across parts") << u"*a* **"_s + u"fuerte `x` "_s.repeated(300) + u"**"_s << 10;
        QTest::newRow("entities and escapes") << u"&amp;\\*é&#x1F600;"_s.repeated(300) << 10;
        QTest::newRow("plain") << u"palabra "_s.repeated(300) << 1;
        QTest::newRow("addresses with emphasis marks") << u"ver http://a.es/~x_y*z/ y *em* _b@c.es x_ "_s.repeated(100) << 10;
        QTest::newRow("brackets") << u"["_s.repeated(2'000) << 10;
        QTest::newRow("links without an end") << u"[a]("_s.repeated(500) << 10;
        QTest::newRow("references that are none and backslashes") << u"&#\\"_s.repeated(500) << 10;
        // md4c opens no code span of exactly 32 backticks once a backtick that never closes has been
        // looked past: the pieces after it must not either.
        QTest::newRow("32 backticks after a backtick that never closes")
            << u"` "_s + u"palabra "_s.repeated(20) + QString(32, u'`') + u" http://x.org/__init__.py "_s + QString(32, u'`')
                   + u" palabra"_s.repeated(300)
            << 10;
    }

    void readInParts()
    {
        QFETCH(QString, markdown);
        QFETCH(int, leastParts);
        const InlineMarkdown whole = InlineMarkdown::parse(markdown);
        InlineMarkdown joined;
        int parts = 0;
        InlineMarkdown::parse(markdown, 100, [&](InlineMarkdown &&part) {
            ++parts;
            joined.text += part.text;
            joined.runs.insert(joined.runs.end(), part.runs.begin(), part.runs.end());
            joined.links += part.links;
            return true;
        });
        QVERIFY2(parts >= leastParts, qPrintable(QString::number(parts)));
        QCOMPARE(joined.text, whole.text);
        QCOMPARE(stylesOf(joined), stylesOf(whole));
    }

    // A long block is read once, whole, and its pieces are laid out only as they come into view.
    void longBlockReadOnce()
    {
        const QString words = u"Una palabra **fuerte** y `código` con [enlace](https://example.org). "_s;
        MarkdownDocumentView view(u"registro.md"_s, u"# Inicio\n\n"_s + words.repeated(3'000));
        TextColumn *column = view.content();
        QVERIFY(showSettled(view));
        const auto [first, last] = view.itemsOfBlock(1);
        QVERIFY(last - first >= 40);
        const qsizetype readings = view.inlineReadings();
        for (qsizetype item = first; item <= last; item += 4) {
            column->scrollToItem(item);
            QTRY_VERIFY(!view.isReading());
            QVERIFY(column->laidOutItems() <= 64);
        }
        QCOMPARE(view.inlineReadings(), readings);
    }

    // A view closed while its document or a long block is still read away from the window: the
    // reading ends with nothing to hand its result to.
    void closedWhileReading_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("long document") << u"a\n\n"_s.repeated(100'000);
        QTest::newRow("long block") << u"Una palabra **fuerte** y `código`. "_s.repeated(3'000);
    }

    void closedWhileReading()
    {
        QFETCH(QString, text);
        {
            MarkdownDocumentView view(u"registro.md"_s, text);
            view.resize(620, 560);
            view.show();
            (void)view.grab();
            QVERIFY(view.isReading());
        }
        QTRY_COMPARE(DocumentReading::running(), 0);
        QCoreApplication::processEvents();
    }

    // A viewer or a text preview closed while its reading is under way reads no further piece, and
    // its reading holds none of the global pool's threads the app waits for at exit.
    void closedReadingReadsNoFurtherPiece_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("preview");

        QTest::newRow("long document") << u"a\n\n"_s.repeated(100'000) << false;
        QTest::newRow("long block") << u"Una palabra **fuerte** y `código`. "_s.repeated(10'000) << false;
        QTest::newRow("text preview") << u"una línea del registro\n"_s.repeated(60'000) << true;
    }

    void closedReadingReadsNoFurtherPiece()
    {
        QFETCH(QString, text);
        QFETCH(bool, preview);
        QTemporaryDir directory;
        const QString path = directory.filePath(u"registro.txt"_s);
        if (preview) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text.toUtf8());
        }
        // Each piece waits on the worker until the test lets it go on; the worker says whether it is
        // one of the global pool's.
        QSemaphore read;
        QSemaphore goOn;
        std::atomic_int onGlobalPool = 0;
        DocumentReading::setPieceHook([&] {
            onGlobalPool += QThreadPool::globalInstance()->contains(QThread::currentThread());
            read.release();
            goOn.acquire();
        });
        const auto unhook = qScopeGuard([&] {
            goOn.release(1'000'000);
            (void)QTest::qWaitFor([] { return DocumentReading::running() == 0; });
            DocumentReading::setPieceHook({});
        });
        std::unique_ptr<QWidget> window;
        if (preview) {
            window = std::make_unique<AttachmentPreviewWindow>(path, u"registro.txt"_s);
        } else {
            window = std::make_unique<MarkdownDocumentView>(u"registro.md"_s, text);
            window->resize(620, 560);
            window->show();
            (void)window->grab();
        }
        QTRY_VERIFY(read.available() > 0);
        const quint64 piecesRead = DocumentReading::piecesRead();

        window.reset();
        goOn.release(1'000'000);
        QTRY_COMPARE(DocumentReading::running(), 0);
        QCOMPARE(DocumentReading::piecesRead(), piecesRead);
        QCOMPARE(onGlobalPool.load(), 0);
    }

    // The program may end while documents are read, at any moment of a part: nothing the reading
    // uses goes away under it, and the program ends.
    void exitWhileReadingIsSafe_data()
    {
        QTest::addColumn<QByteArray>("moment");
        QTest::newRow("while the first part is read") << QByteArray("part read");
        QTest::newRow("as a part begins") << QByteArray("part begins");
        QTest::newRow("early in a part") << QByteArray("part under way");
        QTest::newRow("the app quits during a part") << QByteArray("app quits");
    }

    void exitWhileReadingIsSafe()
    {
        QFETCH(QByteArray, moment);
        QCOMPARE(runThisProgramWith(u"ORVANTA_EXIT_WHILE_READING"_s, QString::fromLatin1(moment)), 0);
    }

    // Text in paragraphs and code is selected with the mouse within its block and copied as shown.
    void selection()
    {
        MarkdownDocumentView view(u"notas.md"_s, u"# Título\n\nUn **párrafo** corto.\n\n```\nuno\ndos\n```"_s);
        TextColumn *column = view.content();
        QVERIFY(showSettled(view));
        QWidget *viewport = column->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, column->pointOf(1, 0));
        QTest::mouseMove(viewport, column->pointOf(1, 17));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, column->pointOf(1, 17));
        QCOMPARE(column->selectedText(), u"Un párrafo corto."_s);

        QTest::mousePress(viewport, Qt::LeftButton, {}, column->pointOf(2, 1));
        QTest::mouseMove(viewport, column->pointOf(2, 6));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, column->pointOf(2, 6));
        QCOMPARE(column->selectedText(), u"no\ndo"_s);

        // A heading is not selectable.
        QTest::mousePress(viewport, Qt::LeftButton, {}, column->pointOf(0, 1));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, column->pointOf(0, 3));
        QVERIFY(!column->hasSelection());
    }

    void layout()
    {
        MarkdownDocumentView view(u"informe-final.md"_s, u"# Título\n\nTexto con **negrita** y `código`.\n\n```\nlet x = 1\n```"_s);
        QCOMPARE(view.minimumSize(), QSize(480, 400));
        QCOMPARE(view.sizeHint(), QSize(620, 560));
        const QString plain = view.plainText();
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

int main(int argc, char **argv)
{
    if (const QByteArray moment = qgetenv("ORVANTA_EXIT_WHILE_READING"); !moment.isEmpty())
        return exitWhileReading(argc, argv, moment);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    tst_MarkdownDocumentView test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_MarkdownDocumentView.moc"
