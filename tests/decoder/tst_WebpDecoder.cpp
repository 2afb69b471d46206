#include "decoder/WebpDecoder.h"

#include "decoder/DecoderChecks.h"
#include "decoder/RowScaler.h"
#include "decoder/FormatChecks.h"
#include "support/HugeImages.h"

#include <QTest>

using decoder::Rect;
using decoder::RowScaler;
using decoder::Size;
using decoder::WebpDecoder;

namespace {

// Gradients in every channel, so that a pixel out of place or a channel swapped shows, and a
// square of a flat colour whose edges show a crop or a scale gone astray. With alpha, the alpha
// falls from opaque at the top to transparent at the bottom.
QImage testPicture(QSize size, bool alpha, bool square = true)
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const bool inSquare = square && x >= size.width() / 3 && x < size.width() / 2 && y >= size.height() / 3
                                && y < size.height() / 2;
            const int a = alpha ? 255 - y * 255 / (size.height() - 1) : 255;
            image.setPixel(x, y, inSquare ? qRgba(240, 200, 40, a)
                                        : qRgba(x * 255 / size.width(), y * 255 / size.height(),
                                                (x + y) * 255 / (size.width() + size.height()), a));
        }
    }
    return image;
}

const QSize pictureSize(301, 203);

QByteArray lossy(bool alpha = false, bool square = true)
{
    return encodedImage(testPicture(pictureSize, alpha, square), "WEBP", 90);
}

QByteArray lossless(bool alpha = false, bool square = true)
{
    return encodedImage(testPicture(pictureSize, alpha, square), "WEBP", 100);
}

// The first frame, smaller than the canvas, placed off its corner.
const QSize canvasSize(160, 120);
const QRect offsetFrame(22, 30, 101, 61);

QByteArray animated(QRect frame = offsetFrame, int quality = 100, bool square = true)
{
    return animatedWebp(testPicture(frame.size(), true, square), canvasSize, frame.topLeft(), quality);
}

} // namespace

class WebpDecoderTest : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatQtReads_data();
    void readsWhatQtReads();
    void refusesWhatItCannotRead_data();
    void refusesWhatItCannotRead();
    void heldBytesGrowWithTheTarget_data();
    void heldBytesGrowWithTheTarget();
    void holdsNoMoreThanItCounts_data();
    void holdsNoMoreThanItCounts();
    void cancelledReadStops_data();
    void cancelledReadStops();
};

void WebpDecoderTest::readsWhatQtReads_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Size>("target");
    QTest::addColumn<bool>("cropped");
    QTest::addColumn<bool>("evenCorner");
    QTest::addColumn<int>("tolerance");

    // Unscaled, libwebp gives Qt's pixels, but where there is alpha: libwebp premultiplies
    // truncating, Qt rounding; and at the edges of a lossy crop, where libwebp makes the colour of
    // the first and last columns and rows from the colour planes inside the crop alone.
    // libwebp's scaler weighs the source pixels on the edge of a result pixel by their share in
    // it, where the app's mean takes each whole into one result pixel, and scales a lossy picture
    // in its colour planes before it makes RGB: scaled pictures are smooth, their gradients no
    // steeper than 2.5 a pixel.
    constexpr int premultiplied = 1;
    constexpr int lossyCropEdge = 2;
    constexpr int losslessScaled = 4;
    constexpr int lossyScaled = 6;
    const Size full{pictureSize.width(), pictureSize.height()};
    QTest::newRow("lossy") << lossy() << full << false << false << 0;
    QTest::newRow("lossy with alpha") << lossy(true) << full << false << false << premultiplied;
    QTest::newRow("lossless") << lossless() << full << false << false << 0;
    QTest::newRow("lossless with alpha") << lossless(true) << full << false << false << premultiplied;
    QTest::newRow("lossy scaled") << lossy(false, false) << Size{100, 67} << false << false << lossyScaled;
    QTest::newRow("lossy with alpha scaled") << lossy(true, false) << Size{100, 67} << false << false << lossyScaled;
    QTest::newRow("lossless with alpha scaled")
        << lossless(true, false) << Size{100, 67} << false << false << losslessScaled;
    QTest::newRow("lossless scaled a little")
        << lossless(false, false) << Size{300, 200} << false << false << losslessScaled;
    // A tile of 119 × 203 takes the middle columns from column 91, one of 301 × 101 the middle
    // rows from row 51.
    QTest::newRow("lossless tile crop") << lossless() << Size{119, 203} << true << false << 0;
    QTest::newRow("lossless tile crop with alpha")
        << lossless(true) << Size{301, 101} << true << false << premultiplied;
    QTest::newRow("lossy tile crop from an even corner")
        << lossy() << Size{119, 203} << true << true << lossyCropEdge;
    QTest::newRow("lossy tile crop from an even corner, with alpha")
        << lossy(true) << Size{301, 101} << true << true << lossyCropEdge;
    QTest::newRow("lossless tile crop scaled")
        << lossless(true, false) << Size{60, 60} << true << false << losslessScaled;
    QTest::newRow("lossy tile crop scaled") << lossy(false, false) << Size{60, 60} << true << true << lossyScaled;

    // The first frame of an animation covers what it covers, the rest of the canvas transparent.
    // A frame on part of the canvas is scaled by the app's own mean.
    const Size canvas{canvasSize.width(), canvasSize.height()};
    const QRect wholeCanvas(QPoint(0, 0), canvasSize);
    QTest::newRow("animation's frame on all the canvas")
        << animated(wholeCanvas) << canvas << false << false << premultiplied;
    QTest::newRow("animation's frame on all the canvas, scaled")
        << animated(wholeCanvas, 100, false) << Size{50, 40} << false << false << losslessScaled;
    QTest::newRow("animation's frame off the corner") << animated() << canvas << false << false << premultiplied;
    QTest::newRow("animation's frame off the corner, scaled")
        << animated() << Size{50, 37} << false << false << premultiplied;
    // The frame's crop starts on an odd column.
    QTest::newRow("animation's frame off the corner, tile crop")
        << animated() << Size{31, 40} << true << false << premultiplied;
    QTest::newRow("animation's lossy frame off the corner, tile crop")
        << animated(offsetFrame, 90) << Size{31, 40} << true << false << premultiplied;
    QTest::newRow("animation's frame beside the tile crop")
        << animated(QRect(0, 30, 20, 40)) << Size{40, 120} << true << false << 0;
}

