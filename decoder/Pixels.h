#pragma once

#include <cstdint>

// The one pixel layout of the decoder library: a 32-bit word 0xAARRGGBB in native order, colour
// premultiplied by alpha, as the app's images hold it (QImage::Format_ARGB32_Premultiplied, or
// RGB32 with alpha 0xff) so that it takes the rows as they are.
namespace decoder {

constexpr uint32_t argb(uint32_t alpha, uint32_t red, uint32_t green, uint32_t blue)
{
    return alpha << 24 | red << 16 | green << 8 | blue;
}

constexpr uint32_t opaque(uint32_t red, uint32_t green, uint32_t blue)
{
    return argb(0xff, red, green, blue);
}

constexpr uint32_t alphaOf(uint32_t pixel) { return pixel >> 24; }
constexpr uint32_t redOf(uint32_t pixel) { return (pixel >> 16) & 0xff; }
constexpr uint32_t greenOf(uint32_t pixel) { return (pixel >> 8) & 0xff; }
constexpr uint32_t blueOf(uint32_t pixel) { return pixel & 0xff; }

// A straight (unpremultiplied) pixel premultiplied, rounded as the app's own conversions round,
// so that a picture decoded here matches one the app made.
constexpr uint32_t premultiplied(uint32_t pixel)
{
    const uint32_t alpha = alphaOf(pixel);
    uint32_t redBlue = (pixel & 0xff00ff) * alpha;
    redBlue = ((redBlue + ((redBlue >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    uint32_t green = greenOf(pixel) * alpha;
    green = (green + (green >> 8) + 0x80) & 0xff00;
    return alpha << 24 | green | redBlue;
}

} // namespace decoder
