#pragma once

#include "decoder/Geometry.h"

#include <algorithm>
#include <cstdint>
#include <optional>

// The size a picture is decoded at, from the size it is shown at and what a decode may hold.
namespace decoder {

// What is decoded of a picture (see Fit): the region of the picture, and the size it is decoded at.
struct DecodeShape
{
    Rect region;
    Size target;
};

// What of a picture of `full` pixels shown at `shown` is decoded as `fit` says, within `maxPixels`.
DecodeShape decodeShape(Size full, Size shown, Fit fit, int64_t maxPixels);

// The size a picture of `full` pixels is decoded at when shown at `shown` as `fit` says, within
// `maxPixels`; a decode that would hold too much at it is decoded smaller, at shapeAtLongestSide.
Size decodedTargetSize(Size full, Size shown, Fit fit, int64_t maxPixels);

// `target` made smaller, of its shape, to `longest` pixels on its longest side.
Size shapeAtLongestSide(Size target, int longest);

// Whether a picture of `answer` pixels is what a decode at `shown` and `fit` within `maxPixels`
// makes of a picture whose own size is `full`: the size decodedTargetSize gives, or that shape made
// smaller, as a decode that would hold too much makes it.
bool answerFits(Size answer, Size full, Size shown, Fit fit, int64_t maxPixels);

// The largest size no larger than `target`, of its shape, whose decode holds at most `limit`
// (`held` grows with the size); none when not even the smallest fits.
template <typename Held>
std::optional<Size> fittingSize(Size target, int64_t limit, const Held &held)
{
    if (held(target) <= limit)
        return target;
    const int longest = std::max(target.width, target.height);
    const auto scaled = [&](int side) { return shapeAtLongestSide(target, side); };
    if (held(scaled(1)) > limit)
        return std::nullopt;
    int fits = 1;
    int over = longest;
    while (over - fits > 1) {
        const int middle = fits + (over - fits) / 2;
        (held(scaled(middle)) <= limit ? fits : over) = middle;
    }
    return scaled(fits);
}

} // namespace decoder
