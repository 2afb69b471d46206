// The JPEG decoder: photos shown the way they were taken, the work of a decode bounded by scans
// counted as they come, and libjpeg's failures caught wherever they happen.

#include "decoder/JpegDecoder.h"

#include "decoder/DecoderChecks.h"
#include "support/ColorDistance.h"
#include "support/HugeImages.h"

#include <QPainter>
#include <QtEndian>
#include <QTest>

#include <limits>
#include <utility>

using decoder::JpegDecoder;
using decoder::Size;

namespace {

constexpr qint64 unbounded = std::numeric_limits<qint64>::max();

QImage read(JpegDecoder &decoder, Size target, qint64 maxBytes = decoder::maxDecodeBytes, qint64 maxWork = unbounded,
            bool cropped = false)
{
    return readImage(target, [&](uint32_t *into) {
        return decoder.read(target, maxBytes, maxWork, nullptr, cropped, into);
    });
}

QByteArray jpegOf(const QImage &image, int quality = 90)
{
    return encodedImage(image, "JPEG", quality);
}

QByteArray marker(uchar type, const QByteArray &payload)
{
    QByteArray bytes("\xFF", 1);
    bytes += char(type);
    char length[2];
    qToBigEndian(quint16(payload.size() + 2), length);
    return bytes + QByteArray(length, 2) + payload;
}

// Bits written most significant first, a 0xFF byte followed by a stuffed zero as in entropy-coded data.
class EntropyBits
{
public:
    void add(quint32 value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            m_byte = (m_byte << 1) | ((value >> i) & 1);
            if (++m_filled == 8)
                flushByte();
        }
    }

    QByteArray finish()
    {
        while (m_filled != 0)
            add(1, 1);
        return m_bytes;
    }

private:
    void flushByte()
    {
        m_bytes += char(m_byte);
        if (m_byte == 0xFF)
            m_bytes += '\0';
        m_byte = 0;
        m_filled = 0;
    }

    QByteArray m_bytes;
    quint32 m_byte = 0;
    int m_filled = 0;
};

// A grey progressive JPEG of `size` whose scans after its first refine the AC coefficients of every
// block: each scan is a few runs of empty blocks, a few bytes that cost a pass over the picture.
QByteArray refinementScans(QSize size, int scans)
{
    QByteArray jpeg("\xFF\xD8", 2);
    jpeg += marker(0xDB, QByteArray(1, '\0') + QByteArray(64, '\1'));
    QByteArray frame(6, '\0');
    frame[0] = 8;
    qToBigEndian(quint16(size.height()), frame.data() + 1);
    qToBigEndian(quint16(size.width()), frame.data() + 3);
    frame[5] = 1;
    jpeg += marker(0xC2, frame + QByteArray("\x01\x11\x00", 3));
    // One code each, a single bit: a DC difference of zero, and a run of 2^14 + 14 bits of empty blocks.
    const QByteArray oneCode = QByteArray(1, '\1') + QByteArray(15, '\0');
    jpeg += marker(0xC4, QByteArray(1, '\x00') + oneCode + QByteArray(1, '\x00'));
    jpeg += marker(0xC4, QByteArray(1, '\x10') + oneCode + QByteArray(1, '\xE0'));
    const qint64 blocks = qint64((size.width() + 7) / 8) * ((size.height() + 7) / 8);

    EntropyBits dc;
    for (qint64 i = 0; i < blocks; ++i)
        dc.add(0, 1);
    jpeg += marker(0xDA, QByteArray("\x01\x01\x00\x00\x00\x00", 6)) + dc.finish();
    EntropyBits runs;
    for (qint64 covered = 0; covered < blocks; covered += 0x7FFF) {
        runs.add(0, 1);
        runs.add(0x3FFF, 14);
    }
    const QByteArray refinement = marker(0xDA, QByteArray("\x01\x01\x00\x01\x3F\x10", 6)) + runs.finish();
    return jpeg + refinement.repeated(scans - 1) + QByteArray("\xFF\xD9", 2);
}

// Four quadrants of plain colours, a size the 4:2:0 blocks divide: red, green / blue, white.
QImage quadrants()
{
    QImage image(64, 32, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 32, 16, Qt::red);
    painter.fillRect(32, 0, 32, 16, Qt::green);
    painter.fillRect(0, 16, 32, 16, Qt::blue);
    painter.fillRect(32, 16, 32, 16, Qt::white);
    return image;
}

