/*
 * Builds PNG files in memory, byte by byte, and checks how the decoder opens, costs, reads and
 * refuses them. The helpers make raw rows, deflate them and wrap them in chunks, so a test can
 * leave a stream unended, cut it short or declare a size that its data does not fill. A test opens
 * a decoder, checks isValid(), asks for its work or memory, then reads into a QImage, where a null
 * image means failure. Pixels are compared with what QImage::fromData() makes of a complete file.
 */
#include "decoder/PngDecoder.h"

#include "decoder/DecoderChecks.h"
#include "support/HugeImages.h"

#include <QtEndian>
#include <QtTest>

#include <zlib.h>

#include <atomic>

using decoder::PngDecoder;
using decoder::Size;

namespace {

// The values are PNG's own colour type codes, because header() writes them into the file
// unchanged. The test tables carry them as int and cast them back.
enum Colour { grey = 0, rgb = 2, palette = 3, greyAlpha = 4, rgba = 6 };

// The length counts the data alone, while the CRC covers the type and the data; libpng checks
// both. An empty chunk such as IEND is therefore 12 bytes long with a length of 0.
QByteArray chunk(const char *type, const QByteArray &data)
{
    const QByteArray typed = QByteArray(type) + data;
    char length[4];
    qToBigEndian(quint32(data.size()), length);
    char crc[4];
    qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size()))), crc);
    return QByteArray(length, 4) + typed + QByteArray(crc, 4);
}

QByteArray header(QSize size, int depth, Colour colour, bool interlaced)
{
    // Bytes 10 and 11, the compression and filter methods, stay 0, the only value PNG defines for
    // them.
    QByteArray data(13, '\0');
    qToBigEndian(quint32(size.width()), data.data());
    qToBigEndian(quint32(size.height()), data.data() + 4);
    data[8] = char(depth);
    data[9] = char(colour);
    data[12] = interlaced ? 1 : 0;
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", data);
}

// Samples in a pixel as stored in the file: a palette picture stores one index, so it counts as 1
// like grey.
int channels(Colour colour)
{
    switch (colour) {
    case rgb:
        return 3;
    case greyAlpha:
        return 2;
    case rgba:
        return 4;
    default:
        return 1;
    }
}

// The filtered rows of a picture (filter type 0) of varied bytes, pass by pass when interlaced.
QByteArray rows(QSize size, int depth, Colour colour, bool interlaced)
{
    struct Pass { int x, y, dx, dy; };
    // A picture that is not interlaced is a single pass that starts at the corner and takes every
    // pixel.
    QList<Pass> passes{{0, 0, 1, 1}};
    if (interlaced)
        passes = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    QByteArray out;
    quint32 seed = 12345;
    for (const Pass &pass : passes) {
        // Rounds up, so a partly filled last step still counts: at 9 pixels wide, the pass with x
        // 4 and dx 8 has (9 - 4 + 7) / 8 = 1 column.
        const int width = (size.width() - pass.x + pass.dx - 1) / pass.dx;
        const int height = (size.height() - pass.y + pass.dy - 1) / pass.dy;
        // A pass without columns has no rows in the file, not even filter bytes. At 1 x 9 the
        // second pass has width 0 but height 2, and would otherwise add two stray bytes that shift
        // all later passes.
        if (width <= 0)
            continue;
        // Rows are padded to whole bytes: 7 pixels of 1-bit grey take (7 + 7) / 8 = 1 byte.
        const int rowBytes = (width * depth * channels(colour) + 7) / 8;
        for (int y = 0; y < height; ++y) {
            out += '\0';
            for (int i = 0; i < rowBytes; ++i) {
                // The seed starts the same in each call and wraps at 32 bits, so equal arguments
                // give equal rows and two files built apart can be compared.
                seed = seed * 1103515245 + 12345;
                out += char(seed >> 16);
            }
        }
    }
    return out;
}

// `data` deflated as the start of a zlib stream that goes on: every byte of it can be inflated.
QByteArray deflatedStart(const QByteArray &data, int flush = Z_FULL_FLUSH)
{
    return deflatedOnce(data, Z_BEST_SPEED, MAX_WBITS, flush);
}

QByteArray deflated(const QByteArray &data)
{
    return deflatedStart(data, Z_FINISH);
}

// Has an entry for every index the depth can express, so the arbitrary bytes from rows() never
// point past the palette. Values wrap at 256: at depth 8, entry 100 gets alpha 300 - 256 = 44.
QByteArray paletteChunks(Colour colour, int depth)
{
    if (colour != palette)
        return {};
    QByteArray entries;
    QByteArray alphas;
    for (int i = 0; i < 1 << depth; ++i) {
        entries += char(i) + QByteArray(1, char(255 - i)) + QByteArray(1, char(i * 7));
        alphas += char(i * 3);
    }
    return chunk("PLTE", entries) + chunk("tRNS", alphas);
}