void WebpDecoderTest::readsWhatQtReads()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Size, target);
    QFETCH(bool, cropped);
    QFETCH(bool, evenCorner);
    QFETCH(int, tolerance);

    WebpDecoder decoder(bytesOf(bytes));
    QVERIFY(decoder.isValid());
    const QImage qt = qtDecoded(bytes, "webp");
    QCOMPARE(decoder.size(), (Size{qt.width(), qt.height()}));
    QCOMPARE(decoder.hasAlpha(), qt.hasAlphaChannel());
    Rect region{0, 0, qt.width(), qt.height()};
    if (cropped)
        region = RowScaler::centredCrop(decoder.size(), target, target);
    if (evenCorner) {
        region.x &= ~1;
        region.y &= ~1;
    }
    COMPARE_PICTURES(readAt(decoder, target, cropped), areaMean(qt, region, target), tolerance);
}

void WebpDecoderTest::refusesWhatItCannotRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("headerRead");

    QTest::newRow("over 8192 x 8192") << webpOfHuffmanGroups(QSize(8193, 8192), 1) << false;
    QTest::newRow("animation's canvas over 8192 x 8192")
        << animatedWebp(testPicture(QSize(8, 8), false), QSize(8193, 8192), QPoint(0, 0)) << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("no picture after the header") << QByteArray("RIFF\x04\0\0\0WEBP", 12) << false;
    QTest::newRow("not a WebP") << QByteArray("GIF89a").repeated(20) << false;
    QTest::newRow("animation's frame past its canvas")
        << animatedWebp(testPicture(QSize(40, 40), false), QSize(30, 30), QPoint(0, 0)) << false;
    QTest::newRow("animation cut in its first frame") << animated().chopped(100) << false;
    QTest::newRow("lossy cut in its data") << lossy().chopped(200) << true;
    QTest::newRow("lossless cut in its data") << lossless().chopped(200) << true;
    QByteArray scrambled = lossless();
    for (qsizetype at = 40; at < scrambled.size(); at += 7)
        scrambled[at] = char(scrambled[at] ^ 0x5a);
    QTest::newRow("lossless scrambled") << scrambled << true;
}

void WebpDecoderTest::refusesWhatItCannotRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, headerRead);

    checkRefused<WebpDecoder>(bytes, headerRead);
}

void WebpDecoderTest::heldBytesGrowWithTheTarget_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("cropped");

    QTest::newRow("lossy") << lossy(true) << false;
    QTest::newRow("lossless") << lossless() << false;
    QTest::newRow("lossless cropped") << lossless() << true;
    QTest::newRow("animation's frame off the corner") << animated() << false;
    QTest::newRow("animation's frame off the corner, cropped") << animated() << true;
}

void WebpDecoderTest::heldBytesGrowWithTheTarget()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, cropped);

    checkHeldBytesGrowWithTheTarget<WebpDecoder>(bytes, cropped);
}

void WebpDecoderTest::holdsNoMoreThanItCounts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Size>("target");
    QTest::addColumn<int64_t>("mostHeld");

    // A thumbnail of a large lossy picture holds rows of it, never its canvas; a lossless one is
    // held whole by libwebp.
    const QSize large(4000, 3000);
    const int64_t canvas = int64_t(large.width()) * large.height() * 4;
    QTest::newRow("lossy thumbnail") << encodedImage(testPicture(large, false), "WEBP", 50) << Size{100, 75}
                                     << canvas / 16;
    const QSize smaller(1000, 750);
    QTest::newRow("lossless thumbnail") << encodedImage(testPicture(smaller, false), "WEBP", 100) << Size{100, 75}
                                        << int64_t(smaller.width()) * smaller.height() * 4 * 2;
}

void WebpDecoderTest::holdsNoMoreThanItCounts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Size, target);
    QFETCH(int64_t, mostHeld);

    checkHoldsNoMoreThanItCounts<WebpDecoder>(bytes, target, mostHeld);
}

void WebpDecoderTest::cancelledReadStops_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Size>("target");

    QTest::newRow("still") << lossless() << Size{100, 67};
    QTest::newRow("animation's frame on the canvas") << animated() << Size{canvasSize.width(), canvasSize.height()};
    QTest::newRow("animation's frame scaled") << animated() << Size{50, 37};
}

void WebpDecoderTest::cancelledReadStops()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Size, target);

    checkCancelledReadStops<WebpDecoder>(bytes, target);
}

QTEST_GUILESS_MAIN(WebpDecoderTest)
#include "tst_WebpDecoder.moc"
