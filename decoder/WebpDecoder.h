#pragma once

#include "decoder/Geometry.h"

#include <atomic>
#include <cstdint>
#include <span>

namespace decoder {

// Decodes a WebP with libwebp straight into the caller's buffer, libwebp cropping and scaling as it
// decodes: a lossy picture costs libwebp some rows at its width besides the result, a lossless one
// the whole picture, which libwebp keeps while it decodes. The bytes are handed to libwebp a slice
// at a time, so that a cancelled decode stops between slices.
//
// An animation gives its first frame on its canvas, the rest transparent. A frame that covers the
// canvas is decoded as a still picture is; a smaller one straight onto the result when that is
// the whole canvas, else the part of it the result shows is decoded unscaled and goes through a
// RowScaler with the transparent rest of the canvas, so that the canvas is never held.
//
// A lossy picture's crop starts on even coordinates, where its colour planes do: libwebp moves an
// odd corner up and to the left by a pixel.
class WebpDecoder
{
public:
    // Reads the header of `bytes`, which must outlive the decoder (and an animation's up to the
    // end of its first frame). Invalid when libwebp reads no WebP there, or over maxPixels.
    explicit WebpDecoder(std::span<const uint8_t> bytes, const std::atomic_bool *cancelled = nullptr);

    bool isValid() const { return m_valid; }
    // The canvas.
    Size size() const { return m_canvas; }
    bool hasAlpha() const { return m_alpha; }
    // What a decode at `target` holds at its peak, the result included, in bytes; grows with
    // `target`, but that an animation's partial frame costs less at the whole canvas, decoded
    // straight onto it. The Huffman tables of a lossless picture are not counted: the child's
    // memory limit holds them.
    int64_t heldBytes(Size target, bool cropped) const;
    // The picture at `target` (no larger than size()), or when `cropped` its middle cut to the
    // shape of `target` (see RowScaler::centredCrop), into `into`: target.pixels() zeroed words,
    // written as premultiplied ARGB. False on a damaged file or once `cancelled` turns true.
    bool read(Size target, const std::atomic_bool *cancelled, bool cropped, uint32_t *into);

private:
    // How a lossy picture keeps its alpha: none, as plain bytes, or coded as a lossless picture.
    enum class AlphaCoding { none, raw, lossless };

    bool coversCanvas() const { return m_frame == Rect{0, 0, m_canvas.width, m_canvas.height}; }
    int64_t libraryBytes() const;
    bool readFrameOntoCanvas(Size target, Rect region, const std::atomic_bool *cancelled, uint32_t *into);

    std::span<const uint8_t> m_coded; // what libwebp decodes: the file, or an animation's first frame
    Size m_canvas;
    Rect m_frame; // where m_coded lands on the canvas
    bool m_lossless = false;
    AlphaCoding m_alphaCoding = AlphaCoding::none;
    bool m_alpha = false;
    bool m_valid = false;
};

} // namespace decoder