// `beforeData` goes in as finished chunks between the palette and the image data.
QByteArray png(QSize size, int depth, Colour colour, bool interlaced, const QByteArray &beforeData = {})
{
    return header(size, depth, colour, interlaced) + paletteChunks(colour, depth) + beforeData
           + chunk("IDAT", deflated(rows(size, depth, colour, interlaced))) + chunk("IEND", {});
}

QImage read(PngDecoder &decoder, Size target, qint64 maxWork = decoder::maxDecodeWork)
{
    return readImage(target, [&](uint32_t *into) { return decoder.read(target, maxWork, nullptr, false, into); });
}

QImage decoded(const QByteArray &bytes)
{
    PngDecoder decoder(bytesOf(bytes));
    return decoder.isValid() ? read(decoder, decoder.size()) : QImage();
}

// Two null images count as the same, since their sizes match and they have no pixels.
// Premultiplying first makes the hidden colour of fully transparent pixels irrelevant.
bool samePixels(QImage a, QImage b)
{
    if (a.size() != b.size())
        return false;
    a = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    b = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            // libpng drops the low byte of 16-bit samples where Qt rounds them; premultiplied, that
            // can grow to two.
            if (qAbs(qRed(p) - qRed(q)) > 2 || qAbs(qGreen(p) - qGreen(q)) > 2 || qAbs(qBlue(p) - qBlue(q)) > 2
                || qAbs(qAlpha(p) - qAlpha(q)) > 2)
                return false;
        }
    }
    return true;
}

} // namespace

// Qt Test runs each private slot as a test; one whose name ends in _data fills the table for its
// namesake, which then runs once for each row.
class TestPngDecoder : public QObject
{
    Q_OBJECT

private slots:
    void sideChunksAreSkippedUnkept_data()
    {
        QTest::addColumn<QByteArray>("chunks");
        const QByteArray spaces(200 * 1024, ' ');
        // The lengths are spelled out because these chunk headers contain zero bytes, at which a
        // QByteArray made from a plain literal would stop.
        const QByteArray zText = chunk("zTXt", QByteArray("Comment\0\0", 9) + deflated(spaces));
        const QByteArray iTextPacked = chunk("iTXt", QByteArray("Comment\0\1\0en\0\0", 14) + deflated(spaces));
        const QByteArray iText = chunk("iTXt", QByteArray("Comment\0\0\0en\0\0", 14) + spaces);
        const QByteArray text = chunk("tEXt", QByteArray("Comment\0", 8) + spaces);
        const QByteArray profile = chunk("iCCP", QByteArray("icc\0\0", 5) + deflated(spaces));
        const QByteArray suggested = chunk("sPLT", QByteArray("colours\0\x08", 9) + QByteArray(6 * 100000, '\x10'));
        QTest::newRow("compressed text") << zText.repeated(40);
        QTest::newRow("compressed international text") << iTextPacked.repeated(40);
        QTest::newRow("international text") << iText.repeated(40);
        QTest::newRow("text") << text.repeated(40);
        QTest::newRow("colour profile") << profile.repeated(40);
        QTest::newRow("suggested palette") << suggested.repeated(40);
        QTest::newRow("private chunk") << chunk("prIv", spaces).repeated(40);
    }

    // Whatever a file carries beside its pixels, libpng neither keeps nor inflates it.
    void sideChunksAreSkippedUnkept()
    {
        QFETCH(QByteArray, chunks);
        // The picture is rgb, so no palette precedes these chunks; a colour profile after one
        // would be out of order.
        const QByteArray bytes = png(QSize(2, 2), 8, rgb, false, chunks);
        PngDecoder decoder(bytesOf(bytes));
        QVERIFY(decoder.isValid());
        // Taken before any row is read. Keeping the contents of just two of the 40 chunks, at 200
        // KiB or more each, would pass this limit.
        QVERIFY2(decoder.libraryPeakBytes() < 256 * 1024, QByteArray::number(decoder.libraryPeakBytes()));
        const QImage image = read(decoder, decoder.size());
        QVERIFY(samePixels(image, QImage::fromData(png(QSize(2, 2), 8, rgb, false))));
    }

    void cancelledBeforeTheFirstByteReadsNothing()
    {
        const QByteArray bytes = png(QSize(4, 4), 8, rgb, false);
        std::atomic_bool cancelled = true;
        QVERIFY(!PngDecoder(bytesOf(bytes), &cancelled).isValid());
        // The same bytes open once the flag is cleared, so the flag alone caused the refusal.
        cancelled = false;
        QVERIFY(PngDecoder(bytesOf(bytes), &cancelled).isValid());
    }

