// Points of a plan between the screen, plan fractions and plan units, at several zoom levels, and
// the scaled copy of the plan image that painting draws from.
#include "core/Issue.h"
#include "plans/PlanGeometry.h"
#include "plans/PlanImageCache.h"

#include <QPainter>
#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

// Follows a point of a plan through its conversions: a location in the displayed picture becomes a
// fraction of it, the fraction becomes plan units, and the units of a task become a fraction
// again. Fractions count down from the top and units count up from the bottom, so the vertical
// axis turns over between the two. The slots ending in _data fill rows that the slot of the same
// name reads with QFETCH. The last slot paints through a PlanImageCache and counts how often it
// scaled. The slots share no state, so they can run alone or in another order.
Q_DECLARE_METATYPE(PlanCoordinateSpace)

class tst_PlanGeometry : public QObject
{
    Q_OBJECT

private slots:
    void fittedSize_data()
    {
        QTest::addColumn<QSizeF>("image");
        QTest::addColumn<QSizeF>("available");
        QTest::addColumn<QSizeF>("fitted");
        // The smaller ratio scales both sides: min(800 / 2000, 800 / 1000) = 0.4 gives 800 x 400.
        QTest::newRow("wide in a square") << QSizeF(2000, 1000) << QSizeF(800, 800) << QSizeF(800, 400);
        QTest::newRow("tall in a wide area") << QSizeF(500, 2000) << QSizeF(900, 600) << QSizeF(150, 600);
        QTest::newRow("square") << QSizeF(640, 640) << QSizeF(300, 500) << QSizeF(300, 300);
        QTest::newRow("small image grows") << QSizeF(20, 10) << QSizeF(800, 800) << QSizeF(800, 400);
        // An image without a width has no proportions to keep, so the available size comes back
        // unchanged.
        QTest::newRow("empty image") << QSizeF(0, 10) << QSizeF(800, 600) << QSizeF(800, 600);
        QTest::newRow("no room") << QSizeF(200, 100) << QSizeF(0, 600) << QSizeF(0, 600);
    }

    void fittedSize()
    {
        QFETCH(QSizeF, image);
        QFETCH(QSizeF, available);
        QFETCH(QSizeF, fitted);
        QCOMPARE(PlanGeometry::fittedSize(image, available), fitted);
    }

    void fractionAt_data()
    {
        QTest::addColumn<QPointF>("location");
        QTest::addColumn<QSizeF>("displayed");
        QTest::addColumn<QPointF>("fraction");
        QTest::newRow("middle") << QPointF(200, 100) << QSizeF(400, 200) << QPointF(0.5, 0.5);
        QTest::newRow("right edge") << QPointF(400, 50) << QSizeF(400, 200) << QPointF(1, 0.25);
        QTest::newRow("outside is clamped") << QPointF(-20, 300) << QSizeF(400, 200) << QPointF(0, 1);
        QTest::newRow("drag start") << QPointF(100, 50) << QSizeF(400, 200) << QPointF(0.25, 0.25);
        // With no width there is nothing to divide by, and both axes give 0, although the height
        // alone would give 10 / 200 = 0.05.
        QTest::newRow("nothing displayed") << QPointF(10, 10) << QSizeF(0, 200) << QPointF(0, 0);
    }

    void fractionAt()
    {
        QFETCH(QPointF, location);
        QFETCH(QSizeF, displayed);
        QFETCH(QPointF, fraction);
        QCOMPARE(PlanGeometry::fractionAt(location, displayed), fraction);
    }

    // A click becomes plan units (what a new task stores) and comes back as a pin at the same
    // spot, whatever the zoom.
    void clickToPlanUnitsAndBackToAPin_data()
    {
        QTest::addColumn<QSizeF>("image");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPointF>("click");
        QTest::addColumn<QPointF>("planPoint");

        const QSizeF wide(2000, 1000); // 1000 x 500 units, shown 800 x 400 at zoom 1
        QTest::newRow("bottom-left, zoom 1") << wide << 1.0 << QPointF(0, 400) << QPointF(0, 0);
        QTest::newRow("top-right, zoom 1") << wide << 1.0 << QPointF(800, 0) << QPointF(1000, 500);
        QTest::newRow("centre, zoom 0.5") << wide << 0.5 << QPointF(200, 100) << QPointF(500, 250);
        // Zoom 3 shows 2400 x 1200, so the fraction is (0.25, 0.25). That is 250 units across and,
        // counted from the bottom, 0.75 * 500 = 375 up.
        QTest::newRow("a quarter in, zoom 3") << wide << 3.0 << QPointF(600, 300) << QPointF(250, 375);
        QTest::newRow("near a corner, zoom 6") << wide << 6.0 << QPointF(4790, 5) << QPointF(4790.0 / 4.8, 500 - 5 / 4.8);
        // The fitted size is 200 x 800, doubled to 400 x 1600, and the plan has 250 x 1000 units.
        // The click at fraction (0.25, 0.25) is therefore 62.5 across and 750 up.
        QTest::newRow("tall plan, zoom 2") << QSizeF(500, 2000) << 2.0 << QPointF(100, 400) << QPointF(62.5, 750);
    }

