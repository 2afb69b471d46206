// One decode of bytes from outside: the format told by its first bytes, the size it is decoded at
// chosen within its bounds, its room asked once, and the rows read by the format's decoder.

#include "decoder/Decode.h"

#include "decoder/DecoderChecks.h"
#include "decoder/Format.h"
#include "decoder/GifDecoder.h"
#include "decoder/JpegDecoder.h"
#include "decoder/PngDecoder.h"
#include "decoder/WebpDecoder.h"
#include "decoder/TestAllowance.h"
#include "support/HugeImages.h"

#include <QTest>

#include <atomic>
#include <optional>
#include <vector>

using decoder::Bounds;
using decoder::Fit;
using decoder::Size;

// QTest columns hold their values through Qt's metatype system, so the types of the tables below
// are registered here. The macro specialises a Qt template and has to stand outside the anonymous
// namespace that follows.
Q_DECLARE_METATYPE(decoder::Bounds)
Q_DECLARE_METATYPE(decoder::Fit)

namespace {

// `image` with an alpha that varies across it.
QImage translucent(QImage image)
{
    // Straight alpha lets the colour channels stay as they are while the alpha is replaced; in a
    // premultiplied format no colour may exceed its alpha.
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        // The alpha runs along the diagonals: 0 at the top left, 255 where x + y is 255, and 0
        // again at 256. At 300 × 200 every value from clear to opaque occurs.
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, (image.pixel(x, y) & 0xffffff) | uint((x + y) % 256) << 24);
    }
    return image;
}

// Encoded on the first call and kept for the whole run, so the tables can share one picture and
// the returned reference stays valid.
const QByteArray &photoPng()
{
    static const QByteArray bytes = encodedImage(photo(QSize(300, 200)), "PNG");
    return bytes;
}

// What the format's own decoder reads of `bytes` at `target`, and what it says it holds then.
struct Read
{
    std::vector<uint32_t> pixels;
    bool alpha = false;
    // Counted for the same target and crop as the pixels; the test expects exactly this figure to
    // be asked of the allowance.
    int64_t held = 0;
};

// The reference for decode(): the decoder is called directly, with the default limits rather than
// a row's bounds, so the bounds matter only for the size that decode() chooses. Gives nothing when
// the read fails.
std::optional<Read> readByItsDecoder(const QByteArray &bytes, Size target, bool cropped)
{
    // The decoders' read functions take different arguments, so each case wraps its own in a
    // lambda that needs only the buffer, and what follows the read is written once.
    const auto readWith = [&](const auto &decoder, const auto &read) -> std::optional<Read> {
        std::vector<uint32_t> pixels(size_t(target.pixels()), 0);
        if (!read(pixels.data()))
            return std::nullopt;
        return Read{std::move(pixels), decoder.hasAlpha(), decoder.heldBytes(target, cropped)};
    };
    switch (decoder::sniffedFormat(bytesOf(bytes))) {
    case decoder::Format::png: {
        decoder::PngDecoder decoder(bytesOf(bytes));
        return readWith(decoder, [&](uint32_t *into) {
            return decoder.read(target, decoder::maxDecodeWork, nullptr, cropped, into);
        });
    }
    case decoder::Format::jpeg: {
        decoder::JpegDecoder decoder(bytesOf(bytes));
        return readWith(decoder, [&](uint32_t *into) {
            return decoder.read(target, decoder::maxDecodeBytes, decoder::maxDecodeWork, nullptr, cropped, into);
        });
    }
    case decoder::Format::gif: {
        decoder::GifDecoder decoder(bytesOf(bytes));
        return readWith(decoder, [&](uint32_t *into) { return decoder.read(target, nullptr, cropped, into); });
    }
    case decoder::Format::webp: {
        decoder::WebpDecoder decoder(bytesOf(bytes));
        return readWith(decoder, [&](uint32_t *into) { return decoder.read(target, nullptr, cropped, into); });
    }
    // A format without a case above gives nothing, which the QVERIFY in the test turns into a
    // failure.
    default:
        return std::nullopt;
    }
}

} // namespace