    void workIsKnownFromTheHeader_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("work");
        QTest::addColumn<bool>("shown");
        // Only a few rows follow these headers: what they declare decides.
        const auto declared = [](QSize size, int depth, Colour colour, bool interlaced) {
            // Four rows of zeros, each with its filter byte: 15000 pixels of 8-bit rgb make 1 +
            // 45000 bytes. The stream is left unended.
            return header(size, depth, colour, interlaced)
                   + chunk("IDAT", deflatedStart(QByteArray(1 + (qsizetype(size.width()) * depth * channels(colour) + 7) / 8, '\0').repeated(4)));
        };
        // Work is expected to be width times height whatever the depth, and twice that when
        // interlaced: 2 * 8192 * 8192 = 134217728.
        QTest::newRow("wide 1-bit grey") << declared(QSize(1000000, 16000), 1, grey, false) << qint64(16'000'000'000)
                                         << false;
        QTest::newRow("wide 1-bit grey declaring a million rows")
            << declared(QSize(1000000, 1000000), 1, grey, false) << qint64(1'000'000'000'000) << false;
        QTest::newRow("15000 a side") << declared(QSize(15000, 15000), 8, rgb, false) << qint64(225'000'000) << true;
        QTest::newRow("16384 a side") << declared(QSize(16384, 16384), 8, rgb, false) << qint64(268'435'456) << true;
        QTest::newRow("interlaced 8192 a side") << declared(QSize(8192, 8192), 8, rgb, true) << qint64(134'217'728)
                                                << true;
        QTest::newRow("interlaced 16384 a side") << declared(QSize(16384, 16384), 8, rgb, true)
                                                 << qint64(536'870'912) << false;
        QTest::newRow("small") << png(QSize(64, 48), 8, rgb, false) << qint64(64 * 48) << true;
        QTest::newRow("small interlaced") << png(QSize(64, 48), 8, rgb, true) << qint64(2 * 64 * 48) << true;
    }

