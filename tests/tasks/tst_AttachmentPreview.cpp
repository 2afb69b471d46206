// Attachment previews from a recording server: each type ends in the right view (or says why it
// can't show the file), failures give the alert texts, downloads carry no token, pictures are
// decoded at most at the screen's size, and local copies land in the private folder with safe
// names and modes, one copy per file.
#include "core/APIError.h"
#include "support/HugeImages.h"
#include "core/NetworkAccess.h"
#include "imaging/BoundedDecode.h"
#include "support/RecordingServer.h"
#include "support/StreamingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"
#include "support/Waiting.h"
#include "tasks/AttachmentPreview.h"
#include "tasks/AttachmentPreviewWindow.h"
#include "tasks/TextColumn.h"
#include "ui/ContentUnavailableView.h"

#include <QAccessible>
#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>
#include <QUuid>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Reply = RecordingServer::Reply;
using Kind = AttachmentPreviewWindow::Kind;

namespace {

// Encodes a small solid picture in memory, so the tests need no picture files of their own.
// opens_data() uses the bytes whole for a file that shows and cut in half for one that fails.
QByteArray pngBytes()
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray pdfBytes()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block ends the painter and then the writer, in reverse order of declaration,
        // before the bytes are returned. A PDF's closing part is written when painting ends, so
        // returning from within the block would hand out an incomplete document.
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        painter.drawText(100, 100, u"Informe"_s);
    }
    return bytes;
}

// The text a column shows, its line breaks as line feeds.
QString columnText(const TextColumn *column)
{
    QString text;
    TextColumnSource *source = column->source();
    // A column without a source gives an empty string. Items are joined by the separator the
    // source names for them, not by a fixed line break, because one long line can be split over
    // several items and must come out unbroken.
    for (qsizetype item = 0; source && item < source->itemCount(); ++item) {
        if (item > 0)
            text += source->separatorBefore(item);
        text += source->item(item).text;
    }
    // Line breaks inside an item are held as U+2028, so they are turned back before comparing. A
    // test text that held U+2028 itself would therefore not compare equal to its own bytes.
    return text.replace(QChar::LineSeparator, u'\n');
}

// Waits until the loading placeholder, found by its object name, is gone; a window that has none
// passes at once, so opens() can call this for PDFs and texts too. When the wait runs out, the
// macro marks the test as failed and returns from this helper, while the caller goes on to its
// next line.
void waitForImage(const AttachmentPreviewWindow &window)
{
    QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<QWidget *>(u"AttachmentPreviewLoading"_s), 30'000);
}

} // namespace

