#include "decoder/Sizing.h"

#include "decoder/RowScaler.h"

#include <cmath>

namespace decoder {

namespace {

// The size to decode a picture of `full` pixels at: covering `shown` when that is given and
// smaller, and within `maxPixels`.
Size decodedSize(Size full, Size shown, int64_t maxPixels)
{
    double factor = 1;
    if (!shown.isEmpty())
        factor = std::min(1.0, std::max(double(shown.width) / full.width, double(shown.height) / full.height));
    const double pixels = double(full.width) * full.height * factor * factor;
    if (pixels > double(maxPixels))
        factor *= std::sqrt(double(maxPixels) / pixels);
    if (factor >= 1)
        return full;
    // Rounded up so the picture still covers what it fills; floored again if that crosses the limit.
    const auto up = [factor](int side) { return std::max(1, int(std::ceil(side * factor - 1e-6))); };
    Size size{up(full.width), up(full.height)};
    if (size.pixels() > maxPixels)
        size = {std::max(1, int(full.width * factor)), std::max(1, int(full.height * factor))};
    // A side held at one pixel leaves the whole limit to the other.
    if (size.pixels() > maxPixels) {
        if (size.height == 1)
            size.width = int(maxPixels);
        else
            size.height = int(maxPixels);
    }
    return {std::min(size.width, full.width), std::min(size.height, full.height)};
}

} // namespace

DecodeShape decodeShape(Size full, Size shown, Fit fit, int64_t maxPixels)
{
    if (fit == Fit::crop && !shown.isEmpty()) {
        const Rect region = RowScaler::centredCrop(full, shown);
        return {region, decodedSize(region.size(), shown, maxPixels)};
    }
    return {{0, 0, full.width, full.height}, decodedSize(full, shown, maxPixels)};
}

Size decodedTargetSize(Size full, Size shown, Fit fit, int64_t maxPixels)
{
    return decodeShape(full, shown, fit, maxPixels).target;
}

Size shapeAtLongestSide(Size target, int longest)
{
    const double factor = double(longest) / std::max(target.width, target.height);
    return {std::max(1, int(target.width * factor)), std::max(1, int(target.height * factor))};
}

bool answerFits(Size answer, Size full, Size shown, Fit fit, int64_t maxPixels)
{
    if (answer.isEmpty() || full.isEmpty() || answer.pixels() > maxPixels)
        return false;
    const Size expected = decodedTargetSize(full, shown, fit, maxPixels);
    if (answer == expected)
        return true;
    const int longest = std::max(answer.width, answer.height);
    return longest < std::max(expected.width, expected.height) && answer == shapeAtLongestSide(expected, longest);
}

} // namespace decoder
