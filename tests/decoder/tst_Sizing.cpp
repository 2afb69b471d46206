/*
 * Checks the arithmetic that picks a decoding size: decodedTargetSize(), from the full picture,
 * the size shown, the fit and a pixel limit, and shapeAtLongestSide(), which shrinks a size to a
 * given longest side. Both are called as plain functions with no picture decoded, one table row at
 * a time. The rows centre on rounding and on sides that must not fall to zero.
 */
#include "decoder/Sizing.h"

#include "decoder/DecoderChecks.h"

#include <QTest>

using decoder::Fit;
using decoder::Size;

Q_DECLARE_METATYPE(decoder::Fit)

class SizingTest : public QObject
{
    Q_OBJECT

private slots:
    void targetCoversTheShownSizeWithinTheLimit_data();
    void targetCoversTheShownSizeWithinTheLimit();
    void shapeKeepsItsSidesAtLeastOne_data();
    void shapeKeepsItsSidesAtLeastOne();
};

void SizingTest::targetCoversTheShownSizeWithinTheLimit_data()
{
    QTest::addColumn<Size>("full");
    QTest::addColumn<Size>("shown");
    QTest::addColumn<Fit>("fit");
    QTest::addColumn<qint64>("maxPixels");
    QTest::addColumn<Size>("target");

    // Leaves the limit out of play in the rows that are about covering and cropping.
    const qint64 plenty = decoder::maxPixels;
    QTest::newRow("no shown size is whole") << Size{300, 200} << Size{} << Fit::whole << plenty << Size{300, 200};
    // Width needs a scale of 100 / 300 and height 100 / 200. The larger, one half, covers both
    // sides.
    QTest::newRow("the side that covers decides") << Size{300, 200} << Size{100, 100} << Fit::whole << plenty
                                                  << Size{150, 100};
    // The height decides with 10 / 999, which makes the width 10.01; rounding down would be enough
    // to leave the covering scale, so it becomes 11.
    QTest::newRow("rounded up to cover") << Size{1000, 999} << Size{10, 10} << Fit::whole << plenty << Size{11, 10};
    QTest::newRow("never larger than the picture") << Size{30, 20} << Size{60, 60} << Fit::whole << plenty
                                                   << Size{30, 20};
    QTest::newRow("cropped to the middle") << Size{400, 100} << Size{50, 50} << Fit::crop << plenty << Size{50, 50};
    // The square cut from 40 × 10 is 10 × 10, and it is not enlarged to the tile's 100.
    QTest::newRow("cropped, smaller than the tile") << Size{40, 10} << Size{100, 100} << Fit::crop << plenty
                                                    << Size{10, 10};
    QTest::newRow("crop without a shown size is whole") << Size{400, 100} << Size{} << Fit::crop << plenty
                                                        << Size{400, 100};
    // Each side at 0.316: rounded up, 95 × 64 is over the limit, so floored.
    QTest::newRow("limit floors what rounding up crossed") << Size{300, 200} << Size{} << Fit::whole << qint64(6000)
                                                           << Size{94, 63};
    // One scale for both sides would be 0.1, giving 10000 × 0.1. As the short side cannot go below
    // 1, the long one must come down to 1000 by itself.
    QTest::newRow("a side of one leaves the limit to the other") << Size{100000, 1} << Size{} << Fit::whole
                                                                 << qint64(1000) << Size{1000, 1};
    QTest::newRow("a column likewise") << Size{1, 100000} << Size{} << Fit::whole << qint64(1000) << Size{1, 1000};
}

void SizingTest::targetCoversTheShownSizeWithinTheLimit()
{
    QFETCH(Size, full);
    QFETCH(Size, shown);
    QFETCH(Fit, fit);
    QFETCH(qint64, maxPixels);
    QFETCH(Size, target);

    QCOMPARE(decoder::decodedTargetSize(full, shown, fit, maxPixels), target);
}

void SizingTest::shapeKeepsItsSidesAtLeastOne_data()
{
    QTest::addColumn<Size>("target");
    QTest::addColumn<int>("longest");
    QTest::addColumn<Size>("shape");

    QTest::newRow("wide") << Size{300, 200} << 150 << Size{150, 100};
    // 200 * 10 / 300 is 6.67, floored to 6.
    QTest::newRow("tall, floored") << Size{200, 300} << 10 << Size{6, 10};
    // The height would be 0.67 and floor to 0, so it is held at 1.
    QTest::newRow("one pixel") << Size{300, 200} << 1 << Size{1, 1};
}

void SizingTest::shapeKeepsItsSidesAtLeastOne()
{
    QFETCH(Size, target);
    QFETCH(int, longest);
    QFETCH(Size, shape);

    QCOMPARE(decoder::shapeAtLongestSide(target, longest), shape);
}

QTEST_GUILESS_MAIN(SizingTest)
#include "tst_Sizing.moc"
