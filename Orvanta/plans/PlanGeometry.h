#pragma once

#include "core/GeoJSONFeature.h"
#include "core/PlanCoordinateSpace.h"

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>

struct Issue;

// The three ways a point of a plan is written, and the conversions between them:
// - a location on screen, in the displayed plan's own pixels (origin top-left, y down);
// - a plan fraction, the same point in the unit square (x from the left edge, y from the top
//   edge), whatever the zoom;
// - plan units of the plan's PlanCoordinateSpace (x from the left edge, y UP from the bottom
//   edge), which is what tasks (lng, lat) and zone geometry carry.
namespace PlanGeometry {

inline constexpr double minimumScale = 0.5;
inline constexpr double maximumScale = 6.0;
inline constexpr double scaleStep = 0.25;

// The image fitted into the available size with its proportions kept, touching one axis; the
// available size itself when either size is not positive.
QSizeF fittedSize(const QSizeF &image, const QSizeF &available);

double clampScale(double scale);

// A location in a plan displayed at `displayed`, as a fraction clamped to 0...1 on each axis;
// (0, 0) when the displayed size is not positive.
QPointF fractionAt(const QPointF &location, const QSizeF &displayed);

// A fraction as plan units: (fx * width, (1 - fy) * height).
QPointF planPoint(const QPointF &fraction, const PlanCoordinateSpace &space);

// Where a task's pin goes, as a fraction (not clamped: a task outside the plan's units lies
// outside the plan); none when the task has no lat or no lng.
std::optional<QPointF> pinFraction(const Issue &issue, const PlanCoordinateSpace &space);

// The text of a coordinate for the task editor: a whole number as an integer ("250"), anything
// else with one decimal and a full stop ("333.3").
QString coordinateText(double value);

// The zone drawn between two opposite corners (fractions, in either order): a Feature with one
// closed Polygon ring in plan units, from the lower-left corner counter-clockwise.
GeoJSONFeature rectangleFeature(const QPointF &from, const QPointF &to, const PlanCoordinateSpace &space);

} // namespace PlanGeometry
