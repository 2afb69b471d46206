/*
 * Draws a horizontal bar chart with labels on the left, a value axis below and the count after
 * each bar. setEntries() stores the data and fixes the height; each paint then works out the
 * geometry afresh from the entries and the widget's size. plotRect() sets aside the label column
 * and axis strip, axis() picks the scale and bars() places the rows. bars() and paintEvent() each
 * compute the room for counts and the bar length, and the two must stay equal or the bars no
 * longer match the grid.
 */
#include "panels/BarChart.h"

#include "ui/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QtNumeric>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int rowHeight = 34;
constexpr int minimumChartHeight = 120;
constexpr int labelGap = 8;
constexpr int countGap = 5;
constexpr qreal barThickness = 0.6; // of a row

qint64 largestCount(const QList<ChartEntry> &entries)
{
    // Starting at zero means that an empty list, or one with only negative counts, gives 0, which
    // axis() handles.
    qint64 largest = 0;
    for (const ChartEntry &entry : entries)
        largest = std::max(largest, entry.count);
    return largest;
}

} // namespace

BarChart::BarChart(const QString &title, const QColor &barColor, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_barColor(barColor)
{
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(heightFor(0));
}

int BarChart::heightFor(int bars)
{
    // Three bars need 102 and get the minimum of 120; four get 136.
    return std::max(minimumChartHeight, rowHeight * bars);
}

void BarChart::setEntries(const QList<ChartEntry> &entries)
{
    m_entries = entries;
    setFixedHeight(heightFor(int(entries.size())));
    setAccessibleName(chartAccessibleText(m_title, entries));
    update();
}

void BarChart::setBarColor(const QColor &color)
{
    m_barColor = color;
    update();
}

QSize BarChart::sizeHint() const
{
    return {400, heightFor(int(m_entries.size()))};
}

std::pair<qint64, qint64> BarChart::axis(qint64 largest)
{
    // Keeps the top above zero, since bars() and paintEvent() divide by it.
    if (largest <= 0)
        return {1, 1};
    // About four steps of 1, 2 or 5 times a power of ten.
    const double rough = double(largest) / 4;
    // For 37, rough is 9.25 and the magnitude 1; factors 1, 2 and 5 fall short, so the step is 10
    // and the top 40. For 230, rough is 57.5 and the magnitude 10, which gives step 100 and top
    // 300. The lower bound of 1 matters for counts below 4: a magnitude such as 0.1 would become 0
    // as an integer.
    const double magnitude = std::pow(10.0, std::floor(std::log10(std::max(rough, 1.0))));
    qint64 step = qint64(magnitude);
    for (const int factor : {1, 2, 5, 10}) {
        step = qint64(magnitude * factor);
        if (step >= rough)
            break;
    }
    step = std::max<qint64>(1, step);
    // Rounded up to a whole step; past the integer limit the top saturates there.
    const qint64 steps = largest / step + (largest % step != 0 ? 1 : 0);
    qint64 top = 0;
    if (qMulOverflow(steps, step, &top))
        top = std::numeric_limits<qint64>::max();
    return {top, step};
}

QRectF BarChart::plotRect(const QRectF &area) const
{
    // Measured in fractions and rounded up: a column as wide as the rounded advance can be a hair
    // short of the text, which is then elided.
    const QFontMetricsF labels(textStyleFont(TextStyle::Caption, font()));
    qreal labelWidth = 0;
    for (const ChartEntry &entry : m_entries)
        labelWidth = std::max(labelWidth, labels.horizontalAdvance(entry.label));
    // Labels get at most 35% of the width, 140 of 400, so that long names cannot squeeze out the
    // bars; paintEvent() elides what does not fit.
    labelWidth = std::min<qreal>(std::ceil(labelWidth), std::floor(area.width() * 0.35));
    const qreal axisHeight = labels.height() + 6;
    return area.adjusted(labelWidth + labelGap, 0, 0, -axisHeight);
}

QList<BarChart::Bar> BarChart::bars(const QRectF &area) const
{
    QList<Bar> result;
    if (m_entries.isEmpty())
        return result;
    const QRectF plot = plotRect(area);
    const QFontMetrics counts(textStyleFont(TextStyle::Caption, font()));
    const qint64 top = axis(largestCount(m_entries)).first;
    // The longest bar leaves room for its count.
    const qreal countRoom = counts.horizontalAdvance(QString::number(largestCount(m_entries))) + countGap + 2;
    // In a very narrow widget the room left would be negative; zero leaves the bars without width
    // instead.
    const qreal length = std::max<qreal>(0, plot.width() - countRoom);
    // The axis strip comes out of the same height, so many rows end up slightly lower than
    // rowHeight, while a single row stretches over the whole plot.
    const qreal row = plot.height() / m_entries.size();
    for (int i = 0; i < m_entries.size(); ++i) {
        const ChartEntry &entry = m_entries.at(i);
        const qreal middle = plot.top() + row * (i + 0.5);
        // A row of 30 gives a bar of 18; the cap of 24 keeps bars from growing thick when few rows
        // share the minimum height.
        const qreal thickness = std::min<qreal>(row * barThickness, 24);
        // A count of 37 under a top of 40 and a length of 200 gives 185. Negative counts get no
        // width, though their number is still printed.
        const qreal width = length * (qreal(std::max<qint64>(0, entry.count)) / qreal(top));
        const QRectF bar(plot.left(), middle - thickness / 2, width, thickness);
        const QRectF label(area.left(), middle - row / 2, plot.left() - labelGap - area.left(), row);
        const QString countText = QString::number(entry.count);
        const QRectF count(bar.right() + countGap, middle - counts.height() / 2.0, counts.horizontalAdvance(countText) + 2,
                           counts.height());
        result.append({label, bar, count});
    }
    return result;
}

void BarChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    const QRectF plot = plotRect(area);
    const QFont caption = textStyleFont(TextStyle::Caption, font());
    const QFontMetrics metrics(caption);
    const QColor secondary = secondaryTextColor(palette());
    painter.setFont(caption);

    // Value axis: grid lines and their values, as far as the longest bar's room allows.
    const auto [top, step] = axis(largestCount(m_entries));
    const QList<Bar> geometry = bars(area);
    const qreal countRoom = metrics.horizontalAdvance(QString::number(largestCount(m_entries))) + countGap + 2;
    const qreal length = std::max<qreal>(0, plot.width() - countRoom);
    QColor grid = cardBorder(palette());
    // Counts marks instead of adding up values, so no value passes the top, even where the top is
    // the integer limit. Top 40 with step 10 draws 0, 10, 20, 30 and 40.
    for (qint64 mark = 0; mark <= top / step; ++mark) {
        const qint64 value = mark * step;
        const qreal x = plot.left() + length * (qreal(value) / qreal(top));
        painter.setPen(QPen(grid, 1, value == 0 ? Qt::SolidLine : Qt::DashLine));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        painter.setPen(secondary);
        const QString text = QString::number(value);
        // A box 60 wide centred on the grid line puts the number under its mark.
        painter.drawText(QRectF(x - 30, plot.bottom() + 3, 60, metrics.height()), Qt::AlignHCenter | Qt::AlignTop, text);
    }

    for (int i = 0; i < geometry.size(); ++i) {
        const Bar &bar = geometry.at(i);
        // bars() appends one element per entry in the same order, so one index serves both lists.
        const ChartEntry &entry = m_entries.at(i);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(bar.label, Qt::AlignRight | Qt::AlignVCenter,
                         metrics.elidedText(entry.label, Qt::ElideRight, int(bar.label.width())));
        if (bar.bar.width() > 0) {
            QPainterPath path;
            path.addRoundedRect(bar.bar, 3, 3);
            painter.fillPath(path, m_barColor);
        }
        painter.setPen(secondary);
        painter.drawText(bar.count, Qt::AlignLeft | Qt::AlignVCenter, QString::number(entry.count));
    }
}
