// The painted charts and cards of the statistics panel: ring and bar geometry as tables, what a
// screen reader hears, and the drawing in the light and the dark palette.
#include "panels/BarChart.h"
#include "panels/DonutChart.h"
#include "panels/StatCard.h"
#include "support/ImageChecks.h"
#include "support/Screenshots.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <QtMath>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Labels count from 1 and colours repeat after three entries: {12, 3, 20} gives "Valor 1" in
// purple, "Valor 2" in orange and "Valor 3" in green, and a fourth entry would be purple again.
QList<ChartEntry> entries(const QList<qint64> &counts)
{
    QList<ChartEntry> result;
    const QColor colors[] = {themePurple(), themeOrange(), themeGreen()};
    for (int i = 0; i < counts.size(); ++i)
        result.append({u"Valor %1"_s.arg(i + 1), counts.at(i), colors[i % 3]});
    return result;
}

} // namespace

// Qt Test runs the private slots as test functions and calls a slot ending in _data first to fill
// the table of the function it is named after. A new check therefore has to be a private slot, and
// its table must keep that name pairing.
class tst_StatsCharts : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test function, so the screenshots are prepared before
    // drawnInBothPalettes() saves one.
    void initTestCase()
    {
        prepareScreenshots();
    }

    // Every text of the screens a test function saved reads on what it is drawn on.
    void cleanup() { m_folder.verifyTextsRead(); }

    // Spans are each count's share of 360 degrees with the gaps left out; donutSectors() takes the
    // gaps off itself.
    void donutSectors_data()
    {
        QTest::addColumn<QList<qint64>>("counts");
        QTest::addColumn<QList<qreal>>("spans"); // before the gaps

        // 12, 3 and 20 of 35 give about 123.4, 30.9 and 205.7 degrees. Starting from 360.0 keeps
        // the division in floating point.
        QTest::newRow("three statuses") << QList<qint64>{12, 3, 20} << QList<qreal>{360.0 * 12 / 35, 360.0 * 3 / 35, 360.0 * 20 / 35};
        QTest::newRow("two halves") << QList<qint64>{5, 5} << QList<qreal>{180, 180};
        QTest::newRow("one status closes the ring") << QList<qint64>{7} << QList<qreal>{360};
        // Two counts of this size no longer fit a qint64 when added, so the rows below pass only
        // if the shares are worked out without such a total.
        constexpr qint64 limit = std::numeric_limits<qint64>::max();
        QTest::newRow("two counts at the integer limit") << QList<qint64>{limit, limit} << QList<qreal>{180, 180};
        QTest::newRow("three counts at the integer limit") << QList<qint64>{limit, limit, limit} << QList<qreal>{120, 120, 120};
        // The integer half is rounded down by half a unit, which is lost at this size: the shares
        // are 2 to 1, so 240 and 120 degrees.
        QTest::newRow("a count at the limit beside its half") << QList<qint64>{limit, limit / 2} << QList<qreal>{240, 120};
    }

    void donutSectors()
    {
        QFETCH(QList<qint64>, counts);
        QFETCH(QList<qreal>, spans);

        DonutChart chart(u"Por estado"_s);
        chart.setEntries(entries(counts));
        // The area is wider than it is tall, so the ring has to be a square that fits the height
        // and sits centred across the width, at x = 250.
        const QRectF ring = chart.ringRect(QRectF(0, 0, 500, 220));
        QCOMPARE(ring.width(), ring.height());
        QVERIFY(ring.bottom() <= 220);
        QCOMPARE(ring.center().x(), 250.0);
        const QList<DonutChart::Sector> sectors = chart.sectors(ring);
        QCOMPARE(sectors.size(), counts.size());

        const qreal outer = ring.width() / 2;
        // The mean of the outer radius and the inner one, outer * innerRadiusRatio. The gaps are
        // measured and the counts placed on this circle.
        const qreal middle = outer * (1 + DonutChart::innerRadiusRatio) / 2;
        // An arc length divided by its radius is an angle in radians, hence the conversion. A lone
        // sector has no neighbour to be parted from, so it keeps the full 360 degrees.
        const qreal inset = counts.size() > 1 ? qRadiansToDegrees(DonutChart::angularInset / middle) : 0;
        qreal start = 0;
        for (int i = 0; i < sectors.size(); ++i) {
            const DonutChart::Sector &sector = sectors.at(i);
            // Each sector gives up one inset at both ends: it starts one inset late and is two
            // insets shorter than its share.
            QVERIFY(qAbs(sector.startDegrees - (start + inset)) < 1e-6);
            QVERIFY(qAbs(sector.spanDegrees - (spans.at(i) - 2 * inset)) < 1e-6);
            // The count sits on the ring's middle, halfway through the sector.
            const QPointF offset = sector.labelCenter - ring.center();
            QVERIFY(qAbs(std::hypot(offset.x(), offset.y()) - middle) < 1e-6);
            // Screen y grows downwards, so atan2(x, -y) measures clockwise from the top: a point
            // straight above the centre gives 0 and one to its right gives 90.
            const qreal angle = qRadiansToDegrees(std::atan2(offset.x(), -offset.y()));
            const qreal expected = sector.startDegrees + sector.spanDegrees / 2;
            // atan2 ends at 180 while the expected angle runs on to 360, so equal directions can
            // differ by a whole turn: 225 is measured as -135. Adding 720 keeps fmod's argument
            // positive, and rounding may leave the remainder near 0 or just below 360, so both
            // ends count as equal.
            QVERIFY2(qAbs(std::fmod(angle - expected + 720, 360.0)) < 1e-6 || qAbs(std::fmod(angle - expected + 720, 360.0) - 360) < 1e-6,
                     qPrintable(u"%1 vs %2"_s.arg(angle).arg(expected)));
            // Moves on by the share without gaps, since the next sector's inset is counted from
            // that border.
            start += spans.at(i);
        }
        // Guards the table: the spans of a row must close the circle.
        QVERIFY(qAbs(start - 360) < 1e-6);
    }

    void axisNearTheIntegerLimit_data()
    {
        QTest::addColumn<QList<qint64>>("counts");
        constexpr qint64 limit = std::numeric_limits<qint64>::max();
        QTest::newRow("the limit") << QList<qint64>{limit};
        // The limit ends in 807, so a multiple of ten at or above limit - 1 does not fit a qint64,
        // and the axis has no round top left to use.
        QTest::newRow("just under a step past the limit") << QList<qint64>{limit - 1, 9'000'000'000'000'000'000};
        QTest::newRow("the limit and small counts") << QList<qint64>{3, limit, 0};
    }

    // The axis saturates at the integer limit; the bars stay inside the chart in proportion.
    void axisNearTheIntegerLimit()
    {
        QFETCH(QList<qint64>, counts);
        const qint64 largest = *std::max_element(counts.cbegin(), counts.cend());
        const auto [top, step] = BarChart::axis(largest);
        // A top that wrapped around would turn negative and fail here.
        QVERIFY2(top >= largest, qPrintable(u"top %1"_s.arg(top)));
        QVERIFY(step > 0 && step <= top);

        BarChart chart(u"Por categoría"_s, themePurple());
        chart.setEntries(entries(counts));
        // Changes the width alone; the height stays the one setEntries() gave the chart.
        chart.resize(600, chart.height());
        const QList<BarChart::Bar> bars = chart.bars(chart.rect());
        QCOMPARE(bars.size(), counts.size());
        qreal longest = 0;
        for (const BarChart::Bar &bar : bars) {
            QVERIFY(bar.bar.width() >= 0);
            QVERIFY(bar.count.right() <= chart.width());
            longest = std::max(longest, bar.bar.width());
        }
        // Makes sure the division below has a real length under it, and that the longest bar uses
        // a good part of the 600 pixels.
        QVERIFY(longest > 200);
        for (int i = 0; i < bars.size(); ++i)
            QVERIFY(qAbs(bars.at(i).bar.width() / longest - double(counts.at(i)) / double(largest)) < 1e-3);
        // Painting walks the axis' grid up to the top.
        QVERIFY(!chart.grab().isNull());
    }

    // Four and ten bars show 34 pixels a bar. Three would need 102, so the minimum of 120 applies,
    // as it does to an empty chart.
    void barHeights_data()
    {
        QTest::addColumn<int>("bars");
        QTest::addColumn<int>("height");
        QTest::newRow("none") << 0 << 120;
        QTest::newRow("three") << 3 << 120;
        QTest::newRow("four") << 4 << 136;
        QTest::newRow("ten") << 10 << 340;
    }

    // Checks the formula and then that setEntries() applies it to the widget, without a layout or
    // a show.
    void barHeights()
    {
        QFETCH(int, bars);
        QFETCH(int, height);
        QCOMPARE(BarChart::heightFor(bars), height);
        BarChart chart(u"Por categoría"_s, themePurple());
        chart.setEntries(entries(QList<qint64>(bars, 1)));
        QCOMPARE(chart.height(), height);
    }

    // The top is a multiple of the step that covers the largest count: 9 goes up to 10 in steps of
    // 5, 3456 to 4000 in steps of 1000. With nothing to show the top is still 1, so it can serve
    // as a divisor.
    void axis_data()
    {
        QTest::addColumn<qint64>("largest");
        QTest::addColumn<qint64>("top");
        QTest::addColumn<qint64>("step");
        QTest::newRow("nothing") << qint64(0) << qint64(1) << qint64(1);
        QTest::newRow("one") << qint64(1) << qint64(1) << qint64(1);
        QTest::newRow("nine") << qint64(9) << qint64(10) << qint64(5);
        QTest::newRow("twenty") << qint64(20) << qint64(20) << qint64(5);
        QTest::newRow("thousands") << qint64(3456) << qint64(4000) << qint64(1000);
    }

    void axis()
    {
        QFETCH(qint64, largest);
        QFETCH(qint64, top);
        QFETCH(qint64, step);
        QCOMPARE(BarChart::axis(largest), std::make_pair(top, step));
    }

    void barGeometry()
    {
        BarChart chart(u"Por categoría"_s, themePurple());
        chart.setEntries({{u"Fontanería"_s, 9, {}}, {u"Electricidad"_s, 4, {}}, {u"Pintura"_s, 0, {}}});
        const QRectF area(0, 0, 600, BarChart::heightFor(3));
        const QList<BarChart::Bar> bars = chart.bars(area);
        QCOMPARE(bars.size(), 3);
        // Rows top to bottom in the given order, bars from one baseline, lengths by count.
        QVERIFY(bars.at(0).bar.top() < bars.at(1).bar.top() && bars.at(1).bar.top() < bars.at(2).bar.top());
        QCOMPARE(bars.at(0).bar.left(), bars.at(2).bar.left());
        // The axis for 9 ends at 10, so the bars take 9/10 and 4/10 of the full length; the ratio
        // between them does not depend on the top.
        QVERIFY(qAbs(bars.at(1).bar.width() / bars.at(0).bar.width() - 4.0 / 9) < 1e-6);
        // A zero count keeps its row, with a bar of no width, so its number stands beside the
        // baseline.
        QCOMPARE(bars.at(2).bar.width(), 0.0);
        for (const BarChart::Bar &bar : bars) {
            // The count follows the bar's end, on its middle, inside the chart.
            QVERIFY(bar.count.left() > bar.bar.right());
            QVERIFY(bar.count.left() - bar.bar.right() < 10);
            QVERIFY(qAbs(bar.count.center().y() - bar.bar.center().y()) < 1);
            QVERIFY(bar.count.right() <= area.right());
            // The label ends before the baseline.
            QVERIFY(bar.label.right() < bar.bar.left());
            QVERIFY(bar.label.left() >= 0);
        }
    }

    // A label is shown whole when the chart has room for it, whatever its letters' fractional widths.
    void labelsFitWhole_data()
    {
        QTest::addColumn<QString>("label");
        for (const QString &label : {u"Climatización"_s, u"Electricidad"_s, u"Carpintería"_s, u"Fontanería"_s, u"admin"_s})
            QTest::newRow(qPrintable(label)) << label;
    }

    void labelsFitWhole()
    {
        QFETCH(QString, label);
        BarChart chart(u"Por categoría"_s, themePurple());
        chart.setEntries({{label, 5, {}}, {u"Pintura"_s, 2, {}}});
        const QList<BarChart::Bar> bars = chart.bars(QRectF(0, 0, 600, BarChart::heightFor(2)));
        // Measures with the caption style derived from the chart's own font; another font would
        // give other widths and make the comparison below meaningless.
        const QFontMetrics metrics(textStyleFont(TextStyle::Caption, chart.font()));
        // elidedText() returns the text unchanged only if it fits. int() drops the fraction, so a
        // label 81.4 wide is tried as 81 and the room has to suffice in whole pixels.
        QCOMPARE(metrics.elidedText(label, Qt::ElideRight, int(bars.at(0).label.width())), label);
    }

    // The name is the title, a full stop, then "label: count" pairs joined by commas; a card has
    // just the one pair. Nothing is shown here, so the names must be current as soon as the
    // setters return.
    void accessibleTexts()
    {
        DonutChart donut(u"Por estado"_s);
        donut.setEntries({{u"Abiertas"_s, 12, themePurple()}, {u"Resueltas"_s, 20, themeGreen()}});
        QCOMPARE(donut.accessibleName(), u"Por estado. Abiertas: 12, Resueltas: 20"_s);
        BarChart bars(u"Top usuarios (creadas)"_s, themePurple());
        bars.setEntries({{u"ana"_s, 7, {}}});
        QCOMPARE(bars.accessibleName(), u"Top usuarios (creadas). ana: 7"_s);
        StatCard card(u"Abiertas"_s, themePurple());
        card.setValue(12);
        QCOMPARE(card.accessibleName(), u"Abiertas: 12"_s);
        QCOMPARE(card.valueText(), u"12"_s);
    }

    void drawnInBothPalettes_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void drawnInBothPalettes()
    {
        QFETCH(bool, dark);
        const QPalette palette = dark ? darkPalette() : lightPalette();
        // Declared before the charts and the card so that it is destroyed after them. Its children
        // live on the stack, and a parent that went first would try to delete them.
        QWidget page;
        page.setPalette(palette);
        page.setAutoFillBackground(true);
        page.resize(520, 620);
        DonutChart donut(u"Por estado"_s, &page);
        donut.setGeometry(10, 10, 500, 220);
        donut.setEntries({{u"Abiertas"_s, 12, themePurple()}, {u"En proceso"_s, 3, themeOrange()}, {u"Resueltas"_s, 20, themeGreen()}});
        BarChart bars(u"Por categoría"_s, themePurple(), &page);
        // These entries carry no colour of their own; the purple pixels counted below show that
        // the chart's colour stands in.
        bars.setEntries({{u"Fontanería y saneamiento"_s, 9, {}}, {u"Electricidad"_s, 4, {}}, {u"Pintura"_s, 0, {}},
                         {u"Carpintería metálica"_s, 2, {}}});
        // Comes after setEntries(), which sets the height: four bars make 136 pixels, so the chart
        // ends at 386, above the card at 400.
        bars.setGeometry(10, 250, 500, bars.height());
        StatCard card(u"Total"_s, QColor(), &page);
        card.setValue(35);
        card.setGeometry(10, 400, 160, card.sizeHint().height());
        m_folder.save(page, dark ? u"charts-dark.png"_s : u"charts-light.png"_s);
        // The crops below use widget coordinates as image pixels, which agree at a device pixel
        // ratio of 1. They must follow the geometries set above.
        const QImage image = page.grab().toImage();

        // The three sectors and the bars are drawn in their colours.
        const QImage ring = image.copy(10, 10, 500, 220);
        QVERIFY(pixelsNear(ring, themePurple()) > 500);
        // The threshold is lower because orange has 3 of the 35 tasks, about a twelfth of the
        // ring.
        QVERIFY(pixelsNear(ring, themeOrange()) > 100);
        QVERIFY(pixelsNear(ring, themeGreen()) > 500);
        QVERIFY(pixelsNear(image.copy(10, 250, 500, bars.height()), themePurple()) > 500);
        // Labels and numbers stand out from the background in either palette.
        const QColor background = palette.color(QPalette::Window);
        QVERIFY(pixelsFarFrom(image.copy(10, 250, 130, bars.height()), background) > 100);
        QVERIFY(pixelsFarFrom(image.copy(20, 430, 60, 30), background) > 100);
    }

private:
    // Belongs to the test object and not to one function, because cleanup() still reads it after
    // the function that saved a screen has returned.
    ScreenshotFolder m_folder;
};

QTEST_MAIN(tst_StatsCharts)
#include "tst_StatsCharts.moc"
