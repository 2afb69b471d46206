// Plan images: fetched without credentials, measured in pixels, failures as the plan screens
// expect them.

#include "support/APIErrorPrinters.h"
#include "support/HugeImages.h"
#include "support/RecordingServer.h"
#include "support/StreamingServer.h"
#include "support/TaskRunner.h"
#include "ui/RemoteImageLoader.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImageReader>
#include <QImageWriter>
#include <QScopeGuard>
#include <QTcpServer>
#include <QThreadPool>
#include <QtEndian>
#include <QTest>

namespace {

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        qFatal("cannot write %s", format);
    return bytes;
}

QImage filled(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(Qt::darkCyan);
    return image;
}

qsizetype markerAt(const QByteArray &jpeg, uchar marker)
{
    for (qsizetype at = 2; at + 4 < jpeg.size();) {
        if (uchar(jpeg.at(at + 1)) == marker)
            return at;
        at += 2 + ((uchar(jpeg.at(at + 2)) << 8) | uchar(jpeg.at(at + 3)));
    }
    qFatal("no marker %x", marker);
}

// Behind the start of the image: a restart marker, which has no length, two stray bytes, and a
// comment whose length, read from the stray bytes, looks like a baseline frame header. A walk
// that reads a length after every marker jumps from the restart marker straight to that "frame".
QByteArray behindStandaloneMarkers(const QByteArray &jpeg)
{
    const QByteArray trick("\xFF\xD0\x00\x04\xFF\xFE\xFF\xC0", 8);
    return jpeg.left(2) + trick + QByteArray(0xFFC0 - 2, '\0') + jpeg.mid(2);
}

// A progressive JPEG whose last scan is repeated until there are `scans`: each scan goes over the
// whole picture.
QByteArray withScans(const QByteArray &jpeg, int scans)
{
    const qsizetype end = jpeg.lastIndexOf("\xFF\xD9");
    const qsizetype last = jpeg.lastIndexOf("\xFF\xDA");
    const int present = int(jpeg.count("\xFF\xDA"));
    return jpeg.left(end) + jpeg.mid(last, end - last).repeated(scans - present + 1) + jpeg.mid(end);
}

// A sequential JPEG whose first scan carries only the first component: libjpeg then keeps the
// whole picture's coefficients until the other components' scans came.
QByteArray nonInterleaved(const QByteArray &jpeg)
{
    const qsizetype sos = markerAt(jpeg, 0xDA);
    const int length = (uchar(jpeg.at(sos + 2)) << 8) | uchar(jpeg.at(sos + 3));
    const int components = uchar(jpeg.at(sos + 4));
    QByteArray scan("\xFF\xDA\x00\x08\x01", 5);
    scan += jpeg.mid(sos + 5, 2);                         // the first component and its tables
    scan += jpeg.mid(sos + 5 + 2 * components, 3);        // spectral selection and approximation
    return jpeg.left(sos) + scan + jpeg.mid(sos + 2 + length);
}

} // namespace

