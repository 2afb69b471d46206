/*
 * Scales an image's size to plan units, keeping its proportions: 4000 x 3000 gives 1000 x 750.
 */
#include "core/PlanCoordinateSpace.h"

PlanCoordinateSpace PlanCoordinateSpace::forImageSize(double w, double h)
{
    // Negated comparisons also catch NaN, which `w <= 0` would let through.
    if (!(w > 0) || !(h > 0))
        return {};
    if (w >= h)
        return {1000, 1000 * h / w};
    return {1000 * w / h, 1000};
}
