// Pictures decoded in the decoder processes: the same pictures as the decode in this process, and
// whatever a process does or suffers costs only its own picture.

#include "imaging/DecoderProcess.h"
#include "support/HugeImages.h"
#include "support/OwnProcess.h"

#include <QImageWriter>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstdlib>

using decoderprotocol::TestRequest;

namespace {

constexpr qint64 megabyte = 1024 * 1024;

QImage filled(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(Qt::darkCyan);
    for (int y = 0; y < height; y += 3)
        image.setPixel(y % width, y, qRgb(200, 40, 10));
    return image;
}

QByteArray ordinaryPng()
{
    return encodedImage(filled(120, 80), "PNG");
}

// The next decode after whatever happened works, in a process that is there for it.
void nextDecodeWorks()
{
    const std::optional<RemoteImage> image = decodeImage(ordinaryPng(), QSize(60, 40));
    QVERIFY(image);
    QCOMPARE(image->image.size(), QSize(60, 40));
    QCOMPARE(DecodeReservation::reserved(), 0);
}

// Run in a process of its own: the program exits while a decode runs on the decode pool. The pool
// waits for it at exit, after the statics made once the decode began are gone; the decode is then
// cancelled and ends its decoder process.
int exitWhileDecoding(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    static std::atomic_bool cancelled = false;
    QThreadPool *decodes = imageDecodePool();
    // Exit handlers run in the reverse order of their making: this one after what the decode makes.
    std::atexit([] { cancelled = true; });
    QtConcurrent::run(decodes, [huge = hugePng(QSize(17000, 17000))] { decodeImage(huge, QSize(96, 96), &cancelled); });
    // Decoding, and its process watched.
    while (DecodeReservation::reserved() == 0 || decoderProcessStats().mostResidentBytes == 0)
        QThread::msleep(5);
    std::exit(0);
}

} // namespace