// QTest runs each slot once for every row that the slot of the same name ending in _data has
// filled in. The slots go through decode() or measure(); the decoders themselves serve only to
// work out what to expect.
class DecodeTest : public QObject
{
    Q_OBJECT

private slots:
    void decodesAsItsDecoderReads_data();
    void decodesAsItsDecoderReads();
    void refusesWithoutAskingForRoom_data();
    void refusesWithoutAskingForRoom();
    void roomRefusedFailsTheDecode();
    void measuresAsDecodeReports_data();
    void measuresAsDecodeReports();
};

void DecodeTest::decodesAsItsDecoderReads_data()
{
    // Values are matched to columns by position, so each row below gives them in this order. An
    // empty `shown` asks for the picture's own size, which only the bounds then reduce.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Size>("shown");
    QTest::addColumn<Fit>("fit");
    QTest::addColumn<Bounds>("bounds");
    QTest::addColumn<Size>("size");
    QTest::addColumn<bool>("cropped");
    QTest::addColumn<Size>("full");
    QTest::addColumn<bool>("alpha");

    // The GIF, the WebP and the animation's canvas further down have this size too.
    const Size png{300, 200};
    QTest::newRow("png, whole") << photoPng() << Size{} << Fit::whole << Bounds{} << png << false << png << false;
    // 96 / 200 of the picture's middle, 200 × 200.
    QTest::newRow("png, tile cropped") << photoPng() << Size{96, 96} << Fit::crop << Bounds{} << Size{96, 96} << true
                                       << png << false;
    // Covering the tile: 96 / 200 of each side.
    QTest::newRow("png with alpha, tile") << encodedImage(translucent(photo(QSize(300, 200))), "PNG") << Size{96, 96}
                                          << Fit::whole << Bounds{} << Size{144, 96} << false << png << true;
    // The middle 200 × 200 goes into 40 × 40, five source pixels a side for each result pixel,
    // although the rows of an interlaced PNG come in passes and not from top to bottom.
    QTest::newRow("interlaced png, tile cropped") << hugePng(QSize(300, 200), PngLayout::interlaced) << Size{40, 40}
                                                  << Fit::crop << Bounds{} << Size{40, 40} << true << png << false;
    // A picture smaller than the tile is not enlarged: it stays 30 × 20.
    QTest::newRow("grey png, larger than shown") << hugePng(QSize(30, 20), PngLayout::grey) << Size{60, 60}
                                                 << Fit::whole << Bounds{} << Size{30, 20} << false << Size{30, 20}
                                                 << false;
    // A tenth of its pixels: each side at 0.316, rounded up, then floored as that is over.
    QTest::newRow("png, pixels bounded") << photoPng() << Size{} << Fit::whole << Bounds{.pixels = 6000}
                                         << Size{94, 63} << false << png << false;
    // The largest that holds no more than the bound: 150 × 100 exactly, as 151 × 100 holds more.
    const int64_t heldAtHalf = decoder::PngDecoder(bytesOf(photoPng())).heldBytes({150, 100});
    QTest::newRow("png, held bytes bounded") << photoPng() << Size{} << Fit::whole << Bounds{.heldBytes = heldAtHalf}
                                             << Size{150, 100} << false << png << false;
    // The same figure given as the budget leads to the same size, since the held bytes are weighed
    // against both limits.
    QTest::newRow("png, budget bounded") << photoPng() << Size{} << Fit::whole << Bounds{.budget = heldAtHalf}
                                         << Size{150, 100} << false << png << false;

    const QByteArray jpeg = encodedImage(photo(QSize(640, 480)), "JPEG");
    // Covering the tile goes by the shorter side: 96 / 480 is a fifth, and a fifth of 640 is 128.
    QTest::newRow("jpeg, tile") << jpeg << Size{96, 96} << Fit::whole << Bounds{} << Size{128, 96} << false
                                << Size{640, 480} << false;
    // The largest part of 640 × 480 with the tile's 2:1 shape is 640 × 320, so rows are cut here
    // and not columns.
    QTest::newRow("jpeg, tile cropped") << jpeg << Size{96, 48} << Fit::crop << Bounds{} << Size{96, 48} << true
                                        << Size{640, 480} << false;
    QTest::newRow("progressive jpeg, whole") << progressiveJpeg(photo(QSize(64, 48))) << Size{} << Fit::whole
                                             << Bounds{} << Size{64, 48} << false << Size{64, 48} << false;
    // A GIF is its logical screen, a WebP animation its canvas, whatever their first frame covers.
    const QByteArray gif = gifOf(QSize(300, 200), {qRgb(10, 20, 30), qRgb(200, 100, 0)}, 0,
                                 {{QRect(20, 10, 100, 50), QByteArray(100 * 50, '\1')}});
    // The frame covers only 100 × 50 of the screen, yet the crop goes by the screen's 300 × 200,
    // and no alpha is expected for the part left uncovered.
    QTest::newRow("gif, tile cropped") << gif << Size{96, 96} << Fit::crop << Bounds{} << Size{96, 96} << true
                                       << png << false;
    // Asked of the decoder instead of written as a number, so that the row still meets the bound
    // exactly if the decoder's count changes.
    const int64_t gifAtHalf = decoder::GifDecoder(bytesOf(gif)).heldBytes({150, 100}, false);
    QTest::newRow("gif, held bytes bounded") << gif << Size{} << Fit::whole << Bounds{.heldBytes = gifAtHalf}
                                             << Size{150, 100} << false << png << false;
    // What the encoder loses does not matter, as the result is compared with the decoder's own
    // read of the same bytes.
    const QByteArray webp = encodedImage(translucent(photo(QSize(300, 200))), "WEBP", 100);
    QTest::newRow("webp, tile") << webp << Size{96, 96} << Fit::whole << Bounds{} << Size{144, 96} << false << png
                                << true;
    // The frame leaves most of the canvas bare, and here, unlike for the GIF above, the result is
    // expected to have alpha.
    QTest::newRow("webp animation, whole") << animatedWebp(photo(QSize(100, 50)), QSize(300, 200), QPoint(20, 10))
                                           << Size{} << Fit::whole << Bounds{} << png << false << png << true;
    QTest::newRow("grey jpeg, whole") << encodedImage(photo(QSize(64, 48)).convertToFormat(QImage::Format_Grayscale8),
                                                      "JPEG")
                                      << Size{} << Fit::whole << Bounds{} << Size{64, 48} << false << Size{64, 48}
                                      << false;
}