// A TIFF block as an EXIF APP1 carries it, in either byte order: `directories` are written one
// after the other from offset 8, each a list of (tag, type, count, value) entries and the offset
// of the next (0 for none); `firstDirectory` is the offset written in the header.
struct Entry
{
    quint16 tag;
    quint16 type;
    quint32 count;
    quint32 value; // a SHORT sits in the first two bytes of the field
};

struct Directory
{
    QList<Entry> entries;
    quint32 next = 0;
};

QByteArray exifBlock(bool little, quint32 firstDirectory, const QList<Directory> &directories)
{
    QByteArray tiff;
    const auto put16 = [&](quint16 v) {
        char b[2];
        little ? qToLittleEndian(v, b) : qToBigEndian(v, b);
        tiff += QByteArray(b, 2);
    };
    const auto put32 = [&](quint32 v) {
        char b[4];
        little ? qToLittleEndian(v, b) : qToBigEndian(v, b);
        tiff += QByteArray(b, 4);
    };
    tiff += little ? "II" : "MM";
    put16(42);
    put32(firstDirectory);
    for (const Directory &directory : directories) {
        put16(quint16(directory.entries.size()));
        for (const Entry &entry : directory.entries) {
            put16(entry.tag);
            put16(entry.type);
            put32(entry.count);
            if (entry.type == 3) {
                put16(quint16(entry.value));
                put16(0);
            } else {
                put32(entry.value);
            }
        }
        put32(directory.next);
    }
    return QByteArray("Exif\0\0", 6) + tiff;
}

constexpr quint16 shortType = 3;
constexpr quint16 longType = 4;
constexpr quint16 orientationTag = 0x0112;
// A directory as cameras write it: the maker's name, then the orientation.
Directory withOrientation(quint32 orientation)
{
    return {{{0x010F, 2, 4, 0x58580000}, {orientationTag, shortType, 1, orientation}}};
}

QByteArray exifApp1(int orientation, bool little = false)
{
    return marker(0xE1, exifBlock(little, 8, {withOrientation(quint32(orientation))}));
}

// `jpeg` with `markers` right after its start.
QByteArray withMarkers(const QByteArray &jpeg, const QByteArray &markers)
{
    return jpeg.left(2) + markers + jpeg.mid(2);
}

// `jpeg` declaring every component at full resolution: 4:4:4 (its data no longer makes sense).
QByteArray fullChroma(QByteArray jpeg)
{
    for (qsizetype at = 2; at + 17 < jpeg.size();) {
        const uchar type = uchar(jpeg.at(at + 1));
        if (type == 0xC0 || type == 0xC2) {
            jpeg[at + 11] = '\x11';
            return jpeg;
        }
        at += 2 + ((uchar(jpeg.at(at + 2)) << 8) | uchar(jpeg.at(at + 3)));
    }
    qFatal("no frame header");
}

enum Corner { topLeft, topRight, bottomLeft, bottomRight };

QColor cornerOf(const QImage &image, Corner corner)
{
    const int x = corner == topLeft || corner == bottomLeft ? 0 : image.width() - 1;
    const int y = corner == topLeft || corner == topRight ? 0 : image.height() - 1;
    return image.pixelColor(x, y);
}

} // namespace

using Colours = QList<QColor>; // top left, top right, bottom left, bottom right
Q_DECLARE_METATYPE(Colours)

