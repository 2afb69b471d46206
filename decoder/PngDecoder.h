#pragma once

#include "decoder/Geometry.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace decoder {

// Decodes a PNG with libpng a row at a time straight into its shown size, at 8 bits a channel
// whatever the file's depth, palette or grey: only the result is held. An interlaced picture comes
// in seven passes over the whole picture, so it alone is held whole first: at a byte a pixel when
// it is opaque grey, else at four.
//
// A file costs no more than its pixels: every chunk besides the header, palette, transparency and
// image data is skipped unread by libpng (no text, profile or private chunk is kept or inflated),
// and the image data is inflated only as far as its last row.
class PngDecoder
{
public:
    // Reads the header of `bytes`, which must outlive the decoder. Once `cancelled` turns true the
    // reading stops and the decoder is invalid.
    explicit PngDecoder(std::span<const uint8_t> bytes, const std::atomic_bool *cancelled = nullptr);
    ~PngDecoder();
    PngDecoder(const PngDecoder &) = delete;
    PngDecoder &operator=(const PngDecoder &) = delete;

    bool isValid() const { return m_valid; }
    Size size() const { return m_size; }
    bool hasAlpha() const { return m_alpha; }
    // What the decode of a `target`-sized result holds at its peak, in bytes, the result included;
    // it grows with `target` on either side. The same whether `cropped` or not.
    int64_t heldBytes(Size target, bool cropped = false) const;
    // The work of a decode, in pixel passes: each time the decode walks over a source pixel. A
    // picture read row by row walks each pixel once (inflated, converted and scaled together); an
    // interlaced one twice, as its seven interlace passes fill the whole picture, which then goes
    // through the scaler. Whatever the target. (Rows cost besides, but libpng takes no more than a
    // million.)
    int64_t work() const;
    // The most libpng itself held at once so far: its rows, inflate state and whatever it kept.
    int64_t libraryPeakBytes() const;

    // The picture at `target` (no larger than size()), or when `cropped` only its middle cut to
    // the shape of `target` (see RowScaler::centredCrop), written into `into`: target.pixels()
    // words, zeroed. False on a damaged file, when `cancelled` turns true, or, before anything is
    // read, when work() exceeds `maxWork`. Read once.
    bool read(Size target, int64_t maxWork, const std::atomic_bool *cancelled, bool cropped, uint32_t *into);

private:
    struct State;
    std::unique_ptr<State> m_state;
    bool m_valid = false;
    bool m_interlaced = false;
    bool m_alpha = false;
    bool m_grey = false; // grey and opaque
    Size m_size;
};

} // namespace decoder
