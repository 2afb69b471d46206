// Plan images: fetched without credentials, measured in pixels, failures as the plan screens
// expect them.

#include "support/APIErrorPrinters.h"
#include "support/RecordingServer.h"
#include "support/StreamingServer.h"
#include "support/TaskRunner.h"
#include "ui/RemoteImageLoader.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QTcpServer>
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
            runTask(cap > 0 ? loadRemoteImage(url, nullptr, cap) : loadRemoteImage(url), std::chrono::seconds(20));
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
            runTask(loadRemoteImage(server.url(QStringLiteral("/media/maps/3.png")), nullptr, png.size() + slack));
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