class tst_JpegDecoder : public QObject
{
    Q_OBJECT

private slots:
    // A photo is shown the way it was taken, whatever the byte order of its EXIF block.
    void turnsAsTheOrientationSays_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<bool>("little");
        QTest::addColumn<Colours>("corners");
        const QColor r = Qt::red, g = Qt::green, b = Qt::blue, w = Qt::white;
        const QList<Colours> shown = {
            {r, g, b, w}, // as stored
            {g, r, w, b}, // mirrored
            {w, b, g, r}, // upside down
            {b, w, r, g}, // flipped
            {r, b, g, w}, // mirrored and turned a quarter anticlockwise
            {b, r, w, g}, // a quarter turn clockwise
            {w, g, b, r}, // mirrored and turned a quarter clockwise
            {g, w, r, b}, // a quarter turn anticlockwise
        };
        for (const bool little : {false, true}) {
            for (int orientation = 1; orientation <= 8; ++orientation)
                QTest::addRow("%d, %s", orientation, little ? "little-endian" : "big-endian")
                    << orientation << little << shown[orientation - 1];
        }
    }

    void turnsAsTheOrientationSays()
    {
        QFETCH(int, orientation);
        QFETCH(bool, little);
        QFETCH(Colours, corners);
        const QByteArray bytes = withMarkers(jpegOf(quadrants(), 100), exifApp1(orientation, little));
        const JpegDecoder decoder(bytesOf(bytes));
        QVERIFY(decoder.isValid());
        const Size shown = orientation >= 5 ? Size{32, 64} : Size{64, 32};
        QCOMPARE(decoder.size(), shown);
        const QByteArray unturned = jpegOf(quadrants(), 100);
        QCOMPARE(decoder.heldBytes(shown), JpegDecoder(bytesOf(unturned)).heldBytes({64, 32}));

        JpegDecoder reading(bytesOf(bytes));
        // Its middle alone, cut to a tile's shape as the tile shows it, has the same corners.
        const Size half{shown.width / 2, shown.height / 2};
        const Size eighth{shown.width / 8, shown.height / 8};
        const std::pair<Size, bool> reads[] = {{shown, false},  {half, false},   {eighth, false}, {{32, 32}, true},
                                               {{16, 16}, true}, {{4, 4}, true}, {{16, 8}, true}};
        for (const auto &[target, cropped] : reads) {
            const QImage image = read(reading, target, decoder::maxDecodeBytes, unbounded, cropped);
            QVERIFY(!image.isNull());
            for (const Corner corner : {topLeft, topRight, bottomLeft, bottomRight}) {
                const QColor found = cornerOf(image, corner);
                QVERIFY2(colorDistance(found, corners[corner]) < 60,
                         qPrintable(QStringLiteral("%1 x %2, corner %3: %4 instead of %5")
                                        .arg(target.width)
                                        .arg(target.height)
                                        .arg(int(corner))
                                        .arg(found.name(), corners[corner].name())));
            }
        }
    }

    // Whatever the block holds, it is read within its bounds; a block that does not say one of the
    // eight orientations leaves the picture as stored.
    void malformedExifLeavesThePictureAsStored_data()
    {
        QTest::addColumn<QByteArray>("markers");
        QTest::addColumn<bool>("turned"); // a quarter turn clockwise, from an orientation of 6

        const QByteArray good = exifBlock(false, 8, {withOrientation(6)});
        QTest::newRow("well formed") << exifApp1(6) << true;
        QTest::newRow("directory past the end") << marker(0xE1, exifBlock(true, 0x1000, {withOrientation(6)})) << false;
        QTest::newRow("directory offset wrapping around")
            << marker(0xE1, exifBlock(false, 0xFFFFFFFE, {withOrientation(6)})) << false;
        QTest::newRow("directory at the header") << marker(0xE1, exifBlock(true, 0, {withOrientation(6)})) << false;
        QTest::newRow("cut in the orientation's entry") << marker(0xE1, good.left(good.size() - 9)) << false;
        QTest::newRow("cut in the header") << marker(0xE1, good.left(10)) << false;
        QTest::newRow("more entries than the block holds")
            << marker(0xE1, exifBlock(true, 8, {{{{0x010F, 2, 4, 0}, {0x0110, 2, 4, 0}}}}).replace(14, 1, "\xFF")) << false;
        // Only the first directory speaks of the picture; the next is its thumbnail's.
        QTest::newRow("orientation in the next directory, which loops back")
            << marker(0xE1, exifBlock(false, 8, {{{{0x010F, 2, 4, 0}}, 26}, {{{orientationTag, shortType, 1, 6}}, 8}}))
            << false;
        QTest::newRow("directory looping on itself") << marker(0xE1, exifBlock(false, 8, {{{{0x010F, 2, 4, 0}}, 8}}))
                                                     << false;
        QTest::newRow("orientation of another type")
            << marker(0xE1, exifBlock(false, 8, {{{{orientationTag, longType, 1, 6}}}})) << false;
        QTest::newRow("orientation with no value")
            << marker(0xE1, exifBlock(false, 8, {{{{orientationTag, shortType, 0, 6}}}})) << false;
        for (const int beyond : {0, 9, 0xFFFF})
            QTest::addRow("orientation %d", beyond) << exifApp1(beyond) << false;
        QTest::newRow("not TIFF") << marker(0xE1, QByteArray(good).replace(6, 2, "XX")) << false;
        QTest::newRow("not EXIF") << marker(0xE1, QByteArray(good).replace(0, 4, "Exit")) << false;
        QTest::newRow("empty APP1") << marker(0xE1, {}) << false;
        QTest::newRow("after another APP1") << marker(0xE1, "http://ns.example/xmp\0") + exifApp1(6) << true;
        QTest::newRow("the first block counts") << exifApp1(6) + exifApp1(3) << true;
        QTest::newRow("after many empty APP1") << marker(0xE1, {}).repeated(20000) + exifApp1(6) << true;
    }

    void malformedExifLeavesThePictureAsStored()
    {
        QFETCH(QByteArray, markers);
        QFETCH(bool, turned);
        const QByteArray bytes = withMarkers(jpegOf(quadrants(), 100), markers);
        JpegDecoder decoder(bytesOf(bytes));
        QVERIFY(decoder.isValid());
        QCOMPARE(decoder.size(), (turned ? Size{32, 64} : Size{64, 32}));
        const QImage image = read(decoder, decoder.size());
        QVERIFY(colorDistance(cornerOf(image, topLeft), turned ? Qt::blue : Qt::red) < 60);
    }

    // Each scan is counted as it begins, by the share of the picture's blocks it covers and the
    // share of each block's coefficients it decodes: a decode stops at the first scan that would
    // take it past its bound, however few bytes the scans weigh.
    void workIsCountedByScan_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("maxWork");
        QTest::addColumn<bool>("shows");
        QTest::addColumn<qint64>("counted");

        // A scan of the DC coefficients costs 33/96 of a pass, one refining the other 63 95/96.
        const QSize size(768, 512);
        const qint64 part = 768 * 512 / 96;
        const qint64 dc = 33 * part;
        const qint64 refinement = 95 * part;
        const QByteArray refined = refinementScans(size, 40);
        QTest::newRow("refinement scans, stopped") << refined << dc + refinement + 1 << false << dc + 2 * refinement;
        QTest::newRow("refinement scans, stopped at the first") << refined << dc - 1 << false << dc;
        QTest::newRow("refinement scans, within the bound")
            << refinementScans(size, 4) << dc + 3 * refinement << true << dc + 3 * refinement;
        QTest::newRow("sequential, one pass") << jpegOf(quadrants()) << qint64(64 * 32) << true << qint64(64 * 32);
        QTest::newRow("sequential, refused under one pass") << jpegOf(quadrants()) << qint64(64 * 32 - 1) << false
                                                            << qint64(64 * 32);
    }

    void workIsCountedByScan()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, maxWork);
        QFETCH(bool, shows);
        QFETCH(qint64, counted);
        JpegDecoder decoder(bytesOf(bytes));
        QVERIFY(decoder.isValid());
        const QImage image = read(decoder, decoder.size(), decoder::maxDecodeBytes, maxWork);
        QCOMPARE(!image.isNull(), shows);
        QCOMPARE(decoder.workCounted(), counted);
    }

    // A picture shows within exactly the work it costs, and not one pixel pass less.
    void showsWithinItsWork_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QImage picture = photo(QSize(64, 48));
        QTest::newRow("progressive 4:2:0") << progressiveJpeg(picture);
        QTest::newRow("progressive 4:4:4") << fullChroma(progressiveJpeg(picture));
        QTest::newRow("progressive grey") << progressiveJpeg(picture.convertToFormat(QImage::Format_Grayscale8));
        QTest::newRow("sequential 4:2:0") << jpegOf(picture);
    }

    void showsWithinItsWork()
    {
        QFETCH(QByteArray, bytes);
        JpegDecoder decoder(bytesOf(bytes));
        QVERIFY(!read(decoder, decoder.size()).isNull());
        const qint64 cost = decoder.workCounted();
        QVERIFY(cost > 0);
        QVERIFY(read(decoder, decoder.size(), decoder::maxDecodeBytes, cost - 1).isNull());
        QVERIFY(!read(decoder, decoder.size(), decoder::maxDecodeBytes, cost).isNull());
        QCOMPARE(decoder.workCounted(), cost);
    }

    // The app's bound lets through what cameras and scanners make: a sequential picture as large
    // as a plan can be, a progressive photo of 50 megapixels in the usual ten scans, and a
    // progressive plan at the largest size shown whole.
    void theDefaultBoundHoldsPhotos_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<double>("megapixels"); // what the small picture stands for

        QTest::newRow("sequential 4:2:0, 17000 a side") << jpegOf(quadrants()) << 17000.0 * 17000 / 1e6;
        const QImage picture = photo(QSize(640, 480));
        QTest::newRow("progressive 4:2:0 photo") << progressiveJpeg(picture) << 50.0;
        QTest::newRow("progressive 4:2:0 plan") << progressiveJpeg(picture) << 8192.0 * 8192 / 1e6;
        QTest::newRow("progressive 4:4:4 photo") << fullChroma(progressiveJpeg(picture)) << 50.0;
        QTest::newRow("progressive grey photo") << progressiveJpeg(picture.convertToFormat(QImage::Format_Grayscale8)) << 50.0;
    }

    void theDefaultBoundHoldsPhotos()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(double, megapixels);
        JpegDecoder decoder(bytesOf(bytes));
        QVERIFY(!read(decoder, decoder.size()).isNull());
        const double perPixel = double(decoder.workCounted()) / double(decoder.size().pixels());
        QVERIFY2(perPixel * megapixels * 1e6 <= double(decoder::maxDecodeWork),
                 qPrintable(QStringLiteral("%1 passes").arg(perPixel)));
    }

    // What the decoder says it holds is its bound: a read given exactly that succeeds, at any
    // target, and one given a byte less is refused, so that a caller can pick the largest target
    // that fits.
    void readsWithinWhatItSaysItHolds_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Size>("target");
        const QImage picture = photo(QSize(100, 75));
        for (const Size target : {Size{100, 75}, Size{50, 37}, Size{13, 10}, Size{1, 1}}) {
            QTest::addRow("sequential to %dx%d", target.width, target.height) << jpegOf(picture) << target;
            QTest::addRow("progressive to %dx%d", target.width, target.height) << progressiveJpeg(picture) << target;
            QTest::addRow("progressive 4:4:4 to %dx%d", target.width, target.height)
                << fullChroma(progressiveJpeg(picture)) << target;
            QTest::addRow("progressive turned to %dx%d", target.height, target.width)
                << withMarkers(progressiveJpeg(picture), exifApp1(8)) << target.transposed();
        }
        QTest::newRow("progressive grey") << progressiveJpeg(picture.convertToFormat(QImage::Format_Grayscale8)) << Size{7, 5};
        QTest::newRow("refinement scans") << refinementScans(QSize(300, 200), 3) << Size{300, 200};
    }

    void readsWithinWhatItSaysItHolds()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Size, target);
        JpegDecoder decoder(bytesOf(bytes));
        QVERIFY(decoder.isValid());
        const qint64 held = decoder.heldBytes(target);
        QVERIFY(held >= decoder.heldBytes({target.width - 1, target.height - 1}));
        QVERIFY(!read(decoder, target, held).isNull());
        QVERIFY(read(decoder, target, held - 1).isNull());
    }

    // A decoder can be read again: libjpeg is back at the start after a read, and whatever it
    // refuses then is caught, not jumped back into a frame long gone.
    void readsAgain()
    {
        const QByteArray bytes = withMarkers(jpegOf(quadrants(), 100), exifApp1(6));
        JpegDecoder decoder(bytesOf(bytes));
        QVERIFY(decoder.isValid());
        QVERIFY(!read(decoder, {32, 64}).isNull());
        const QImage again = read(decoder, {16, 32});
        QVERIFY(!again.isNull());
        QVERIFY(colorDistance(cornerOf(again, topLeft), Qt::blue) < 60);
        QVERIFY(read(decoder, {32, 64}, decoder::maxDecodeBytes, 1).isNull());
        QVERIFY(!read(decoder, {32, 64}).isNull());
    }

    // A cancelled decode reads nothing, not even the header.
    void cancelledBeforeTheFirstByte()
    {
        const std::atomic_bool cancelled = true;
        const QByteArray bytes = jpegOf(quadrants());
        const JpegDecoder decoder(bytesOf(bytes), &cancelled);
        QVERIFY(!decoder.isValid());
    }
};

QTEST_GUILESS_MAIN(tst_JpegDecoder)
#include "tst_JpegDecoder.moc"