// The result is exactly what the format's decoder reads at the size chosen, into the room asked
// once for what it holds there.
void DecodeTest::decodesAsItsDecoderReads()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Size, shown);
    QFETCH(Fit, fit);
    QFETCH(Bounds, bounds);
    QFETCH(Size, size);
    QFETCH(bool, cropped);
    QFETCH(Size, full);
    QFETCH(bool, alpha);

    // Has to outlive the last use of the decoded pixels, which lie in a buffer it owns.
    TestAllowance allowance;
    const std::optional<decoder::Decoded> decoded = decoder::decode(bytesOf(bytes), {shown, fit, bounds}, allowance);
    QVERIFY(decoded);
    QCOMPARE(decoded->size, size);
    QCOMPARE(decoded->full, full);
    QCOMPARE(decoded->alpha, alpha);
    // Read at the size the row expects, not at the one decode() reports, so the reference does not
    // depend on what is being tested.
    const std::optional<Read> read = readByItsDecoder(bytes, size, cropped);
    QVERIFY(read);
    // Checked before the entry is looked at, as asked[0] would be out of range if no room had been
    // asked for.
    QCOMPARE(allowance.asked.size(), size_t(1));
    QCOMPARE(allowance.asked[0].bytes, read->held);
    // Both limits hold at once, so the smaller one rules. The rows bounded to 150 × 100 meet it
    // exactly.
    QVERIFY(read->held <= std::min(bounds.heldBytes, bounds.budget));
    QCOMPARE(allowance.asked[0].result, size);
    QCOMPARE(allowance.asked[0].full, full);
    // The buffer holds size.pixels() values without padding between rows, and each of them has to
    // be equal.
    QCOMPARE(std::vector<uint32_t>(decoded->pixels, decoded->pixels + size.pixels()), read->pixels);
}