// The tests build their own server, preview and window, but share the network manager and the
// preview folder on disk. Copies stay in that folder after a preview is cleared, so the tests that
// need a fresh place put a random UUID into the URL. Slots ending in _data fill the table of the
// test with the same name, which then runs once per row.
class tst_AttachmentPreview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTestSettings(); }

    // A null failure means that the file is shown. The rows with kind -1 leave extension and
    // failure null because opens() returns for them before it looks at either.
    void opens_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind"); // -1: the Markdown viewer
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("failure"); // what the window says instead of the file

        // The name says JPEG in capitals while the bytes are PNG: the picture must still show,
        // since the bytes decide the format, and the copy must get the lower-cased suffix of the
        // name.
        QTest::newRow("photo") << u"/uploads/foto.JPG"_s << pngBytes() << int(Kind::image) << u"jpg"_s << QString();
        QTest::newRow("pdf") << u"/uploads/informe.pdf"_s << pdfBytes() << int(Kind::pdf) << u"pdf"_s << QString();
        QTest::newRow("text") << u"/uploads/notas.txt"_s << QByteArray("línea 1\nlínea 2") << int(Kind::text) << u"txt"_s << QString();
        QTest::newRow("markdown in capitals") << u"/uploads/INFORME.MD"_s << QByteArray("# Hola") << -1 << QString() << QString();
        QTest::newRow("markdown long name") << u"/uploads/guia.markdown"_s << QByteArray("texto") << -1 << QString() << QString();
        QTest::newRow("other type") << u"/uploads/planos.zip"_s << QByteArray("PK\x03\x04") << int(Kind::other) << u"zip"_s << QString();
        QTest::newRow("no extension") << u"/uploads/archivo"_s << QByteArray("datos") << int(Kind::other) << u"bin"_s << QString();
        const QByteArray png = pngBytes();
        QTest::newRow("not really an image") << u"/uploads/falsa.png"_s << QByteArray("no") << int(Kind::image)
                                             << u"png"_s << AttachmentPreviewWindow::imageFailureText;
        // The first half still starts with the PNG signature, so the format is recognised and the
        // failure has to come from decoding incomplete data, unlike the row before, where no
        // picture format is found at all.
        QTest::newRow("truncated image") << u"/uploads/cortada.png"_s << png.first(png.size() / 2) << int(Kind::image)
                                         << u"png"_s << AttachmentPreviewWindow::imageFailureText;
        // Only PNG, JPEG, GIF and WebP are shown, told by their bytes whatever the name says.
        const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='4000' height='4000'>"
                               "<rect width='4000' height='4000' fill='teal'/></svg>";
        QTest::newRow("svgz named png") << u"/uploads/plano.png"_s << gzipped(svg) << int(Kind::image) << u"png"_s
                                        << AttachmentPreviewWindow::imageFailureText;
        QTest::newRow("svg named jpg") << u"/uploads/foto.jpg"_s << svg << int(Kind::image) << u"jpg"_s
                                       << AttachmentPreviewWindow::imageFailureText;
        QTest::newRow("svg named webp") << u"/uploads/foto.webp"_s << svg << int(Kind::image) << u"webp"_s
                                        << AttachmentPreviewWindow::imageFailureText;
        QImage square(30, 30, QImage::Format_RGB32);
        square.fill(Qt::darkCyan);
        // A valid picture whose name matches its bytes: it is refused for its format alone, yet
        // the window still counts it as an image and gives the image failure text.
        QTest::newRow("bmp") << u"/uploads/dibujo.bmp"_s << encodedImage(square, "BMP") << int(Kind::image) << u"bmp"_s
                             << AttachmentPreviewWindow::imageFailureText;
        QTest::newRow("gif") << u"/uploads/dibujo.gif"_s << craftedGif({QSize(30, 30), QRect(0, 0, 30, 30)})
                             << int(Kind::image) << u"gif"_s << QString();
        QTest::newRow("webp") << u"/uploads/dibujo.webp"_s << encodedImage(square, "WEBP") << int(Kind::image) << u"webp"_s
                              << QString();
        // The header is that of a PDF but the one object is never closed, so the kind is pdf and
        // the error shows up when the document is loaded.
        QTest::newRow("corrupt pdf") << u"/uploads/rota.pdf"_s << QByteArray("%PDF-1.4\n1 0 obj <<") << int(Kind::pdf)
                                     << u"pdf"_s << AttachmentPreviewWindow::pdfFailureText;
    }

    void opens()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(QString, extension);
        QFETCH(QString, failure);

        RecordingServer server;
        // Each row is served as application/octet-stream, so the content type can't help to choose
        // the view; what is left to go by is the path and the bytes.
        server.route("GET", path, Reply::text(200, body, "application/octet-stream"));
        AttachmentPreview preview;
        // The spy has to be attached before the preview is opened, as the first change comes while
        // openPreview() is still running.
        QSignalSpy downloading(&preview, &AttachmentPreview::downloadingPreviewURLChanged);
        const QUrl url = server.url(path);
        // The two checks before awaitTask() require that the URL is already set when openPreview()
        // returns, before the event loop has turned once.
        auto task = preview.openPreview(url);
        QCOMPARE(preview.downloadingPreviewURL(), std::optional(url));
        QVERIFY(preview.isDownloading(url));
        awaitTask(std::move(task));
        QVERIFY(!preview.downloadingPreviewURL());
        // Two changes: one when the URL is set and one when it is cleared. A third would mean that
        // the state flickered during a single download.
        QCOMPARE(downloading.count(), 2);
        QVERIFY(!preview.previewLoadError());
        QCOMPARE(server.requestCount(), 1);
        QVERIFY(!server.lastRequest().hasHeader("Authorization"));

        // Markdown takes another route: its text and title are kept in memory, no copy is written,
        // and there is no preview window to check, so these rows end here.
        if (kind == -1) {
            QCOMPARE(preview.markdownTitle(), std::optional(url.fileName()));
            QCOMPARE(preview.markdownText(), std::optional(QString::fromUtf8(body)));
            QVERIFY(!preview.previewFile());
            return;
        }
        QVERIFY(!preview.markdownText());
        QVERIFY(preview.previewFile());
        const QFileInfo copy(*preview.previewFile());
        QCOMPARE(copy.suffix(), extension);
        QCOMPARE(copy.absolutePath(), AttachmentPreview::previewDirectory());
        // fromString() gives a null UUID for anything that is not one, so this proves that the
        // copy's name carries nothing of the server's file name but the extension. The readable
        // name travels separately, as previewName().
        QVERIFY(!QUuid::fromString(copy.completeBaseName()).isNull());
        QCOMPARE(preview.previewName(), url.fileName());
        QFile file(copy.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), body);

        AttachmentPreviewWindow window(copy.filePath(), preview.previewName());
        QCOMPARE(int(window.kind()), kind);
        waitForImage(window);
        // A null QString compares equal to an empty one, so the rows without a failure text match
        // a window whose failure is empty.
        QCOMPARE(window.failure(), failure);
        auto *failureView = window.findChild<ContentUnavailableView *>(u"AttachmentPreviewFailure"_s);
        QCOMPARE(failureView != nullptr, !failure.isEmpty());
        if (failureView) {
            QCOMPARE(failureView->title(), failure);
            QVERIFY(!window.findChild<QWidget *>(u"AttachmentPreviewInfo"_s));
        }
        // The window is not shown in this test. Grabbing it still lays it out and paints it, so
        // the fitted zoom below is read from a window that has its size.
        window.resize(window.sizeHint());
        (void)window.grab();
        if (window.kind() == Kind::image && failure.isEmpty()) {
            const qreal fitted = window.zoom();
            // The new zoom is taken relative to the fitted one, which depends on the window's
            // size, so it is a real change whatever the fitted value was.
            window.setZoom(fitted * 2);
            QCOMPARE(window.zoom(), fitted * 2);
        }
        if (window.kind() == Kind::text) {
            QTRY_VERIFY(window.isTextRendered());
            QCOMPARE(columnText(window.textColumn()), QString::fromUtf8(body));
        }
    }

    void failures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("error");

        QTest::newRow("404") << u"/uploads/informe.pdf"_s << Reply::json(404, "{}")
                             << u"No se pudo descargar el archivo (código 404)."_s;
        QTest::newRow("500 markdown") << u"/uploads/informe.md"_s << Reply::text(500, "x")
                                      << u"No se pudo descargar el archivo (código 500)."_s;
        // The byte E9 is é in Latin-1, but in UTF-8 it opens a three-byte letter that never
        // follows. The status is 200, so the error has to come from the content.
        QTest::newRow("markdown not UTF-8") << u"/uploads/informe.md"_s << Reply::text(200, "caf\xe9")
                                            << AttachmentPreview::notUTF8Text;
    }

    void failures()
    {
        QFETCH(QString, path);
        QFETCH(Reply, reply);
        QFETCH(QString, error);

        RecordingServer server;
        server.route("GET", path, reply);
        AttachmentPreview preview;
        awaitTask(preview.openPreview(server.url(path)));
        QCOMPARE(preview.previewLoadError(), std::optional(error));
        QVERIFY(!preview.previewFile());
        QVERIFY(!preview.markdownText());
        QVERIFY(!preview.markdownTitle());
        QVERIFY(!preview.downloadingPreviewURL());

        // The next failure replaces the text; closing the alert clears it.
        awaitTask(preview.openPreview(QUrl(u"http://127.0.0.1:9/cerrado.pdf"_s)));
        QVERIFY(preview.previewLoadError());
        // A connection that fails has no HTTP status to name, so its text must differ from that of
        // any row; an equal text would mean that the old error was left standing.
        QVERIFY(preview.previewLoadError() != std::optional(error));
        preview.clearPreviewLoadError();
        QVERIFY(!preview.previewLoadError());
    }

    // A long Markdown document is kept only a little past what the viewer shows, so the viewer still
    // tells that it is cut, and bytes that are not UTF-8 anywhere in it still fail it.
    void longMarkdown_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qsizetype>("keptBytes"); // -1: the whole body; 0: not UTF-8

        // The expected sizes follow from the limit. Plain letters are kept up to one byte past it,
        // which is enough to tell that the text goes on. In the row with two-byte letters, take a
        // limit of 100: after "ab" the letters start at even offsets, so a cut at 101 would split
        // the one at 100 and 101, and 102 bytes are kept.
        const qsizetype limit = AttachmentPreviewWindow::textLimitBytes;
        QTest::newRow("at the limit") << QByteArray(limit, 'a') << qsizetype(-1);
        QTest::newRow("twice the limit") << QByteArray(2 * limit, 'a') << limit + 1;
        // Two-byte letters from the third byte on: the one across the limit is kept whole.
        QTest::newRow("letter across the cut") << "ab" + QByteArray("é").repeated(limit) << limit + 2;
        // The bad byte lies far beyond the part that is kept, so the check has to run over the
        // whole body and can't stop once enough text has been collected.
        QTest::newRow("not UTF-8 past the cut") << QByteArray(3 * limit, 'a') + "caf\xe9" << qsizetype(0);
        // The byte 80 can only continue a letter, and here it directly follows the limit + 1 bytes
        // that would be kept. Code that completes a letter across the cut must not take it for the
        // rest of one.
        QTest::newRow("stray byte at the cut") << QByteArray(limit + 1, 'a') + "\x80" + QByteArray(limit, 'a')
                                               << qsizetype(0);
        // C3 opens a two-byte letter whose second byte never comes. This shows only once the body
        // has ended, so a letter still open at the end has to count as an error.
        QTest::newRow("cut letter at the end") << QByteArray(2 * limit, 'a') + "\xc3" << qsizetype(0);
    }

    void longMarkdown()
    {
        QFETCH(QByteArray, body);
        QFETCH(qsizetype, keptBytes);
        RecordingServer server;
        server.route("GET", u"/uploads/registro.md"_s, Reply::text(200, body, "text/markdown"));
        AttachmentPreview preview;
        awaitTask(preview.openPreview(server.url(u"/uploads/registro.md"_s)));
        if (keptBytes == 0) {
            QCOMPARE(preview.previewLoadError(), std::optional(AttachmentPreview::notUTF8Text));
            QVERIFY(!preview.markdownText());
            return;
        }
        QVERIFY(!preview.previewLoadError());
        QVERIFY(preview.markdownText());
        // Encoding the text again makes it comparable byte by byte. The size alone would not do:
        // the prefix check below also catches replaced or dropped letters.
        const QByteArray kept = preview.markdownText()->toUtf8();
        QCOMPARE(kept.size(), keptBytes < 0 ? body.size() : keptBytes);
        QVERIFY(body.startsWith(kept));
    }

    // A download's body is taken out of the reply as it comes: none of it waits there for one big
    // copy on the window's thread after the last byte.
    void downloadTakenAsItComes_data()
    {
        // The two rows cover both ways a body can take: Markdown is decoded into memory, any other
        // file is written to a copy.
        QTest::addColumn<QString>("path");
        QTest::newRow("Markdown document") << u"/uploads/registro.md"_s;
        QTest::newRow("copy for the window") << u"/uploads/registro.log"_s;
    }

    void downloadTakenAsItComes()
    {
        QFETCH(QString, path);
        // The line has 19 bytes, as í takes two, so 441505 repeats give 8388595 bytes, just under
        // 8 MiB and far more than the 64 KiB that may be left in the reply.
        const QByteArray body = QByteArray("línea de registro\n").repeated(8 * 1024 * 1024 / 19);
        RecordingServer server;
        server.route("GET", path, Reply::text(200, body, "text/plain"));
        // Starts at -1 so that a handler that never ran can't be mistaken for a reply with nothing
        // left in it; the check below asks for at least 0.
        qint64 leftInReply = -1;
        const QMetaObject::Connection finished = connect(sharedNetworkAccessManager(), &QNetworkAccessManager::finished,
                                                         this, [&](QNetworkReply *reply) { leftInReply = reply->bytesAvailable(); });
        // The network manager outlives this test and the handler writes to a local variable by
        // reference. Without the disconnect, a download in a later test would write to a variable
        // that is gone.
        const auto disconnectFinished = qScopeGuard([&] { disconnect(finished); });
        AttachmentPreview preview;
        awaitTask(preview.openPreview(server.url(path)));
        QVERIFY(!preview.previewLoadError());
        QVERIFY2(leftInReply >= 0 && leftInReply <= 64 * 1024, qPrintable(u"%1 bytes left in the reply"_s.arg(leftInReply)));
        if (preview.markdownText()) {
            // Markdown is cut a little past the viewer's limit, so a prefix is all that can be
            // asked for here; the copy further down must hold the whole body.
            QVERIFY(body.startsWith(preview.markdownText()->toUtf8()));
            return;
        }
        QVERIFY(preview.previewFile());
        QFile copy(*preview.previewFile());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), body);
    }

    // Whether the copy changed is found out away from the window: a copy that can't be read at
    // once (here a named pipe nobody writes to yet) leaves the window answering meanwhile.
    void slowCopyLeavesTheWindowAnswering()
    {
        RecordingServer server;
        // The random name makes sure that nothing lies at the copy's path yet: mkfifo() fails when
        // the path exists.
        const QString path = u"/uploads/planos-%1.pdf"_s.arg(QUuid::createUuid().toString(QUuid::Id128));
        server.route("GET", path, Reply::text(200, "%PDF nuevo", "application/pdf"));
        const QUrl url = server.url(path);
        const QByteArray copy = QFile::encodeName(AttachmentPreview::copyPath(url));
        QVERIFY(!copy.isEmpty());
        // Opening a pipe for reading blocks until someone opens it for writing, so whoever reads
        // the present copy to compare it hangs here until the thread below lets go.
        QCOMPARE(::mkfifo(copy.constData(), 0600), 0);

        // The writer comes when the test asks for it, or after a while when the window is stuck.
        std::atomic<bool> release = false;
        std::atomic<bool> released = false;
        std::thread writer([&] {
            // If the window's thread itself hangs in the read, it can never set release. After ten
            // seconds the writer goes ahead anyway, so the test fails instead of hanging.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!release && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            released = true;
            // With O_NONBLOCK, opening the pipe for writing fails at once while nobody reads, so
            // the loop tries again every millisecond, up to 30 seconds after the thread started. A
            // blocking open could wait forever for a reader and join() with it. Closing at once
            // gives the reader an empty file, which differs from the download, so the copy has to
            // be written anew.
            for (int fd = -1; fd < 0 && std::chrono::steady_clock::now() < giveUp + std::chrono::seconds(20);) {
                fd = ::open(copy.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // Any failing check returns early, and destroying a thread that is still joinable ends the
        // whole program. The guard lets the writer go and joins it on every way out.
        const auto stopWriter = qScopeGuard([&] {
            release = true;
            writer.join();
        });

        AttachmentPreview preview;
        const auto outcome = std::make_shared<TaskOutcome<void>>();
        // Unlike awaitTask(), this starts the task and comes back, so the test can watch the
        // window's thread while the read is still hanging; the end shows in outcome.
        TaskRunnerDetail::drive(preview.openPreview(url), outcome);
        QTRY_COMPARE(server.requestCount(), 1);
        bool answeredWhileReading = false;
        // The timer runs on the window's thread. If that thread is stuck in the read, the timer
        // can't fire until the writer has given up and set released, and the answer stays false.
        QTimer::singleShot(20, &preview, [&] { answeredWhileReading = !released; });
        QTRY_VERIFY(released || answeredWhileReading);
        QVERIFY(answeredWhileReading);

        release = true;
        QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 30'000);
        QCOMPARE(preview.previewFile(), std::optional(QString::fromLocal8Bit(copy)));
        // This also proves that a regular file has taken the pipe's place: opening a pipe for
        // reading would wait for a writer that no longer comes.
        QFile written(*preview.previewFile());
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("%PDF nuevo"));
    }

    // A download promising more than any attachment may be fails at once, not after the bytes came:
    // the server sends the headers alone and then stays silent, so only they can have told.
    void oversizedDownloadFailsAtOnce()
    {
        // One byte over the maximum is the smallest size that has to be refused.
        StreamingServer server(remoteImageMaxBytes + 1);
        AttachmentPreview preview;
        awaitTask(preview.openPreview(server.url(u"/uploads/planos.pdf"_s)));
        QCOMPARE(preview.previewLoadError(), std::optional(APIError::replyTooLarge().message));
        QVERIFY(!preview.previewFile());
    }

    // A picture larger than the screen is decoded at most at the screen's size, its shape kept,
    // and zooming works on that image.
    void decodesAtMostTheScreen()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"plano.png"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(hugePng(QSize(6000, 3000)));
        file.close();

        AttachmentPreviewWindow window(path, u"plano.png"_s);
        QCOMPARE(window.kind(), Kind::image);
        waitForImage(window);
        QVERIFY(window.failure().isEmpty());
        const QSize bound = window.imageBound();
        const QSize decoded = window.imageSize();
        QVERIFY2(decoded.width() <= bound.width() && decoded.height() <= bound.height(),
                 qPrintable(u"%1x%2 in %3x%4"_s.arg(decoded.width()).arg(decoded.height()).arg(bound.width()).arg(bound.height())));
        // At least one side must reach the bound, so a picture shrunk further than needed fails as
        // well.
        QVERIFY(decoded.width() == bound.width() || decoded.height() == bound.height());
        // The source is twice as wide as high, and the tolerance leaves room for rounding: a width
        // of 1365 gives a height of 682 or 683, which is off by 1 either way.
        QVERIFY(qAbs(decoded.width() - 2 * decoded.height()) <= 2);
        window.setZoom(8);
        QCOMPARE(window.zoom(), 8.0);
        // Zooming changes the scale at which the picture is drawn; the decoded picture itself must
        // keep its size and not be decoded again larger.
        QCOMPARE(window.imageSize(), decoded);
        window.resize(window.sizeHint());
        (void)window.grab();
    }

    // A picture is decoded off the window, which shows it is loading meanwhile, and within the
    // bounds of every downloaded picture: what cannot be decoded small enough is refused.
    void decodesOffTheWindowWithinBounds_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("failure");
        // A refusal read off the header may be over before the window is built: only a decode that
        // takes a while is sure to be seen loading.
        QTest::addColumn<bool>("seenLoading");
        // The data is that of a 64 × 64 picture, but the header claims 144 million pixels, or 576
        // MB at four bytes each. A progressive JPEG needs its coefficients for the whole picture
        // before it can be finished, so a smaller output does not make it cheap.
        QTest::newRow("progressive jpeg declaring 12000 × 12000")
            << declaringSize(progressiveJpeg(QImage(64, 64, QImage::Format_RGB32)), QSize(12000, 12000))
            << AttachmentPreviewWindow::imageFailureText << false;
        // At six bytes a pixel the full picture takes 216 MB, more than twice the growth allowed
        // below, so the test passes only if it is never held whole in memory.
        QTest::newRow("16-bit png") << hugePng(QSize(6000, 6000), PngLayout::rgb16) << QString() << true;
    }

    void decodesOffTheWindowWithinBounds()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, failure);
        QFETCH(bool, seenLoading);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"foto.jpg"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        // The peak is brought down first, as a higher one left by an earlier test would hide what
        // this decode takes. It has to happen before the window is built, because building it
        // starts the decode.
        resetPeakMemory();
        const double before = peakMemoryMB();
        AttachmentPreviewWindow window(path, u"foto.jpg"_s);
        if (seenLoading)
            QVERIFY(window.findChild<QWidget *>(u"AttachmentPreviewLoading"_s));
        waitForImage(window);
        QCOMPARE(window.failure(), failure);
        QVERIFY2(peakMemoryMB() - before < 100, qPrintable(u"peak grew by %1 MB"_s.arg(peakMemoryMB() - before)));
        if (failure.isEmpty()) {
            const QSize bound = window.imageBound();
            QVERIFY(window.imageSize().width() <= bound.width() && window.imageSize().height() <= bound.height());
        }
    }

    // A text over the limit shows its first part under the notice.
    void longText()
    {
        QTemporaryDir dir;
        for (const qint64 size : {AttachmentPreviewWindow::textLimitBytes, AttachmentPreviewWindow::textLimitBytes + 1}) {
            const QString path = dir.filePath(u"registro-%1.log"_s.arg(size));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The line has 7 bytes, as í takes two, and the remainder is filled with x to meet the
            // size exactly: for 100 bytes, 14 lines make 98 and two x follow.
            file.write(QByteArray("línea\n").repeated(size / 7) + QByteArray(size % 7, 'x'));
            file.close();
            QCOMPARE(QFileInfo(path).size(), size);
            AttachmentPreviewWindow window(path, u"registro.log"_s);
            auto *notice = window.findChild<QLabel *>(u"TextLimitNotice"_s);
            QCOMPARE(notice != nullptr, size > AttachmentPreviewWindow::textLimitBytes);
            if (notice)
                QCOMPARE(notice->text(), AttachmentPreviewWindow::textLimitNotice);
        }
    }

    // Whatever the shape of its lines, a text is read away from the window and shows with work
    // bounded by the view: few pieces laid out, each of bounded length, whatever the text's
    // length; and nothing of the text is lost.
    void textShowsWithBoundedWork_data()
    {
        QTest::addColumn<QByteArray>("bytes");

        // Rounds down to whole pieces, so no letter is cut at the end: the 7-byte piece of the row
        // without spaces goes 37449 times into 256 KiB and gives 262143 bytes.
        const auto repeated = [](const QByteArray &piece, qsizetype bytes) { return piece.repeated(bytes / piece.size()); };
        constexpr qsizetype size = 256 * 1024;
        QTest::newRow("one long line") << repeated("12:00:01 servicio listo en el puerto 8080 ", size);
        QTest::newRow("short lines") << repeated("línea\n", size);
        QTest::newRow("line breaks only") << repeated("\n", size);
        // Letters of one, two and four bytes without a single space: the text has to be cut into
        // pieces with no word boundary to go by.
        QTest::newRow("line without spaces") << repeated("a\xc3\xa9\xf0\x9f\x98\x80", size);
        // Mixes lone carriage returns, a 64 KiB stretch without any break, and pairs of carriage
        // return and line feed, where each pair has to count as one line break.
        QTest::newRow("lines ended by carriage returns") << repeated("registro\r", size / 4) + repeated("x", size / 4)
                                                         + repeated("registro\r\n", size / 4);
        QTest::newRow("over the limit") << repeated("palabra ", 2 * AttachmentPreviewWindow::textLimitBytes);
    }

    void textShowsWithBoundedWork()
    {
        QFETCH(QByteArray, bytes);
        // A window of 600 points holds a few dozen pieces at most, whatever the text.
        constexpr qsizetype screenItems = 64;

        QTemporaryDir dir;
        const QString path = dir.filePath(u"registro.log"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();

        AttachmentPreviewWindow window(path, u"registro.log"_s);
        TextColumn *column = window.textColumn();
        QVERIFY(column);
        window.resize(window.sizeHint());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(window.isTextRendered());
        (void)window.grab();
        // Fewer than a quarter of the items may be laid out. The fixed bound below would not
        // notice a text so small that all of it fits within 64 pieces.
        QVERIFY(column->layoutsMade() * 4 < column->itemCount());
        QVERIFY2(column->layoutsMade() <= screenItems, qPrintable(u"%1 pieces laid out"_s.arg(column->layoutsMade())));
        // Bounds the characters too, as a few pieces of enormous length would pass the count above
        // and still take long to lay out.
        QVERIFY(column->charactersLaidOut() <= screenItems * textPieceCharacters);

        QTest::keyClick(column, Qt::Key_End);
        (void)window.grab();
        // The view must really have moved, or the bound below would just measure the first screen
        // again.
        QVERIFY(column->topItem() > 0);
        QVERIFY(column->laidOutItems() <= screenItems);

        const QString shown = QString::fromUtf8(bytes.first(std::min(bytes.size(), AttachmentPreviewWindow::textLimitBytes)));
        // The pairs are replaced first; the other way round, each would turn into two line feeds.
        // The inner QString is a copy, because replace() changes the string it is called on.
        QCOMPARE(columnText(column), QString(shown).replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n'));
        QCOMPARE(window.findChild<QLabel *>(u"TextLimitNotice"_s) != nullptr, bytes.size() > AttachmentPreviewWindow::textLimitBytes);

        // A screen reader finds the end of the text, and no more of it than the column holds.
        QAccessibleInterface *document = QAccessible::queryAccessibleInterface(column);
        QString last;
        qsizetype exposed = 0;
        for (int i = 0; i < document->childCount(); ++i) {
            // Children with other roles are passed over. Each paragraph overwrites last, so after
            // the loop it holds the final one.
            if (QAccessibleInterface *piece = document->child(i); piece->role() == QAccessible::Paragraph) {
                ++exposed;
                last = piece->textInterface()->text(0, piece->textInterface()->characterCount());
            }
        }
        // At least one paragraph is required, since with none the comparison below would pass on
        // an empty string.
        QVERIFY(exposed > 0 && exposed <= column->laidOutItems());
        // Both sides are trimmed, as the text may end in spaces or line breaks. For the row of
        // line breaks only, both become empty and the check holds.
        QVERIFY(columnText(column).trimmed().endsWith(last.trimmed()));
    }

    // The same file opened again keeps its one copy: the bytes aren't written again, unless the
    // server's file changed.
    void sameFileOneCopy()
    {
        RecordingServer server;
        const QString path = u"/uploads/informe-%1.pdf"_s.arg(QUuid::createUuid().toString(QUuid::Id128));
        server.route("GET", path, Reply::text(200, "%PDF uno", "application/pdf"));
        AttachmentPreview preview;
        awaitTask(preview.openPreview(server.url(path)));
        QVERIFY(preview.previewFile());
        const QString copy = *preview.previewFile();
        struct stat before;
        QCOMPARE(::stat(QFile::encodeName(copy).constData(), &before), 0);

        // Clears the old path first, so that the comparison after the second open can't be met by
        // a value left from the first.
        preview.clearPreviewFile();
        awaitTask(preview.openPreview(server.url(path)));
        QCOMPARE(preview.previewFile(), std::optional(copy));
        struct stat after;
        QCOMPARE(::stat(QFile::encodeName(copy).constData(), &after), 0);
        // The inode would change if a new file had been put in place, the modification time if the
        // same file had been written again; both are needed to rule out any write.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        // The file is still downloaded on each open: what is saved is the writing, not the
        // request.
        QCOMPARE(server.requestCount(), 2);

        server.reset();
        // The new body has the same length as the old one, 8 bytes, so comparing sizes would not
        // notice the change; the contents have to be compared.
        server.route("GET", path, Reply::text(200, "%PDF dos", "application/pdf"));
        awaitTask(preview.openPreview(server.url(path)));
        QCOMPARE(preview.previewFile(), std::optional(copy));
        QFile changed(copy);
        QVERIFY(changed.open(QIODevice::ReadOnly));
        QCOMPARE(changed.readAll(), QByteArray("%PDF dos"));
    }

    void copyExtension_data()
    {
        QTest::addColumn<QString>("url");
        // A null extension means that no exact result is asked for, just the pattern that holds
        // for each row.
        QTest::addColumn<QString>("extension");

        QTest::newRow("lower-cased") << u"https://h.example/a/Foto.JPEG"_s << u"jpeg"_s;
        QTest::newRow("none") << u"https://h.example/a/archivo"_s << u"bin"_s;
        QTest::newRow("trailing dot") << u"https://h.example/a/archivo."_s << u"bin"_s;
        // Hostile names: whatever comes out is letters and digits only (checked for every row).
        QTest::newRow("encoded separators") << u"https://h.example/a/x.p%2F..%2Fd%5Cf"_s << QString();
        QTest::newRow("encoded dots and NUL") << u"https://h.example/a/x.%2E%2E%00sh"_s << QString();
        // The symbols decode to a dollar sign and two braces. Nothing is left once they are
        // dropped, so the result falls back to bin, as for a name without an extension.
        QTest::newRow("only symbols") << u"https://h.example/a/x.%24%7B%7D"_s << u"bin"_s;
        QTest::newRow("non-ASCII letters dropped") << u"https://h.example/a/x.p%C3%A9f"_s << u"pf"_s;
        QTest::newRow("at most ten") << u"https://h.example/a/x.abcdefghijklmnop"_s << u"abcdefghij"_s;
        QTest::newRow("query not part of it") << u"https://h.example/a/x.txt?v=../../evil"_s << u"txt"_s;
    }

    void copyExtension()
    {
        QFETCH(QString, url);
        QFETCH(QString, extension);
        const QString result = AttachmentPreview::copyExtension(QUrl(url));
        QVERIFY2(QRegularExpression(u"^[a-z0-9]{1,10}$"_s).match(result).hasMatch(), qPrintable(result));
        if (!extension.isNull())
            QCOMPARE(result, extension);
    }

    // The folder is the user's alone and the copies are readable only by them, also when the
    // folder was there before with looser modes.
    void privateFolderAndModes()
    {
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        QDir().mkpath(cache + u"/previews"_s);
        // These flags are hexadecimal digits for owner, current user, group and others, so 0x7777
        // opens the folder to everyone. It is set after mkpath(), whose own result depends on the
        // process's umask.
        QFile::setPermissions(cache + u"/previews"_s, QFileDevice::Permissions(0x7777));

        const QString directory = AttachmentPreview::previewDirectory();
        QCOMPARE(directory, QDir(cache).filePath(u"previews"_s));
        const QFileDevice::Permissions others(0x0077); // group and everyone else
        const QFileDevice::Permissions folder = QFileInfo(directory).permissions();
        QCOMPARE(folder & others, QFileDevice::Permissions());
        // Only the owner's digit is compared, because Qt also reports the current user's rights in
        // a digit of their own, which would spoil a comparison of the whole value.
        QCOMPARE(folder & QFileDevice::Permissions(0x7000),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        QString error;
        // A fresh name makes writeCopy() create the file, so the modes checked below are those it
        // gives and not those of a copy kept from before.
        const QUrl url(u"https://h.example/uploads/%1.txt"_s.arg(QUuid::createUuid().toString(QUuid::Id128)));
        const QString path = AttachmentPreview::writeCopy("hola", url, &error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        QCOMPARE(QFileInfo(path).dir().absolutePath(), directory);
        const QFileDevice::Permissions copy = QFileInfo(path).permissions();
        QCOMPARE(copy & others, QFileDevice::Permissions());
        QCOMPARE(copy & QFileDevice::Permissions(0x7000), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Another file never lands on this copy.
        const QString second = AttachmentPreview::writeCopy("hola", QUrl(url.toString() + u"?v=2"_s), &error);
        // A failed write gives an empty path, which would also differ from the first one, so
        // success is checked before the comparison. The query has no part in the extension but
        // does tell one copy from another.
        QVERIFY(!second.isEmpty());
        QVERIFY(second != path);
    }
};

// The windows need an application object, which this macro creates before running the slots. The
// .moc include below is needed because the class with Q_OBJECT is defined in a source file and not
// in a header.
QTEST_MAIN(tst_AttachmentPreview)
#include "tst_AttachmentPreview.moc"