    // A picture whose work passes the bound is refused before a row is read.
    void workIsKnownFromTheHeader()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, work);
        QFETCH(bool, shown);
        PngDecoder decoder(bytesOf(bytes));
        QVERIFY(decoder.isValid());
        QCOMPARE(decoder.work(), work);
        QCOMPARE(decoder.work() <= decoder::maxDecodeWork, shown);
        const qint64 headerPeak = decoder.libraryPeakBytes();
        // One below the work is refused even for a one-pixel target; further down, a bound equal
        // to the work is accepted.
        QVERIFY(read(decoder, {1, 1}, work - 1).isNull());
        // No row buffer was made.
        QCOMPARE(decoder.libraryPeakBytes(), headerPeak);
        // Only the small pictures carry all their rows. They are read with a fresh decoder, so the
        // refused read has no bearing on the result.
        if (decoder.size().width < 100) {
            PngDecoder again(bytesOf(bytes));
            QVERIFY(!read(again, {1, 1}, work).isNull());
        }
    }

    void readsNoFurtherThanTheLastRow_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("colour");
        QTest::addColumn<bool>("interlaced");
        QTest::newRow("1 x 1") << QSize(1, 1) << 8 << int(rgb) << false;
        QTest::newRow("7 x 3 1-bit grey") << QSize(7, 3) << 1 << int(grey) << false;
        QTest::newRow("5 x 4 16-bit with alpha") << QSize(5, 4) << 16 << int(rgba) << false;
        QTest::newRow("9 x 6 palette with transparency") << QSize(9, 6) << 4 << int(palette) << false;
        // Small interlaced sizes leave passes empty: 1 x 1 has a pixel in the first pass alone, 1
        // x 9 only in passes that start at column 0, 9 x 1 only in those that start at row 0.
        QTest::newRow("interlaced 1 x 1") << QSize(1, 1) << 8 << int(rgb) << true;
        QTest::newRow("interlaced 1 x 9") << QSize(1, 9) << 8 << int(grey) << true;
        QTest::newRow("interlaced 9 x 1") << QSize(9, 1) << 8 << int(greyAlpha) << true;
        QTest::newRow("interlaced 3 x 5") << QSize(3, 5) << 2 << int(grey) << true;
        QTest::newRow("interlaced 8 x 8") << QSize(8, 8) << 8 << int(palette) << true;
        QTest::newRow("interlaced 17 x 10 16-bit") << QSize(17, 10) << 16 << int(rgba) << true;
        QTest::newRow("interlaced 11 x 7 16-bit grey") << QSize(11, 7) << 16 << int(grey) << true;
        // libpng's rows at 16 bits a channel, the widest it makes.
        QTest::newRow("interlaced 200000 x 3 16-bit") << QSize(200000, 3) << 16 << int(rgba) << true;
    }

    // What follows the last row in the image data (a stream of zeros that inflates to any size,
    // a damaged or missing end) is never read; a row cut short fails the picture.
    void readsNoFurtherThanTheLastRow()
    {
        QFETCH(QSize, size);
        QFETCH(int, depth);
        QFETCH(int, colour);
        QFETCH(bool, interlaced);
        const QByteArray start = header(size, depth, Colour(colour), interlaced) + paletteChunks(Colour(colour), depth);
        const QByteArray pixels = rows(size, depth, Colour(colour), interlaced);
        const QByteArray complete = start + chunk("IDAT", deflated(pixels)) + chunk("IEND", {});
        const QImage reference = QImage::fromData(complete);
        QVERIFY(!reference.isNull());

        PngDecoder whole(bytesOf(complete));
        QVERIFY(whole.isValid());
        QVERIFY(samePixels(read(whole, {size.width(), size.height()}), reference));
        // The estimate for even a one-pixel target has to cover libpng's peak during this
        // full-size read.
        QVERIFY(whole.libraryPeakBytes() <= whole.heldBytes({1, 1}));

        // 16 MB of zeros after the rows and no end: it would all be inflated before the missing
        // end showed.
        const QByteArray rowData = deflatedStart(pixels);
        // mid(2) drops the second zlib header, so the zeros carry on the first stream. The blocks
        // join because a full flush ends on a byte boundary and what follows refers to nothing
        // before it.
        const QByteArray tail = rowData + deflatedStart(QByteArray(16 * 1024 * 1024, '\0')).mid(2);
        QVERIFY(samePixels(decoded(start + chunk("IDAT", tail)), reference));
        // Here the stream has neither a final block nor a checksum, and no IEND chunk follows.
        QVERIFY(samePixels(decoded(start + chunk("IDAT", rowData)), reference));

        // The last few literals missing.
        QVERIFY(decoded(start + chunk("IDAT", rowData.chopped(8))).isNull());
    }

    void largePlansFitWhenHeldAtTheirDepth_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("colour");
        QTest::addColumn<bool>("interlaced");
        QTest::addColumn<bool>("fits");
        // Colour fits when it is not interlaced, as its rows arrive in order and need not all be
        // held.
        QTest::newRow("colour") << 8 << int(rgb) << false << true;
        QTest::newRow("interlaced grey") << 8 << int(grey) << true << true;
        QTest::newRow("interlaced 1-bit grey") << 1 << int(grey) << true << true;
        QTest::newRow("interlaced 16-bit grey") << 16 << int(grey) << true << true;
        QTest::newRow("interlaced colour") << 8 << int(rgb) << true << false;
        QTest::newRow("interlaced grey with alpha") << 8 << int(greyAlpha) << true << false;
    }

    // An interlaced picture is held whole before it is scaled: opaque grey at a byte a pixel, so
    // that a grey plan of the largest size can be shown at three quarters of its side, where
    // colour, at four bytes a pixel, leaves room for less than half.
    void largePlansFitWhenHeldAtTheirDepth()
    {
        QFETCH(int, depth);
        QFETCH(int, colour);
        QFETCH(bool, interlaced);
        QFETCH(bool, fits);
        // The image data holds no complete row: heldBytes() is asked straight after opening and
        // nothing is read.
        const QByteArray bytes = header(QSize(8192, 8192), depth, Colour(colour), interlaced)
                                 + chunk("IDAT", deflatedStart("\0"));
        PngDecoder decoder(bytesOf(bytes));
        QVERIFY(decoder.isValid());
        // At 8192 a side, a byte a pixel comes to 64 MiB and four bytes to 256 MiB, before
        // anything is set aside for the 6144 x 6144 target.
        QCOMPARE(decoder.heldBytes({6144, 6144}) <= decoder::maxDecodeBytes, fits);
    }

    // Every libpng call runs under a jump target of a live frame: one that fails returns.
    void readingTwiceFails()
    {
        const QByteArray bytes = png(QSize(6, 6), 8, rgb, true);
        PngDecoder decoder(bytesOf(bytes));
        QVERIFY(!read(decoder, {3, 3}).isNull());
        // The first read has used up the rows. libpng reports errors by longjmp, which is
        // undefined once the function that called setjmp has returned, so the second read has to
        // come back with a plain failure.
        QVERIFY(read(decoder, {3, 3}).isNull());
    }
};

// Runs without a GUI application, which QImage does not need.
QTEST_GUILESS_MAIN(TestPngDecoder)
#include "tst_PngDecoder.moc"
