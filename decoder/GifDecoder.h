#pragma once

#include "decoder/Geometry.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace decoder {

// Decodes the first frame of a GIF with giflib, a line at a time through its colour table into a
// RowScaler: only the result, a row of the screen and a line of the frame are held, and for an
// interlaced frame, whose lines come in four passes over it, its colour indices, a byte a pixel.
//
// The picture is the logical screen (when a side of it is zero, the frame's extent) with the frame
// drawn at its place. The rest shows as Qt's reader shows it: nothing when the frame has a
// transparent colour, else the background colour of the global colour table (white when the
// background index is past the table, black when there is no table); and so does an index past
// the frame's colour table: nothing when the frame has a transparent colour, else white. Without
// any colour table every index is black.
class GifDecoder
{
public:
    // Reads `bytes`, which must outlive the decoder, up to the first frame's image data. Invalid
    // when there is no frame, or the screen or the frame is over maxPixels.
    explicit GifDecoder(std::span<const uint8_t> bytes, const std::atomic_bool *cancelled = nullptr);
    ~GifDecoder();
    GifDecoder(const GifDecoder &) = delete;
    GifDecoder &operator=(const GifDecoder &) = delete;

    bool isValid() const { return m_valid; }
    // The logical screen.
    Size size() const { return m_screen; }
    // Whether the frame names a transparent colour: without one every pixel is opaque.
    bool hasAlpha() const { return m_transparent >= 0; }
    // What a decode at `target` holds at its peak, the result included, in bytes; grows with `target`.
    int64_t heldBytes(Size target, bool cropped) const;
    // The picture at `target` (no larger than size()), or when `cropped` its middle cut to the
    // shape of `target` (see RowScaler::centredCrop), into `into`: target.pixels() zeroed words,
    // written as premultiplied ARGB. False on a damaged file or once `cancelled` turns true. Read once.
    bool read(Size target, const std::atomic_bool *cancelled, bool cropped, uint32_t *into);

private:
    struct State;

    Rect visibleFrame() const;

    std::unique_ptr<State> m_state;
    Size m_screen;
    Rect m_frame;
    bool m_interlaced = false;
    int m_transparent = -1;
    bool m_valid = false;
};

} // namespace decoder
