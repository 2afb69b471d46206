/*
 * Exercises RowScaler on pictures of a few pixels, small enough that the expected pixels can be
 * worked out by hand or taken from Qt. Pixel tests go through scaledRows(), which builds a scaler,
 * feeds it whole source rows from top to bottom and copies the result out; the quarter turn's
 * expected pixels come from QImage through imagePixels(). Shapes that must be refused, a caller's
 * own buffer and the centredCrop() arithmetic are tested on the class directly. Test functions
 * with a _data partner run once for every row of its table.
 */
#include "decoder/RowScaler.h"

#include "decoder/DecoderChecks.h"

#include <QImage>
#include <QTest>
#include <QTransform>

#include <vector>

using decoder::Rect;
using decoder::RowScaler;
using decoder::Size;

Q_DECLARE_METATYPE(std::vector<uint32_t>)

namespace {

// The rows of `pixels`, `width` to a row, through a scaler; the result's size and pixels.
std::pair<Size, std::vector<uint32_t>> scaledRows(const std::vector<uint32_t> &pixels, int width, Size target,
                                                  bool alpha, unsigned turn = decoder::turnNone, Rect region = {})
{
    // The height follows from the count, so 9 pixels at width 3 make 3 rows. The width must not be
    // zero, and pixels short of a full last row would be left out.
    const Size source{width, int(pixels.size()) / width};
    RowScaler scaler(source, target, alpha, turn, region);
    // A refused shape comes back as a default size with no pixels, so the caller's size comparison
    // reports it.
    if (!scaler.isValid())
        return {};
    // addRow() takes no row number, so the order of the calls alone says which row is which. Rows
    // outside the region are handed over too.
    for (int y = 0; y < source.height; ++y)
        scaler.addRow(pixels.data() + size_t(y) * size_t(width));
    // With a quarter turn this is the target with its sides swapped, so the count of pixels to
    // copy is taken from here and not from the target.
    const Size result = scaler.resultSize();
    return {result, std::vector<uint32_t>(scaler.pixels(), scaler.pixels() + result.pixels())};
}

// Row by row from the left, so pixel (x, y) lands at y * width + x, the same order in which the
// scaler takes and gives its pixels.
std::vector<uint32_t> imagePixels(const QImage &image)
{
    std::vector<uint32_t> pixels;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            pixels.push_back(image.pixel(x, y));
    return pixels;
}

} // namespace

class RowScalerTest : public QObject
{
    Q_OBJECT

private slots:
    void resultIsTheMeanOfItsSourcePixels_data();
    void resultIsTheMeanOfItsSourcePixels();
    void turnMatchesQtsOwnTurn_data();
    void turnMatchesQtsOwnTurn();
    void impossibleShapesAreInvalid_data();
    void impossibleShapesAreInvalid();
    void writesIntoTheBufferHandedIn();
    void centredCropCutsTheLongerSide_data();
    void centredCropCutsTheLongerSide();
};

