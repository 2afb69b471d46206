/*
 * Holds the GIF decoder against Qt's own reader. Small GIFs are built from a computed palette and
 * index pattern, decoded at a target size, and compared exactly with Qt's picture brought to that
 * size by area mean. Further tables list files to be refused at the header or at the pixels, and
 * check the count of held bytes and cancellation; their slots hand the rows to the templated
 * checks shared by the format decoders.
 */
#include "decoder/GifDecoder.h"

#include "decoder/DecoderChecks.h"
#include "decoder/FormatChecks.h"
#include "decoder/RowScaler.h"
#include "support/HugeImages.h"

#include <QTest>

using decoder::GifDecoder;
using decoder::Rect;
using decoder::RowScaler;
using decoder::Size;

namespace {

// Green falls by 16 an entry, from 255 to 15 over 16 entries, so the colours stay distinct up to
// that count. `shift` moves red and blue only: entry 1 is (16, 239, 37), and with a shift of 100
// it is (116, 239, 137).
QList<QRgb> palette(int colours, int shift = 0)
{
    QList<QRgb> table;
    for (int i = 0; i < colours; ++i)
        table.append(qRgb((i * 16 + shift) % 256, 255 - i * 16, (i * 37 + shift) % 256));
    return table;
}

// Indices that differ from their neighbours', in rows unlike the rows near them, so that a pixel or
// a line out of its place shows.
GifFrame frame(QRect rect, int colours = 16, bool interlaced = false, int transparent = -1)
{
    // With 16 colours, row 0 begins 0, 3, 6 and row 1 begins at 7. The squared term varies the
    // step from row to row. An empty rectangle gives no indices at all.
    QByteArray indices;
    for (int y = 0; y < rect.height(); ++y)
        for (int x = 0; x < rect.width(); ++x)
            indices += char((x * 3 + y * 7 + y * y / 5) % colours);
    // The frame uses the GIF's colour table unless a test sets its `palette` afterwards.
    return {rect, indices, interlaced, {}, transparent};
}

// Has to come before wholeScreen, which is initialised from it: within one file such constants are
// set up in the order they are written.
const QSize screen(64, 48);
const QRect wholeScreen(QPoint(0, 0), screen);
const QRect offCorner(10, 6, 30, 20);

// `background` is an index into the table and may lie past its end, and `colours` may be fewer
// than the frames use; some rows rely on either.
QByteArray gif(const QList<GifFrame> &frames, int background = 3, QSize size = screen, int colours = 16)
{
    return gifOf(size, palette(colours), background, frames);
}

} // namespace

class GifDecoderTest : public QObject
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

void GifDecoderTest::readsWhatQtReads_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Size>("target");
    QTest::addColumn<bool>("cropped");
    QTest::addColumn<QByteArray>("reference"); // what Qt reads instead, when not empty

    // Gives the last two columns defaults, since newRow needs a value for each; an empty reference
    // means that Qt reads the same bytes as the decoder.
    const auto row = [](const char *name, const QByteArray &bytes, Size target, bool cropped = false,
                        const QByteArray &reference = {}) {
        QTest::newRow(name) << bytes << target << cropped << reference;
    };
    // The scaler takes the mean of the source pixels in each result pixel, as the reference does:
    // every row is exact.
    const Size full{screen.width(), screen.height()};
    row("frame on all the screen", gif({frame(wholeScreen)}), full);
    row("interlaced", gif({frame(wholeScreen, 16, true)}), full);
    row("transparent colour", gif({frame(wholeScreen, 16, false, 5)}), full);
    row("frame off the corner on the background", gif({frame(offCorner)}), full);
    row("frame off the corner, transparent colour", gif({frame(offCorner, 16, false, 5)}), full);
    row("background past the colour table", gif({frame(offCorner)}, 40), full);
    row("indices past the colour table", gif({frame(wholeScreen)}, 3, screen, 5), full);
    row("indices past the colour table, transparent colour", gif({frame(wholeScreen, 16, false, 1)}, 3, screen, 5),
        full);
    // The shifted palette differs from the GIF's own, so colours taken from the wrong table show.
    GifFrame local = frame(wholeScreen);
    local.palette = palette(16, 100);
    row("frame's own colour table", gif({local}), full);
    // Covers the whole screen in other colours, so the picture would change if the decoder went on
    // past the first frame.
    GifFrame second = frame(wholeScreen, 4);
    second.palette = palette(4, 50);
    row("animation's first frame", gif({frame(offCorner), second}), full);
    // The size comes from the frame's far edges: 10 + 30 = 40 and 6 + 20 = 26.
    row("zero-sided screen", gif({frame(offCorner)}, 3, QSize(0, 0)), Size{40, 26});
    // Only the frame's first 24 columns and 18 rows lie on the 64 × 48 screen.
    row("frame past the screen's edges", gif({frame(QRect(40, 30, 50, 40))}), full);
    // Qt's reader misplaces the lines of an interlaced frame that goes on past the screen's
    // bottom: the frame is held against Qt's reading of its lines stored in order.
    const QRect pastBottom(0, 20, 64, 45);
    // The screen ends after 28 of the frame's 45 lines, and interlacing stores the lines beyond it
    // in among the visible ones.
    row("interlaced frame past the screen's bottom", gif({frame(pastBottom, 16, true)}), full, false,
        gif({frame(pastBottom)}));
    // Each result pixel spans 3.2 source pixels a side, so the means are taken over three or four
    // columns and rows.
    row("scaled", gif({frame(offCorner, 16, false, 5)}), Size{20, 15});
    row("interlaced, scaled", gif({frame(wholeScreen, 16, true)}), Size{25, 19});
    // Cut but not scaled: 30 of the 64 columns at full height.
    row("tile crop", gif({frame(offCorner)}), Size{30, 48}, true);
    row("tile crop scaled", gif({frame(offCorner, 16, true, 5)}), Size{20, 20}, true);
}

