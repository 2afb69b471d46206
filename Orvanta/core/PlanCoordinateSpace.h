#pragma once

// The size of a plan in plan units: the image's longer side is 1000 units.
struct PlanCoordinateSpace
{
    double virtualWidth = 1000;
    double virtualHeight = 1000;

    bool operator==(const PlanCoordinateSpace &) const = default;

    // The space of an image of w x h pixels; 1000 x 1000 when a side is not a positive number.
    static PlanCoordinateSpace forImageSize(double w, double h);
};