void RowScalerTest::resultIsTheMeanOfItsSourcePixels_data()
{
    QTest::addColumn<std::vector<uint32_t>>("source");
    QTest::addColumn<int>("width");
    QTest::addColumn<Size>("target");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<Rect>("region");
    QTest::addColumn<std::vector<uint32_t>>("expected");

    // Channel by channel: 0 + 1 + 1 + 1 over four is 0.75, rounded to 1; 2 over four is one half, rounded up.
    QTest::newRow("rounded to nearest, half up")
        << std::vector<uint32_t>{0x00000000, 0x01010101, 0x01010101, 0x01000001} << 2 << Size{1, 1} << true
        << Rect{} << std::vector<uint32_t>{0x01010101};
    // Both source pixels have alpha 0, yet the result must be 0xff: without alpha the top byte is
    // set, not averaged.
    QTest::newRow("opaque result ignores source alpha")
        << std::vector<uint32_t>{0x00102030, 0x00102030} << 2 << Size{1, 1} << false << Rect{}
        << std::vector<uint32_t>{0xff102030};
    // Three columns into two: the first result column holds two, the second one.
    QTest::newRow("uneven columns")
        << std::vector<uint32_t>{0xff000010, 0xff000020, 0xff0000f0} << 3 << Size{2, 1} << true << Rect{}
        << std::vector<uint32_t>{0xff000018, 0xff0000f0};
    // The same split downwards: rows 0x10 and 0x20 share the first result row as 0x18, and 0xf0
    // stands alone in the second.
    QTest::newRow("uneven rows")
        << std::vector<uint32_t>{0xff100000, 0xff200000, 0xfff00000} << 1 << Size{1, 2} << true << Rect{}
        << std::vector<uint32_t>{0xff180000, 0xfff00000};
    // The mean inside the region is (2 + 4 + 6 + 8) / 4 = 5. The rest is white, so a single pixel
    // leaking in would lift every colour channel.
    QTest::newRow("region passes over the rest")
        << std::vector<uint32_t>{0xffffffff, 0xffffffff, 0xffffffff, //
                                 0xffffffff, 0xff000002, 0xff000004, //
                                 0xffffffff, 0xff000006, 0xff000008}
        << 3 << Size{1, 1} << true << Rect{1, 1, 2, 2} << std::vector<uint32_t>{0xff000005};
    QTest::newRow("same size copies")
        << std::vector<uint32_t>{0x80402010, 0x00000000} << 2 << Size{2, 1} << true << Rect{}
        << std::vector<uint32_t>{0x80402010, 0x00000000};
}

void RowScalerTest::resultIsTheMeanOfItsSourcePixels()
{
    QFETCH(std::vector<uint32_t>, source);
    QFETCH(int, width);
    QFETCH(Size, target);
    QFETCH(bool, alpha);
    QFETCH(Rect, region);
    QFETCH(std::vector<uint32_t>, expected);

    // No turn here, so the result's size must equal the target as given.
    const auto [size, pixels] = scaledRows(source, width, target, alpha, decoder::turnNone, region);
    QCOMPARE(size, target);
    QCOMPARE(pixels, expected);
}

void RowScalerTest::turnMatchesQtsOwnTurn_data()
{
    QTest::addColumn<unsigned>("turn");
    // Three flags, mirror, flip and quarter turn, make eight combinations.
    for (unsigned turn = 0; turn < 8; ++turn)
        QTest::addRow("turn %u", turn) << turn;
}

void RowScalerTest::turnMatchesQtsOwnTurn()
{
    QFETCH(unsigned, turn);

    // Every pixel different, and sides of unequal length, so that any misplaced pixel shows.
    QImage source(3, 2, QImage::Format_ARGB32_Premultiplied);
    // Red tells the columns apart (0, 40, 80) and green the rows (0, 40). All pixels are opaque,
    // so premultiplying leaves them as they are.
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixel(x, y, qRgb(x * 40, y * 40, 200));
    // Mirror and flip come before the quarter turn. The order matters: after a quarter turn, left
    // and right have become top and bottom, and the same flags would give another picture.
    QImage expected = source.mirrored(turn & decoder::turnMirror, turn & decoder::turnFlip);
    if (turn & decoder::turnRotate90)
        expected = expected.transformed(QTransform().rotate(90));

    // The target is the source's own size, so nothing is averaged and a difference can only come
    // from the turn.
    const auto [size, pixels] = scaledRows(imagePixels(source), source.width(), {3, 2}, false, turn);
    QCOMPARE(size, (Size{expected.width(), expected.height()}));
    QCOMPARE(pixels, imagePixels(expected));
}