void DecodeTest::refusesWithoutAskingForRoom_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Bounds>("bounds");
    QTest::addColumn<bool>("cancelled");

    const QByteArray jpeg = encodedImage(photo(QSize(64, 48)), "JPEG");
    QTest::newRow("not a picture") << QByteArray("<svg/>") << Bounds{} << false;
    // The signature takes 8 bytes, the first chunk's length and type another 8, and the width 4,
    // so the cut falls right before the height.
    QTest::newRow("png cut in its header") << photoPng().left(20) << Bounds{} << false;
    // Enough is left to tell the format, so it is the decoder that has to refuse the header.
    QTest::newRow("jpeg cut in its header") << jpeg.left(100) << Bounds{} << false;
    // Known from its header, before a row is read.
    QTest::newRow("png past its work") << photoPng() << Bounds{.work = 300 * 200 - 1} << false;
    // Shrinking cannot help here: the bound lies below what the decoder holds even at the smallest
    // size.
    QTest::newRow("png that fits at no size") << photoPng() << Bounds{.heldBytes = 1000} << false;
    QTest::newRow("jpeg that fits at no size") << jpeg << Bounds{.budget = 1000} << false;
    // The flag is already set when the decode begins, so an otherwise good picture has to fail.
    QTest::newRow("png cancelled") << photoPng() << Bounds{} << true;
    QTest::newRow("jpeg cancelled") << jpeg << Bounds{} << true;
}

void DecodeTest::refusesWithoutAskingForRoom()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Bounds, bounds);
    QFETCH(bool, cancelled);

    // This allowance would grant the room, so a failed decode cannot be put down to a refusal.
    TestAllowance allowance;
    const std::atomic_bool cancel = cancelled;
    QVERIFY(!decoder::decode(bytesOf(bytes), {{}, Fit::whole, bounds}, allowance, &cancel));
    QVERIFY(allowance.asked.empty());
}

// One request and no more: after a null from reserve() the decode gives up and does not try again
// at a smaller size.
void DecodeTest::roomRefusedFailsTheDecode()
{
    TestAllowance refusing(false);
    QVERIFY(!decoder::decode(bytesOf(photoPng()), {}, refusing));
    QCOMPARE(refusing.asked.size(), size_t(1));
}

void DecodeTest::measuresAsDecodeReports_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // An empty optional stands for bytes that have no size to report.
    QTest::addColumn<std::optional<Size>>("size");

    QTest::newRow("png") << photoPng() << std::optional(Size{300, 200});
    QTest::newRow("jpeg") << encodedImage(photo(QSize(64, 48)), "JPEG") << std::optional(Size{64, 48});
    // With no screen size to go by, the far edges of the frame count: 5 + 10 = 15 and 7 + 10 = 17.
    QTest::newRow("gif of a zero-sided screen")
        << gifOf(QSize(0, 0), {qRgb(10, 20, 30)}, 0, {{QRect(5, 7, 10, 10), QByteArray(100, '\0')}})
        << std::optional(Size{15, 17});
    // The canvas is measured, not the 10 × 10 frame.
    QTest::newRow("webp animation")
        << animatedWebp(photo(QSize(10, 10)), QSize(120, 80), QPoint(10, 20)) << std::optional(Size{120, 80});
    QTest::newRow("png cut in its header") << photoPng().left(20) << std::optional<Size>();
    QTest::newRow("not a picture") << QByteArray("<svg/>") << std::optional<Size>();
}

void DecodeTest::measuresAsDecodeReports()
{
    QFETCH(QByteArray, bytes);
    QFETCH(std::optional<Size>, size);

    // Comparing the optionals whole catches a size reported for unreadable bytes as well as a
    // wrong one.
    QCOMPARE(decoder::measure(bytesOf(bytes)), size);
}

// QImage needs no window system, so a core application is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(DecodeTest)
#include "tst_Decode.moc"