    void clickToPlanUnitsAndBackToAPin()
    {
        QFETCH(QSizeF, image);
        QFETCH(double, zoom);
        QFETCH(QPointF, click);
        QFETCH(QPointF, planPoint);

        const PlanCoordinateSpace space = PlanCoordinateSpace::forImageSize(image.width(), image.height());
        const QSizeF displayed = PlanGeometry::fittedSize(image, QSizeF(800, 800)) * zoom;
        const QPointF fraction = PlanGeometry::fractionAt(click, displayed);
        const QPointF units = PlanGeometry::planPoint(fraction, space);
        // The tolerance is absolute because QCOMPARE compares doubles relatively, which does not
        // work for the rows that expect 0.
        QVERIFY2(std::abs(units.x() - planPoint.x()) < 1e-9 && std::abs(units.y() - planPoint.y()) < 1e-9,
                 qPrintable(u"(%1, %2)"_s.arg(units.x()).arg(units.y())));

        Issue task;
        // lng holds the horizontal units and lat the vertical ones; swapping them would move the
        // pin on any plan that is not square.
        task.lng = units.x();
        task.lat = units.y();
        const std::optional<QPointF> pin = PlanGeometry::pinFraction(task, space);
        QVERIFY(pin);
        const QPointF centre(pin->x() * displayed.width(), pin->y() * displayed.height());
        QVERIFY(std::abs(centre.x() - click.x()) < 1e-6 && std::abs(centre.y() - click.y()) < 1e-6);
    }

    void pinsNeedBothCoordinatesAndAreNotClamped()
    {
        Issue task;
        task.lng = 500;
        // lat is still unset here, and one coordinate alone gives no pin.
        QVERIFY(!PlanGeometry::pinFraction(task, {1000, 500}));
        task.lat = 250;
        QCOMPARE(*PlanGeometry::pinFraction(task, {1000, 500}), QPointF(0.5, 0.5));
        // Zero is a real position and must not be taken for a missing coordinate.
        task.lat = 0;
        task.lng = 0;
        QCOMPARE(*PlanGeometry::pinFraction(task, {1000, 500}), QPointF(0, 1)); // bottom-left corner
        task.lat = -250;
        task.lng = 1500;
        // 1500 / 1000 = 1.5 across and 1 - (-250 / 500) = 1.5 down: the pin stays beyond the plan
        // instead of being pulled to its edge.
        QCOMPARE(*PlanGeometry::pinFraction(task, {1000, 500}), QPointF(1.5, 1.5));
        // A space without units gives the fraction (0, 0) instead of a division by zero.
        QCOMPARE(*PlanGeometry::pinFraction(task, {0, 0}), QPointF(0, 0));
    }

    void coordinateText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 250.0 << u"250"_s;
        QTest::newRow("zero") << 0.0 << u"0"_s;
        QTest::newRow("negative zero") << -0.0 << u"0"_s;
        QTest::newRow("a third of 1000") << 1000.0 / 3 << u"333.3"_s;
        QTest::newRow("rounds up") << 12.96 << u"13.0"_s;
        // Whether a number is whole is decided before rounding: this one is not, so it keeps its
        // decimal and reads 500.0, while an exact 250 has none.
        QTest::newRow("almost whole") << 499.99999999999994 << u"500.0"_s;
    }

    void coordinateText()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(PlanGeometry::coordinateText(value), text);
    }

    void scaleLimits()
    {
        QCOMPARE(PlanGeometry::clampScale(0.3), 0.5);
        QCOMPARE(PlanGeometry::clampScale(8), 6.0);
        QCOMPARE(PlanGeometry::clampScale(4.25), 4.25);
    }

    // The plan image is scaled once per displayed size, not at every paint; shown larger than its
    // pixels it is scaled in tiles, and either way the painted pixels match a direct scaling.
    void imageCacheScalesOncePerSize_data()
    {
        QTest::addColumn<QSize>("target");
        QTest::newRow("smaller than the source") << QSize(300, 150);
        QTest::newRow("larger than the source: tiles") << QSize(1400, 700);
    }

    void imageCacheScalesOncePerSize()
    {
        QFETCH(QSize, target);
        QImage source(600, 300, QImage::Format_ARGB32_Premultiplied);
        source.fill(Qt::white);
        {
            // The block ends the painter before the image is handed to the cache.
            QPainter p(&source);
            p.fillRect(0, 0, 300, 150, Qt::red);
            p.fillRect(300, 150, 300, 150, Qt::blue);
        }
        PlanImageCache cache;
        cache.setSource(source);
        cache.setTargetSize(target);
        QImage canvas(target, QImage::Format_ARGB32_Premultiplied);
        for (int i = 0; i < 3; ++i) {
            canvas.fill(Qt::black);
            QPainter p(&canvas);
            cache.paint(p, QRect(QPoint(0, 0), target));
        }
        QCOMPARE(cache.scaleCount(), 1);
        // Colours well inside each quarter.
        QCOMPARE(canvas.pixelColor(target.width() / 8, target.height() / 8), QColor(Qt::red));
        QCOMPARE(canvas.pixelColor(target.width() * 7 / 8, target.height() * 7 / 8), QColor(Qt::blue));
        // The top right quarter was left white, so a picture that is mirrored or turned would fail
        // here.
        QCOMPARE(canvas.pixelColor(target.width() * 7 / 8, target.height() / 8), QColor(Qt::white));

        // A partial repaint draws only its own rectangle.
        canvas.fill(Qt::black);
        {
            QPainter p(&canvas);
            cache.paint(p, QRect(10, 10, 20, 20));
        }
        QCOMPARE(canvas.pixelColor(5, 5), QColor(Qt::black));
        QCOMPARE(canvas.pixelColor(15, 15), QColor(Qt::red));

        // The count adds up over sizes: one scaling for the first target and one for the doubled
        // one, even though only 64 x 64 pixels of it are painted.
        cache.setTargetSize(target * 2);
        QImage bigger(target * 2, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&bigger);
        cache.paint(p, QRect(0, 0, 64, 64));
        QCOMPARE(cache.scaleCount(), 2);
    }
};

QTEST_MAIN(tst_PlanGeometry)
#include "tst_PlanGeometry.moc"