void RowScalerTest::impossibleShapesAreInvalid_data()
{
    QTest::addColumn<Size>("source");
    QTest::addColumn<Size>("target");
    QTest::addColumn<Rect>("region");

    QTest::newRow("empty source") << Size{0, 4} << Size{1, 1} << Rect{};
    QTest::newRow("empty target") << Size{4, 4} << Size{0, 1} << Rect{};
    QTest::newRow("target wider than source") << Size{4, 4} << Size{5, 4} << Rect{};
    // Three rows would fit the source's four but not the region's two: the region sets the limit.
    QTest::newRow("target taller than region") << Size{4, 4} << Size{2, 3} << Rect{0, 0, 2, 2};
    // Column 3 plus a width of 2 ends at 5, one past the source's 4.
    QTest::newRow("region past the right") << Size{4, 4} << Size{1, 1} << Rect{3, 0, 2, 2};
    QTest::newRow("region above the top") << Size{4, 4} << Size{1, 1} << Rect{0, -1, 2, 2};
}

void RowScalerTest::impossibleShapesAreInvalid()
{
    QFETCH(Size, source);
    QFETCH(Size, target);
    QFETCH(Rect, region);

    // No row is added: the constructor's arguments alone must settle validity.
    QVERIFY(!RowScaler(source, target, true, decoder::turnNone, region).isValid());
}

void RowScalerTest::writesIntoTheBufferHandedIn()
{
    // Two rows of two, target 1 × 2 turned a quarter: the result is 2 × 1, rows never added stay zero.
    std::vector<uint32_t> buffer(2, 0);
    // Each source row of two pixels shrinks to one result pixel. The target is given as it is
    // before the turn, hence 1 × 2 here and 2 × 1 below.
    RowScaler scaler({2, 2}, {1, 2}, true, decoder::turnRotate90, {}, buffer.data());
    QVERIFY(scaler.isValid());
    QCOMPARE(scaler.pixels(), buffer.data());
    QCOMPARE(scaler.resultSize(), (Size{2, 1}));
    const uint32_t row[] = {0x40404040, 0x40404040};
    scaler.addRow(row);
    // The first row of the unturned result lands in the last column once turned clockwise.
    QCOMPARE(buffer, (std::vector<uint32_t>{0, 0x40404040}));
}

void RowScalerTest::centredCropCutsTheLongerSide_data()
{
    QTest::addColumn<Size>("source");
    QTest::addColumn<Size>("shape");
    QTest::addColumn<Size>("least");
    QTest::addColumn<Rect>("expected");

    // The height stays 100, a square needs 100 columns, and (400 - 100) / 2 puts the left edge at
    // 150.
    QTest::newRow("wide source, square tile") << Size{400, 100} << Size{1, 1} << Size{} << Rect{150, 0, 100, 100};
    QTest::newRow("tall source, wide tile") << Size{100, 400} << Size{2, 1} << Size{} << Rect{0, 175, 100, 50};
    QTest::newRow("same shape is whole") << Size{300, 200} << Size{3, 2} << Size{} << Rect{0, 0, 300, 200};
    QTest::newRow("no shape is whole") << Size{300, 200} << Size{} << Size{} << Rect{0, 0, 300, 200};
    // Three rows at 3:2 want 4.5 columns, rounded to 5; the spare 5 columns halve to 2.5, and the
    // corner is floored to 2.
    QTest::newRow("rounded to nearest") << Size{10, 3} << Size{3, 2} << Size{} << Rect{2, 0, 5, 3};
    // The shape asks for a thousandth of a column, which is raised to 1.
    QTest::newRow("at least a pixel") << Size{1000, 1} << Size{1, 1000} << Size{} << Rect{499, 0, 1, 1};
    // The square crop would be 100 wide; least widens it to 200, which moves the left edge to 100.
    // The height of 100 is already above 50.
    QTest::newRow("at least least") << Size{400, 100} << Size{1, 1} << Size{200, 50} << Rect{100, 0, 200, 100};
    QTest::newRow("least no larger than source")
        << Size{400, 100} << Size{1, 1} << Size{800, 800} << Rect{0, 0, 400, 100};
}

void RowScalerTest::centredCropCutsTheLongerSide()
{
    QFETCH(Size, source);
    QFETCH(Size, shape);
    QFETCH(Size, least);
    QFETCH(Rect, expected);

    QCOMPARE(RowScaler::centredCrop(source, shape, least), expected);
}

QTEST_GUILESS_MAIN(RowScalerTest)
#include "tst_RowScaler.moc"