class tst_DecoderProcess : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        endIdleDecoderProcesses();
        resetDecoderProcessStats();
    }

    void decodesAsThisProcessDoes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<bool>("crop");
        QTest::newRow("png, whole") << encodedImage(filled(300, 200), "PNG") << QSize() << false;
        QTest::newRow("png, tile cropped") << encodedImage(filled(300, 200), "PNG") << QSize(96, 96) << true;
        QTest::newRow("png with alpha, tile") << encodedImage(filled(300, 200, QImage::Format_ARGB32), "PNG") << QSize(96, 96) << false;
        QTest::newRow("jpeg, tile") << encodedImage(filled(640, 480), "JPEG") << QSize(96, 96) << false;
        QTest::newRow("grey jpeg") << encodedImage(filled(64, 48, QImage::Format_Grayscale8), "JPEG") << QSize() << false;
        QTest::newRow("gif") << craftedGif({QSize(40, 30), QRect(0, 0, 10, 10)}) << QSize() << false;
        if (QImageWriter::supportedImageFormats().contains("webp"))
            QTest::newRow("webp") << encodedImage(filled(150, 50), "WEBP") << QSize(10, 10) << false;
        QTest::newRow("not a picture") << QByteArray("<html>no</html>") << QSize() << false;
    }

    void decodesAsThisProcessDoes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, shown);
        QFETCH(bool, crop);
        const ImageFit fit = crop ? ImageFit::crop : ImageFit::whole;
        const std::optional<RemoteImage> here = decodeImageInProcess(bytes, shown, nullptr, fit);
        const std::optional<RemoteImage> there = decodeImage(bytes, shown, nullptr, fit);
        QCOMPARE(bool(there), bool(here));
        if (here) {
            QCOMPARE(there->size, here->size);
            QCOMPARE(there->image.convertToFormat(QImage::Format_ARGB32), here->image.convertToFormat(QImage::Format_ARGB32));
        }
        QCOMPARE(DecodeReservation::reserved(), 0);
        // One process served both decodes.
        QCOMPARE(decoderProcessStats().started, 1);
    }

    // Once it runs, a decoder process opens no file and makes no socket.
    void opensNothingOnceStarted()
    {
        const std::optional<DecoderTestAnswer> answer = askDecoderProcess(TestRequest::openFile);
        QVERIFY(answer);
        QCOMPARE(answer->value, qint64(EACCES));
        QCOMPARE(answer->second, qint64(EACCES));
    }

    // A process that crashes, or whose memory would pass its limit, costs its own request only.
    void failureCostsOnlyItsPicture_data()
    {
        QTest::addColumn<TestRequest>("request");
        QTest::addColumn<qint64>("argument");
        QTest::newRow("crashes") << TestRequest::crash << qint64(0);
        // Over the data limit, or under the sanitizer over the resident allowance the app watches.
        QTest::newRow("allocates past its limit") << TestRequest::allocate << 300 * megabyte;
        QTest::newRow("allocates past any picture") << TestRequest::allocate << 2048 * megabyte;
    }

    void failureCostsOnlyItsPicture()
    {
        QFETCH(TestRequest, request);
        QFETCH(qint64, argument);
        const std::optional<DecoderTestAnswer> answer = askDecoderProcess(request, argument);
        // Refused by the allocator, or the process ended.
        QVERIFY(!answer || answer->value == 0);
        if (request == TestRequest::crash)
            QCOMPARE(decoderProcessStats().died, 1);
        QVERIFY(decoderProcessStats().mostResidentBytes < 200 * megabyte);
        nextDecodeWorks();
    }

    // The program may exit while pictures are being decoded.
    void exitWhileDecodingIsSafe()
    {
        QCOMPARE(runThisProgramWith(QStringLiteral("ORVANTA_EXIT_WHILE_DECODING"), QStringLiteral("1")), 0);
    }

    // A decode its screen no longer wants ends with its process, mid-picture.
    void cancelledDecodeEndsItsProcess()
    {
        std::atomic_bool cancelled = false;
        // Within every bound, just: seconds of rows.
        const QByteArray huge = hugePng(QSize(17000, 17000));
        QFuture<std::optional<RemoteImage>> decode =
            QtConcurrent::run([&] { return decodeImage(huge, QSize(96, 96), &cancelled); });
        // It reserved its room in the app's budget: it is decoding.
        QTRY_VERIFY_WITH_TIMEOUT(DecodeReservation::reserved() > 0, 30'000);
        cancelled = true;
        QTRY_VERIFY_WITH_TIMEOUT(decode.isFinished(), 10'000);
        QVERIFY(!decode.result());
        QCOMPARE(decoderProcessStats().killed, 1);
        QCOMPARE(DecodeReservation::reserved(), 0);
        nextDecodeWorks();
    }

    // libwebp builds the Huffman tables of every group a lossless WebP uses (365 MB for this one
    // decoded in the app's process), and the app cannot count them beforehand: eight such pictures
    // at once stay within what the processes may hold, and cost the app nothing.
    void webpOfManyHuffmanGroupsIsBounded()
    {
        const QByteArray webp = webpOfHuffmanGroups(QSize(1024, 1024), 65536);
        QVERIFY(webp.size() < 300 * 1024);
        resetPeakMemory();
        const double before = peakMemoryMB();
        QThreadPool eight;
        eight.setMaxThreadCount(8);
        QList<QFuture<std::optional<RemoteImage>>> decodes;
        for (int i = 0; i < 8; ++i)
            decodes.append(QtConcurrent::run(&eight, [&webp] { return decodeImage(webp, QSize(96, 96)); }));
        for (QFuture<std::optional<RemoteImage>> &decode : decodes)
            QTRY_VERIFY_WITH_TIMEOUT(decode.isFinished(), 120'000);
        const DecoderProcessStats stats = decoderProcessStats();
        const double app = peakMemoryMB() - before;
        qInfo("decoders' peaks together %.0f MB, this process grew %.0f MB, %d processes started",
              double(stats.mostResidentBytes) / megabyte, app, stats.started);
        QVERIFY(stats.started <= decoderProcessCount + 8);
        // Each holds what it started with (about 20 MB, most of it library pages), the picture's
        // 8 MB and its slack; under the sanitizer, its shadow and the slack of the resident watch.
        const qint64 each = 28 * megabyte + decoderSlackBytes * (decoderprotocol::sanitized() ? 4 : 1);
        QVERIFY(stats.mostResidentBytes < decoderProcessCount * each);
        QVERIFY(app < 100);
        nextDecodeWorks();
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("ORVANTA_EXIT_WHILE_DECODING"))
        return exitWhileDecoding(argc, argv);
    QCoreApplication app(argc, argv);
    tst_DecoderProcess test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_DecoderProcess.moc"