void GifDecoderTest::readsWhatQtReads()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Size, target);
    QFETCH(bool, cropped);
    QFETCH(QByteArray, reference);

    GifDecoder decoder(bytesOf(bytes));
    QVERIFY(decoder.isValid());
    const QImage qt = qtDecoded(reference.isEmpty() ? bytes : reference, "gif");
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(decoder.size(), (Size{qt.width(), qt.height()}));
    QCOMPARE(decoder.hasAlpha(), qt.hasAlphaChannel());
    // The region comes from the scaler's own function, so this checks that the decoder reads that
    // region, not how the region is worked out.
    const Rect region = cropped ? RowScaler::centredCrop(decoder.size(), target, target)
                                : Rect{0, 0, qt.width(), qt.height()};
    COMPARE_PICTURES(readAt(decoder, target, cropped), areaMean(qt, region, target), 0);
}

void GifDecoderTest::refusesWhatItCannotRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("headerRead");

    QTest::newRow("screen over 8192 x 8192") << gif({frame(QRect(0, 0, 4, 4))}, 3, QSize(8193, 8192)) << false;
    // The frame's descriptor declares 9000 × 9000; its data stays that of 4 × 4.
    QByteArray hugeFrame = gif({frame(QRect(0, 0, 4, 4))});
    // The search starts after the 13 bytes of header and screen descriptor and the 16 colours of
    // three bytes, as a colour could hold a comma's value too. Width and height follow at 5 and 7
    // bytes from the comma, low byte first: 9000 is 40 + 35 × 256.
    const qsizetype descriptor = hugeFrame.indexOf(',', 13 + 16 * 3);
    for (const qsizetype side : {descriptor + 5, descriptor + 7}) {
        hugeFrame[side] = char(9000 & 0xff);
        hugeFrame[side + 1] = char(9000 >> 8);
    }
    QTest::newRow("frame over 8192 x 8192") << hugeFrame << false;
    // Neither the screen nor the frame gives a size.
    QTest::newRow("zero-sided screen, empty frame") << gif({frame(QRect())}, 3, QSize(0, 0)) << false;
    QTest::newRow("no frame") << gif({}) << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("not a GIF") << QByteArray("\x89PNG\r\n\x1a\n").repeated(10) << false;
    QTest::newRow("cut in the header") << gif({frame(wholeScreen)}).left(20) << false;
    // The header is whole, so the decoder is valid and only the read fails.
    QTest::newRow("cut in the image data") << gif({frame(wholeScreen)}).chopped(200) << true;
    QTest::newRow("interlaced, cut in the image data") << gif({frame(wholeScreen, 16, true)}).chopped(200) << true;
}

void GifDecoderTest::refusesWhatItCannotRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, headerRead);

    checkRefused<GifDecoder>(bytes, headerRead);
}

void GifDecoderTest::heldBytesGrowWithTheTarget_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("cropped");

    QTest::newRow("plain") << gif({frame(wholeScreen)}) << false;
    QTest::newRow("interlaced") << gif({frame(wholeScreen, 16, true)}) << false;
    QTest::newRow("cropped") << gif({frame(offCorner)}) << true;
}

void GifDecoderTest::heldBytesGrowWithTheTarget()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, cropped);

    checkHeldBytesGrowWithTheTarget<GifDecoder>(bytes, cropped);
}

void GifDecoderTest::holdsNoMoreThanItCounts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Size>("target");
    QTest::addColumn<int64_t>("mostHeld");

    // A thumbnail holds rows of the screen, never the screen; an interlaced frame its indices.
    const QSize large(2000, 1500);
    // Three million pixels: the thumbnail may count 375,000 bytes, far below a byte for each
    // pixel, and the interlaced one six million. Widened before multiplying, so that larger sizes
    // would not overflow an int.
    const int64_t pixels = int64_t(large.width()) * large.height();
    const QRect all(QPoint(0, 0), large);
    QTest::newRow("thumbnail") << gif({frame(all)}, 3, large) << Size{100, 75} << pixels / 8;
    QTest::newRow("interlaced thumbnail") << gif({frame(all, 16, true)}, 3, large) << Size{100, 75} << pixels * 2;
}

void GifDecoderTest::holdsNoMoreThanItCounts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Size, target);
    QFETCH(int64_t, mostHeld);

    checkHoldsNoMoreThanItCounts<GifDecoder>(bytes, target, mostHeld);
}

void GifDecoderTest::cancelledReadStops_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("plain") << gif({frame(wholeScreen)});
    QTest::newRow("interlaced") << gif({frame(wholeScreen, 16, true)});
}

void GifDecoderTest::cancelledReadStops()
{
    QFETCH(QByteArray, bytes);

    checkCancelledReadStops<GifDecoder>(bytes, Size{screen.width(), screen.height()});
}

QTEST_GUILESS_MAIN(GifDecoderTest)
#include "tst_GifDecoder.moc"
