/*
 * Stateless conversions between the plan's coordinate forms, plus the fitting and clamping of its
 * size. A drag becomes fractions through fractionAt, and rectangleFeature turns those into plan
 * units with planPoint; pinFraction goes the opposite way.
 */
#include "plans/PlanGeometry.h"

#include "core/Issue.h"

#include <algorithm>
#include <cmath>

namespace PlanGeometry {

QSizeF fittedSize(const QSizeF &image, const QSizeF &available)
{
    if (!(image.width() > 0) || !(image.height() > 0) || !(available.width() > 0) || !(available.height() > 0))
        return available;
    // The smaller ratio wins so that neither axis overflows: 2000x1000 in 800x600 takes 0.4, not
    // 0.6.
    const double fit = std::min(available.width() / image.width(), available.height() / image.height());
    return {image.width() * fit, image.height() * fit};
}

double clampScale(double scale)
{
    return std::clamp(scale, minimumScale, maximumScale);
}

QPointF fractionAt(const QPointF &location, const QSizeF &displayed)
{
    if (!(displayed.width() > 0) || !(displayed.height() > 0))
        return {0, 0};
    return {std::clamp(location.x() / displayed.width(), 0.0, 1.0),
            std::clamp(location.y() / displayed.height(), 0.0, 1.0)};
}

// Flips y: in a space 500 high, a fraction of 0.2 from the top is 400 units up.
QPointF planPoint(const QPointF &fraction, const PlanCoordinateSpace &space)
{
    return {fraction.x() * space.virtualWidth, (1 - fraction.y()) * space.virtualHeight};
}

std::optional<QPointF> pinFraction(const Issue &issue, const PlanCoordinateSpace &space)
{
    if (!issue.lat || !issue.lng)
        return std::nullopt;
    // The inverse of planPoint: lat 400 of 500 gives 0.2. An axis without extent gives 0 instead
    // of dividing by zero.
    const double fx = space.virtualWidth > 0 ? *issue.lng / space.virtualWidth : 0;
    const double fy = space.virtualHeight > 0 ? 1 - *issue.lat / space.virtualHeight : 0;
    return QPointF(fx, fy);
}

QString coordinateText(double value)
{
    // Infinity equals its own rounding, so it must be kept from the integer cast. 2.96 is not
    // whole and becomes "3.0".
    if (std::isfinite(value) && value == std::round(value))
        return QString::number(qint64(std::round(value)));
    return QString::asprintf("%.1f", value);
}

GeoJSONFeature rectangleFeature(const QPointF &from, const QPointF &to, const PlanCoordinateSpace &space)
{
    const QPointF a = planPoint(from, space);
    const QPointF b = planPoint(to, space);
    // Sorting the corners gives the same ring whichever way the drag went.
    const double minX = std::min(a.x(), b.x());
    const double maxX = std::max(a.x(), b.x());
    const double minY = std::min(a.y(), b.y());
    const double maxY = std::max(a.y(), b.y());
    GeoJSONFeature feature;
    feature.type = QStringLiteral("Feature");
    feature.geometry.type = QStringLiteral("Polygon");
    feature.geometry.coordinates = {{{minX, minY}, {maxX, minY}, {maxX, maxY}, {minX, maxY}, {minX, minY}}};
    return feature;
}

} // namespace PlanGeometry
