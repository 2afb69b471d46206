/*
 * Turns a list of counts into a ring of coloured sectors with a centred legend beneath it. New
 * entries replace the old ones, refresh the accessible text and schedule a repaint; painting then
 * derives the ring's square from the widget's rectangle and the sectors from that square. The
 * geometry methods are const and take their rectangle as an argument, so they can be called
 * without painting. Sectors keep the index of their entry, which is how painting finds a sector's
 * colour and count.
 */
#include "panels/DonutChart.h"

#include "ui/Theme.h"

#include <QPainter>
#include <QPainterPath>

#include <QtMath>

namespace {

// Zero degrees points straight up and angles grow clockwise; the cosine is negated because screen
// y grows downwards. With radius 10, 0 degrees lands at (0, -10) from the centre and 90 degrees at
// (10, 0).
QPointF pointAt(const QPointF &center, qreal radius, qreal degrees)
{
    const qreal radians = qDegreesToRadians(degrees);
    return center + QPointF(radius * qSin(radians), -radius * qCos(radians));
}

constexpr int legendDot = 8;
constexpr int legendGap = 14;

} // namespace

DonutChart::DonutChart(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
{
    setAccessibleName(title);
    setMinimumHeight(120);
}

void DonutChart::setEntries(const QList<ChartEntry> &entries)
{
    m_entries = entries;
    setAccessibleName(chartAccessibleText(m_title, entries));
    update();
}

QSize DonutChart::sizeHint() const
{
    return {400, 220};
}

// ringRect keeps this strip free and paintEvent centres the legend in it, so both must take the
// height from here.
int DonutChart::legendHeight() const
{
    return QFontMetrics(textStyleFont(TextStyle::Caption, font())).height() + 10;
}

QRectF DonutChart::ringRect(const QRectF &area) const
{
    const QRectF plot = area.adjusted(0, 0, 0, -legendHeight());
    // Clamped at zero, so an area lower than the legend gives an empty ring instead of a negative
    // side.
    const qreal side = qMax<qreal>(0, qMin(plot.width(), plot.height()));
    return QRectF(plot.center().x() - side / 2, plot.top() + (plot.height() - side) / 2, side, side);
}

QList<DonutChart::Sector> DonutChart::sectors(const QRectF &ring) const
{
    // Shares are taken from a floating-point total: counts near the integer limit cannot
    // overflow it, and their sectors still close the ring.
    qreal total = 0;
    for (const ChartEntry &entry : m_entries)
        total += qreal(qMax<qint64>(0, entry.count));
    QList<Sector> result;
    if (total <= 0)
        return result;
    const QPointF center = ring.center();
    const qreal outer = ring.width() / 2;
    // With an outer radius of 100 and a ratio of 0.6 the middle is 80, and an inset of 1.5 there
    // is about 1.07 degrees.
    const qreal middle = outer * (1 + innerRadiusRatio) / 2;
    // The gap is measured along the ring's middle; a single sector closes the ring.
    const qreal inset = m_entries.size() > 1 && middle > 0 ? qRadiansToDegrees(angularInset / middle) : 0;
    qreal start = 0;
    for (const ChartEntry &entry : m_entries) {
        const qreal span = 360.0 * (qreal(qMax<qint64>(0, entry.count)) / total);
        // A span narrower than its two insets shrinks to zero. Counts 3 and 1 span 270 and 90
        // degrees; at radius 100 about 267.9 and 87.9 of them are shown.
        const qreal shown = qMax<qreal>(0, span - 2 * inset);
        const qreal from = start + (span - shown) / 2;
        // Entries with a zero count are appended too, which keeps sector and entry indexes
        // aligned.
        result.append({from, shown, pointAt(center, middle, from + shown / 2)});
        start += span;
    }
    return result;
}

void DonutChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = ringRect(rect());
    const QPointF center = ring.center();
    const qreal outer = ring.width() / 2;
    const qreal inner = outer * innerRadiusRatio;
    const QList<Sector> geometry = sectors(ring);

    QFont countFont = textStyleFont(TextStyle::Caption, font());
    countFont.setWeight(QFont::Bold);
    for (int i = 0; i < geometry.size(); ++i) {
        const Sector &sector = geometry.at(i);
        QPainterPath path;
        const QRectF outerRect(center.x() - outer, center.y() - outer, 2 * outer, 2 * outer);
        const QRectF innerRect(center.x() - inner, center.y() - inner, 2 * inner, 2 * inner);
        // Qt counts angles from three o'clock, counter-clockwise.
        path.arcMoveTo(outerRect, 90 - sector.startDegrees);
        path.arcTo(outerRect, 90 - sector.startDegrees, -sector.spanDegrees);
        // The inner arc runs back the opposite way; arcTo joins it to the outer arc with one
        // straight edge and closing the path adds the other.
        path.arcTo(innerRect, 90 - sector.startDegrees - sector.spanDegrees, sector.spanDegrees);
        path.closeSubpath();
        painter.fillPath(path, m_entries.at(i).color);
    }
    // Counts are drawn in a second pass so that no later sector paints over them.
    painter.setFont(countFont);
    for (int i = 0; i < geometry.size(); ++i) {
        const QPointF at = geometry.at(i).labelCenter;
        painter.setPen(textColorOn(m_entries.at(i).color));
        painter.drawText(QRectF(at.x() - 40, at.y() - 12, 80, 24), Qt::AlignCenter, QString::number(m_entries.at(i).count));
    }

    // Legend: a dot of each colour and its label, centred under the ring.
    const QFont legendFont = textStyleFont(TextStyle::Caption, font());
    const QFontMetrics metrics(legendFont);
    qreal width = 0;
    for (const ChartEntry &entry : m_entries)
        width += legendDot + 5 + metrics.horizontalAdvance(entry.label) + legendGap;
    // The loop adds a gap after the last label as well; without removing it the legend would sit 7
    // pixels left of centre.
    width -= legendGap;
    qreal x = (this->width() - width) / 2;
    const qreal y = height() - legendHeight() / 2.0;
    painter.setFont(legendFont);
    for (const ChartEntry &entry : m_entries) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(entry.color);
        painter.drawEllipse(QRectF(x, y - legendDot / 2.0, legendDot, legendDot));
        x += legendDot + 5;
        painter.setPen(secondaryTextColor(palette()));
        const int textWidth = metrics.horizontalAdvance(entry.label);
        painter.drawText(QRectF(x, y - metrics.height() / 2.0, textWidth + 2, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, entry.label);
        x += textWidth + legendGap;
    }
}
