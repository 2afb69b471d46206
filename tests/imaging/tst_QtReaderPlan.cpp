// What Qt's GIF and WebP readers will hold and return, told from the header: the size must be
// the one the reader really returns, whatever size it reports before reading.

#include "imaging/QtReaderPlan.h"
#include "support/HugeImages.h"

#include <QBuffer>
#include <QImageReader>
#include <QTest>

namespace {

QImage filled(int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    image.fill(Qt::darkCyan);
    return image;
}

} // namespace

class tst_QtReaderPlan : public QObject
{
    Q_OBJECT

private slots:
    void plansWhatTheReaderDoes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qint64>("heldPerPixel"); // bytes a pixel of `size`, what scales with the picture

        const QRect frame(0, 0, 10, 10);
        QTest::newRow("gif") << craftedGif({QSize(10, 10), frame}) << QSize(10, 10) << qint64(4);
        // The reader reports 10 × 40 before reading, and returns its whole screen.
        QTest::newRow("gif whose screen is wider than ten frames")
            << craftedGif({QSize(3000, 40), frame}) << QSize(3000, 40) << qint64(4);
        QTest::newRow("gif with no screen: the frame's extent")
            << craftedGif({QSize(0, 0), QRect(5, 7, 10, 10)}) << QSize(15, 17) << qint64(4);
        QTest::newRow("gif behind a comment")
            << craftedGif({QSize(20, 10), frame, 1, false, QByteArray(600, 'c')}) << QSize(20, 10) << qint64(4);
        // The previous picture is kept beside the frame.
        QTest::newRow("gif restoring the previous picture")
            << craftedGif({QSize(20, 10), frame, 3}) << QSize(20, 10) << qint64(8);
        QTest::newRow("gif whose disposal is unknown")
            << craftedGif({QSize(20, 10), frame, -1, true}) << QSize(20, 10) << qint64(8);

        QTest::newRow("lossy webp") << encodedImage(filled(40, 90, QImage::Format_RGB32), "webp", 80) << QSize(40, 90)
                                    << qint64(4);
        QTest::newRow("lossless webp") << encodedImage(filled(40, 90, QImage::Format_ARGB32), "webp", 100) << QSize(40, 90)
                                       << qint64(8);
        QTest::newRow("animated webp: its canvas")
            << animatedWebp(filled(40, 30, QImage::Format_ARGB32), QSize(120, 80), QPoint(10, 20)) << QSize(120, 80)
            << qint64(16);
    }

    void plansWhatTheReaderDoes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        QFETCH(qint64, heldPerPixel);
        const std::optional<QtReaderPlan> plan = qtReaderPlan(bytes);
        QVERIFY(plan);
        QCOMPARE(plan->size, size);
        const qint64 pixels = qint64(size.width()) * size.height();
        QVERIFY2(plan->heldBytes >= pixels * heldPerPixel, qPrintable(QString::number(plan->heldBytes)));
        QVERIFY2(plan->heldBytes < pixels * (heldPerPixel + 1) + size.width() * 128 + bytes.size() + 1024,
                 qPrintable(QString::number(plan->heldBytes)));
        QBuffer device(&bytes);
        device.open(QIODevice::ReadOnly);
        QImageReader reader(&device, plan->format);
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.size(), size);
    }

    void refusesWhatNamesNoPicture_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray gif = craftedGif({QSize(10, 10), QRect(0, 0, 10, 10)});
        QTest::newRow("gif cut in its screen") << gif.left(11);
        QTest::newRow("gif cut before its frame") << gif.left(gif.indexOf(','));
        QTest::newRow("gif cut in its frame's descriptor") << gif.left(gif.indexOf(',') + 6);
        QTest::newRow("gif of an empty frame on no screen") << craftedGif({QSize(0, 0), QRect(0, 0, 0, 0)});
        QByteArray stray = gif;
        stray[gif.indexOf(',')] = 'x';
        QTest::newRow("gif with a stray introducer") << stray;
        QTest::newRow("gif ending before any frame") << gif.left(gif.indexOf(',')) + ';';
        QTest::newRow("webp of an unknown chunk") << QByteArray("RIFF\0\0\0\0WEBPVP9 ").append(20, '\0');
        QTest::newRow("webp cut in its header") << QByteArray("RIFF\0\0\0\0WEBPVP8X", 16);
        // Pictures from outside come in no other format Qt reads.
        QTest::newRow("bmp") << encodedImage(filled(30, 20, QImage::Format_RGB32), "bmp");
        QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1a\n", 8).append(40, '\0');
    }

    void refusesWhatNamesNoPicture()
    {
        QFETCH(QByteArray, bytes);
        QCOMPARE(qtReaderPlan(bytes), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(tst_QtReaderPlan)
#include "tst_QtReaderPlan.moc"
