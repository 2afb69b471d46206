#pragma once

#include <algorithm>
#include <cstdint>

// Sizes and regions of pictures, in whole pixels, and the bounds every decode obeys. Plain C++:
// the decoder helper and its children hold no Qt.
namespace decoder {

struct Size
{
    int width = 0;
    int height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    int64_t pixels() const { return int64_t(width) * height; }
    Size transposed() const { return {height, width}; }
    friend bool operator==(const Size &, const Size &) = default;
};

struct Rect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    Size size() const { return {width, height}; }
    int right() const { return x + width; }   // one past the last column
    int bottom() const { return y + height; } // one past the last row
    friend bool operator==(const Rect &, const Rect &) = default;
};

// What two rectangles share; empty (with no width or no height) when they do not meet.
inline Rect intersected(Rect a, Rect b)
{
    const int x = std::max(a.x, b.x);
    const int y = std::max(a.y, b.y);
    return {x, y, std::max(0, std::min(a.right(), b.right()) - x), std::max(0, std::min(a.bottom(), b.bottom()) - y)};
}

// What of a picture is decoded for the size it is shown at.
enum class Fit : int32_t {
    whole, // all of it, just large enough to cover the shown size: a plan, the preview
    crop,  // only what a tile that it fills shows: its middle, cut to the shape of the shown size
};

// How rows are turned as they are written (a photo's EXIF orientation): mirror and flip first,
// then a quarter turn clockwise. The values are those of the orientation flags the app speaks.
enum Turn : unsigned {
    turnNone = 0,
    turnMirror = 1,
    turnFlip = 2,
    turnRotate90 = 4,
};

// The largest image file downloaded.
inline constexpr int64_t maxInputBytes = 256 * 1024 * 1024;
// The largest picture decoded, in pixels at four bytes each: 8192 × 8192.
inline constexpr int64_t maxPixels = int64_t(8192) * 8192;
// The most one decode holds at once: the largest result and 64 MB.
inline constexpr int64_t maxDecodeBytes = maxPixels * 4 + 64 * 1024 * 1024;
// The most work one decode may cost, in pixel passes.
inline constexpr int64_t maxDecodeWork = 300'000'000;

struct Bounds
{
    int64_t heldBytes = maxDecodeBytes; // what one decode holds at its peak
    int64_t work = maxDecodeWork;       // pixel passes one decode may cost
    int64_t pixels = maxPixels;         // the largest picture kept
    int64_t budget = maxDecodeBytes;    // what all decodes running at once hold together
    friend bool operator==(const Bounds &, const Bounds &) = default;
};

} // namespace decoder