class tst_RemoteImageLoader : public QObject
{
    Q_OBJECT

private slots:
    void measuresInPixels_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSizeF>("size");
        QTest::newRow("png") << encoded(filled(320, 200), "PNG") << QSizeF(320, 200);
        QImage highResolution = filled(300, 150);
        highResolution.setDotsPerMeterX(5669); // 144 dots per inch
        highResolution.setDotsPerMeterY(5669);
        QTest::newRow("png at 144 dpi") << encoded(highResolution, "PNG") << QSizeF(300, 150);
        QTest::newRow("jpeg") << encoded(filled(64, 48), "JPEG") << QSizeF(64, 48);
        QTest::newRow("grey jpeg") << encoded(filled(64, 48, QImage::Format_Grayscale8), "JPEG") << QSizeF(64, 48);
        QTest::newRow("bmp") << encoded(filled(30, 20), "BMP") << QSizeF(30, 20);
        if (QImageWriter::supportedImageFormats().contains("webp"))
            QTest::newRow("webp") << encoded(filled(40, 90), "WEBP") << QSizeF(40, 90);
        // Larger than Qt's default allocation limit of 128 MB once decoded.
        QTest::newRow("large scan") << encoded(filled(7000, 5000), "PNG") << QSizeF(7000, 5000);
    }

    void measuresInPixels()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSizeF, size);
        RecordingServer server;
        server.enqueue(RecordingServer::Reply::text(200, bytes, "image/png"));
        const TaskOutcome<RemoteImage> outcome = runTask(loadRemoteImage(server.url(QStringLiteral("/media/maps/7.png"))));
        QVERIFY(outcome.finished);
        QVERIFY2(!outcome.error, outcome.error ? qPrintable(outcome.error->message) : "");
        QCOMPARE(outcome.value->size, size);
        QCOMPARE(QSizeF(outcome.value->image.size()), size);

        const RecordedRequest r = server.lastRequest();
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.path, QStringLiteral("/media/maps/7.png"));
        QVERIFY(!r.hasHeader("Authorization"));
        QVERIFY(!r.hasHeader("Accept"));
    }

    // Qt's allocation limit is process-wide: set once as the application starts, on its thread,
    // never by a decode running on another.
    void readerLimitIsSetOnceAtStartUp()
    {
        const int atStartUp = int(remoteImageMaxPixels * 4 / (1024 * 1024));
        QCOMPARE(QImageReader::allocationLimit(), atStartUp);
        QImageReader::setAllocationLimit(atStartUp + 1);
        const auto restore = qScopeGuard([atStartUp] { QImageReader::setAllocationLimit(atStartUp); });
        RecordingServer server;
        server.enqueue(RecordingServer::Reply::text(200, encoded(filled(30, 20), "BMP"), "image/bmp"));
        const TaskOutcome<RemoteImage> outcome = runTask(loadRemoteImage(server.url(QStringLiteral("/media/1.bmp"))));
        QVERIFY(outcome.value);
        QCOMPARE(QImageReader::allocationLimit(), atStartUp + 1);
    }

    // A picture is decoded just large enough to cover what it fills, scaled while it is read:
    // never whole and then scaled, so a small file declaring a huge picture costs little.
    void decodesAtTheShownSize_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<QSize>("decoded");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<double>("peakMB"); // most the decode may add to the process; 0: not checked

        // 324 MB once decoded whole, more than the limit.
        const QSize huge(9000, 9000);
        QTest::newRow("huge png, thumbnail") << hugePng(huge) << QSize(96, 96) << QSize(96, 96) << QSizeF(huge) << 60.0;
        QTest::newRow("wide png covers the square") << hugePng(QSize(4000, 2000)) << QSize(240, 240) << QSize(480, 240)
                                                    << QSizeF(4000, 2000) << 0.0;
        QTest::newRow("huge png, plan: the limit") << hugePng(huge) << QSize() << QSize(8192, 8192) << QSizeF(huge) << 0.0;
        QTest::newRow("small picture is not enlarged") << encoded(filled(40, 30), "PNG") << QSize(96, 96) << QSize(40, 30)
                                                       << QSizeF(40, 30) << 0.0;
        QTest::newRow("jpeg") << encoded(filled(2000, 1000), "JPEG") << QSize(100, 100) << QSize(200, 100)
                              << QSizeF(2000, 1000) << 0.0;
        QTest::newRow("jpeg declaring a huge size") << declaringSize(encoded(filled(64, 64), "JPEG"), QSize(12000, 12000))
                                                    << QSize(96, 96) << QSize(96, 96) << QSizeF(12000, 12000) << 60.0;
        // Read whole, then scaled: allowed while the whole picture is within the limit.
        QTest::newRow("grey png") << hugePng(QSize(3000, 2000), PngLayout::grey) << QSize(96, 96) << QSize(144, 96)
                                  << QSizeF(3000, 2000) << 0.0;
        QTest::newRow("interlaced png") << hugePng(QSize(3000, 2000), PngLayout::interlaced) << QSize(96, 96) << QSize(144, 96)
                                        << QSizeF(3000, 2000) << 0.0;
        QTest::newRow("progressive jpeg") << progressiveJpeg(filled(2000, 1000)) << QSize(100, 100) << QSize(200, 100)
                                          << QSizeF(2000, 1000) << 0.0;
        if (QImageWriter::supportedImageFormats().contains("webp"))
            QTest::newRow("webp") << encoded(filled(900, 300), "WEBP") << QSize(60, 60) << QSize(180, 60)
                                  << QSizeF(900, 300) << 0.0;

        // Kept at 8 bits a channel, read row by row at the shown size whatever the file's layout.
        const QSize square(6000, 6000);
        QTest::newRow("16-bit png, plan") << hugePng(square, PngLayout::rgb16) << QSize() << square << QSizeF(square) << 200.0;
        QTest::newRow("16-bit png, thumbnail") << hugePng(square, PngLayout::rgb16) << QSize(96, 96) << QSize(96, 96)
                                               << QSizeF(square) << 60.0;
        QTest::newRow("palette png, plan") << hugePng(huge, PngLayout::palette) << QSize() << QSize(8192, 8192) << QSizeF(huge)
                                           << 320.0;
        const QSize limit(8192, 8192);
        QTest::newRow("grey png at the limit, thumbnail") << hugePng(limit, PngLayout::grey) << QSize(96, 96) << QSize(96, 96)
                                                          << QSizeF(limit) << 60.0;
        QTest::newRow("grey png over the limit, thumbnail") << hugePng(huge, PngLayout::grey) << QSize(96, 96) << QSize(96, 96)
                                                            << QSizeF(huge) << 60.0;
        // libjpeg scales by eighths (9000 at 7/8 is 7875), then the rest is scaled row by row.
        const QByteArray small = encoded(filled(64, 64), "JPEG");
        for (const int side : {9000, 17000})
            QTest::addRow("baseline jpeg plan of %d", side) << declaringSize(small, QSize(side, side)) << QSize()
                                                            << QSize(8192, 8192) << QSizeF(side, side) << 320.0;
        QTest::newRow("baseline jpeg plan of 16384") << declaringSize(small, QSize(16384, 16384)) << QSize()
                                                     << QSize(8192, 8192) << QSizeF(16384, 16384) << 320.0;
        // The coefficients of the whole picture (192 MB here) are held, and counted.
        QTest::newRow("progressive jpeg at the limit, thumbnail")
            << declaringSize(progressiveJpeg(filled(64, 64)), limit) << QSize(96, 96) << QSize(96, 96) << QSizeF(limit)
            << 250.0;
    }

    void decodesAtTheShownSize()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, shown);
        QFETCH(QSize, decoded);
        QFETCH(QSizeF, size);
        QFETCH(double, peakMB);
        RecordingServer server;
        server.enqueue(RecordingServer::Reply::text(200, bytes, "image/png"));
        resetPeakMemory();
        const double before = peakMemoryMB();
        const TaskOutcome<RemoteImage> outcome =
            runTask(loadRemoteImage(server.url(QStringLiteral("/media/1.png")), nullptr, shown), std::chrono::seconds(60));
        const double peak = peakMemoryMB();
        QVERIFY(outcome.finished);
        QVERIFY2(!outcome.error, outcome.error ? qPrintable(outcome.error->message) : "");
        QCOMPARE(outcome.value->image.size(), decoded);
        QCOMPARE(outcome.value->size, size);
        if (peakMB > 0 && before > 0)
            QVERIFY2(peak - before < peakMB, qPrintable(QStringLiteral("peak grew by %1 MB").arg(peak - before)));
    }

    // A picture that cannot be scaled while it is read and is larger than the limit is refused
    // before anything is decoded.
    void refusesWhatCannotBeReadSmall_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("shown");
        QTest::newRow("interlaced png, thumbnail") << hugePng(QSize(10000, 10000), PngLayout::interlaced) << QSize(96, 96);
        QTest::newRow("interlaced png, plan") << hugePng(QSize(9000, 9000), PngLayout::interlaced) << QSize();
        const QSize large(12000, 12000);
        QTest::newRow("progressive jpeg, thumbnail") << declaringSize(progressiveJpeg(filled(64, 64)), large) << QSize(96, 96);
        // Held whole as coefficients however the header is dressed.
        QTest::newRow("progressive jpeg behind standalone markers, thumbnail")
            << behindStandaloneMarkers(declaringSize(progressiveJpeg(filled(64, 64)), large)) << QSize(96, 96);
        QTest::newRow("baseline jpeg with a first scan of one component, thumbnail")
            << nonInterleaved(declaringSize(encoded(filled(64, 64), "JPEG"), large)) << QSize(96, 96);
        QTest::newRow("progressive jpeg of 600 scans") << withScans(progressiveJpeg(filled(64, 64)), 600) << QSize(96, 96);
        // Within the pixel limit, but its coefficients and the result together are not.
        QTest::newRow("progressive jpeg at the limit, plan")
            << declaringSize(progressiveJpeg(filled(64, 64)), QSize(8192, 8192)) << QSize();
    }

    void refusesWhatCannotBeReadSmall()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, shown);
        RecordingServer server;
        server.enqueue(RecordingServer::Reply::text(200, bytes, "image/png"));
        resetPeakMemory();
        const double before = peakMemoryMB();
        const TaskOutcome<RemoteImage> outcome =
            runTask(loadRemoteImage(server.url(QStringLiteral("/media/1.png")), nullptr, shown), std::chrono::seconds(60));
        QVERIFY(outcome.finished);
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind, APIError::Kind::transport);
        QCOMPARE(outcome.error->message, QStringLiteral("No se pudo decodificar la imagen."));
        QVERIFY(peakMemoryMB() - before < 60);
    }

    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<APIError::Kind>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("404") << 404 << QByteArray() << APIError::Kind::notFound << "Recurso no encontrado.";
        QTest::newRow("404 with a message") << 404 << QByteArray(R"({"error":"Plano borrado"})") << APIError::Kind::notFound
                                            << "Plano borrado";
        QTest::newRow("401 is a status like any other") << 401 << QByteArray() << APIError::Kind::unauthorized
                                                        << "Sesión no válida o caducada.";
        QTest::newRow("HTML page") << 200 << QByteArray("<html><body>Login</body></html>") << APIError::Kind::transport
                                   << "No se pudo decodificar la imagen.";
        QTest::newRow("empty body") << 200 << QByteArray() << APIError::Kind::transport << "No se pudo decodificar la imagen.";
        QTest::newRow("truncated png") << 200 << encoded(filled(64, 64), "PNG").left(40) << APIError::Kind::transport
                                       << "No se pudo decodificar la imagen.";
    }

    void failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(APIError::Kind, kind);
        QFETCH(QString, message);
        RecordingServer server;
        server.enqueue(body.isEmpty() ? RecordingServer::Reply::empty(status) : RecordingServer::Reply::text(status, body, "text/html"));
        const TaskOutcome<RemoteImage> outcome = runTask(loadRemoteImage(server.url(QStringLiteral("/media/x.png"))));
        QVERIFY(outcome.finished);
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind, kind);
        QCOMPARE(outcome.error->message, message);
    }

    // A screen that goes takes its downloads with it: the reply is aborted, nothing is decoded.
    void ownerGoneAbortsTheDownload()
    {
        RecordingServer server;
        server.enqueue(RecordingServer::Reply::text(200, encoded(filled(64, 64), "PNG"), "image/png")
                           .withDelay(std::chrono::seconds(3)));
        auto owner = std::make_unique<QObject>();
        bool done = false;
        std::optional<APIError> error;
        [](QUrl url, QObject *screen, bool &finished, std::optional<APIError> &failure) -> QCoro::Task<> {
            try {
                co_await loadRemoteImage(url, screen);
            } catch (const APIError &e) {
                failure = e;
            }
            finished = true;
        }(server.url(QStringLiteral("/media/plan.png")), owner.get(), done, error);
        QVERIFY(server.waitForRequests(1));
        QElapsedTimer clock;
        clock.start();
        owner.reset();
        QTRY_VERIFY(done);
        QVERIFY(clock.elapsed() < 2000);
        QVERIFY(error);
        QCOMPARE(error->kind, APIError::Kind::transport);
    }

    // A decode under way stops when its screen goes: a picture that would take many minutes to
    // inflate frees its worker thread soon after its owner is destroyed.
    void ownerGoneStopsTheDecode()
    {
        RecordingServer server;
        server.enqueue(RecordingServer::Reply::text(200, hugePng(QSize(100000, 100000)), "image/png"));
        QThreadPool *pool = QThreadPool::globalInstance();
        QTRY_COMPARE(pool->activeThreadCount(), 0);
        auto owner = std::make_unique<QObject>();
        bool done = false;
        std::optional<APIError> error;
        [](QUrl url, QObject *screen, bool &finished, std::optional<APIError> &failure) -> QCoro::Task<> {
            try {
                co_await loadRemoteImage(url, screen, QSize(96, 96));
            } catch (const APIError &e) {
                failure = e;
            }
            finished = true;
        }(server.url(QStringLiteral("/media/huge.png")), owner.get(), done, error);
        QTRY_VERIFY_WITH_TIMEOUT(pool->activeThreadCount() > 0, 30'000);
        owner.reset();
        QTRY_VERIFY_WITH_TIMEOUT(done, 10'000);
        QVERIFY(error);
        QCOMPARE(error->kind, APIError::Kind::transport);
        QTRY_COMPARE_WITH_TIMEOUT(pool->activeThreadCount(), 0, 10'000);
    }

    void networkFailureKeepsTheSystemText()
    {
        QUrl url;
        {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url = QUrl(QStringLiteral("http://127.0.0.1:%1/media/x.png").arg(closed.serverPort()));
        }
        const TaskOutcome<RemoteImage> outcome = runTask(loadRemoteImage(url));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind, APIError::Kind::transport);
        QVERIFY(!outcome.error->message.isEmpty());
        QVERIFY(outcome.error->message != QLatin1StringView("No se pudo decodificar la imagen."));
        QCOMPARE(outcome.error->status, 0);
    }

    // A plan may be large, but a download never grows without bound: it ends as soon as its
    // length or its bytes pass the cap, not once everything has been buffered.
    void oversizedDownloadFailsBeforeItPilesUp_data()
    {
        QTest::addColumn<qint64>("announced"); // Content-Length; -1: none, the body grows without end
        QTest::addColumn<qint64>("cap");       // 0: the loader's default

        constexpr qint64 megabyte = 1024 * 1024;
        QTest::newRow("length over the cap") << 4 * megabyte + 1 << 4 * megabyte;
        QTest::newRow("length over the default cap") << remoteImageMaxBytes + 1 << qint64(0);
        QTest::newRow("no length, grows past the cap") << qint64(-1) << 4 * megabyte;
    }

    void oversizedDownloadFailsBeforeItPilesUp()
    {
        QFETCH(qint64, announced);
        QFETCH(qint64, cap);

        StreamingServer server(announced < 0 ? std::nullopt : std::optional(announced));
        QVERIFY(server.isListening());
        const QUrl url = server.url(QStringLiteral("/media/maps/huge.png"));
        QElapsedTimer clock;
        clock.start();
        const TaskOutcome<RemoteImage> outcome =
            runTask(cap > 0 ? loadRemoteImage(url, nullptr, {}, cap) : loadRemoteImage(url), std::chrono::seconds(20));
        QVERIFY(outcome.finished);
        QVERIFY(clock.elapsed() < 10'000);
        QCOMPARE(outcome.error, std::optional(APIError::replyTooLarge()));
        QTRY_VERIFY(server.clientHungUp());
        QVERIFY(server.bytesSent() < StreamingServer::streamLimit);
    }

    void imageUpToTheCapLoads_data()
    {
        QTest::addColumn<qint64>("slack"); // cap minus file size
        QTest::addColumn<bool>("loads");
        QTest::newRow("exactly the cap") << qint64(0) << true;
        QTest::newRow("one byte over") << qint64(-1) << false;
    }

    void imageUpToTheCapLoads()
    {
        QFETCH(qint64, slack);
        QFETCH(bool, loads);
        const QByteArray png = encoded(filled(600, 400), "PNG");
        RecordingServer server;
        server.enqueue(RecordingServer::Reply::text(200, png, "image/png"));
        const TaskOutcome<RemoteImage> outcome =
            runTask(loadRemoteImage(server.url(QStringLiteral("/media/maps/3.png")), nullptr, {}, png.size() + slack));
        QVERIFY(outcome.finished);
        if (loads) {
            QVERIFY2(!outcome.error, outcome.error ? qPrintable(outcome.error->message) : "");
            QCOMPARE(outcome.value->size, QSizeF(600, 400));
        } else {
            QCOMPARE(outcome.error, std::optional(APIError::replyTooLarge()));
        }
    }

    // Only http and https: a URL from a server reply must not make the client read local files.
    void otherSchemesAreRefused_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("file") << QUrl::fromLocalFile(QStringLiteral(__FILE__));
        QTest::newRow("qrc") << QUrl(QStringLiteral("qrc:/icons/plan.png"));
        QTest::newRow("data") << QUrl(QStringLiteral("data:image/png;base64,iVBORw0KGgo="));
        QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://example.com/p.png"));
        QTest::newRow("empty") << QUrl();
    }

    void otherSchemesAreRefused()
    {
        QFETCH(QUrl, url);
        const TaskOutcome<RemoteImage> outcome = runTask(loadRemoteImage(url));
        QVERIFY(outcome.finished);
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind, APIError::Kind::transport);
        QCOMPARE(outcome.error->message, QStringLiteral("URL de petición inválida."));
    }
};

QTEST_GUILESS_MAIN(tst_RemoteImageLoader)
#include "tst_RemoteImageLoader.moc"
