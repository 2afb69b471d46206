#pragma once

#include "decoder/Geometry.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace decoder {

// Decodes a JPEG with libjpeg straight into its shown size: libjpeg scales by eighths while it
// reads, the rest is scaled row by row, so the full-size picture is never held. What libjpeg
// itself will hold is read from the header by libjpeg: a picture coded in several scans
// (progressive, or sequential with a first scan that does not carry every component) is kept
// whole as coefficients until its last scan.
//
// A photo is shown the way it was taken: the orientation its EXIF block records is applied while
// the rows are scaled, so size(), read() and heldBytes() all speak of the picture as shown.
//
// Work is counted in pixel passes: each scan adds the picture's width × height times the share of
// the picture's blocks the scan covers, times the share of each block's work it does: the
// coefficients of its band plus a fixed cost of 32 for going over the block, out of 64 + 32. A
// sequential picture costs one pass whatever its sampling; a scan of only the DC coefficients of
// every component 33/96 of one; a scan refining 63 coefficients of the luma of a 4:2:0 picture
// 4/6 × 95/96. Scans are counted as they begin, so a scan that would take the count past the
// bound is never decoded.
class JpegDecoder
{
public:
    // Reads the header of `bytes`, which must outlive the decoder. Stops, invalid, once
    // `cancelled` turns true.
    explicit JpegDecoder(std::span<const uint8_t> bytes, const std::atomic_bool *cancelled = nullptr);
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder &) = delete;
    JpegDecoder &operator=(const JpegDecoder &) = delete;

    // Whether the header was read: the markers up to the first scan.
    bool isValid() const { return m_valid; }
    // The size as shown, turned as the EXIF orientation says.
    Size size() const { return m_size; }
    bool hasAlpha() const { return false; }
    // Whether libjpeg keeps the whole picture's coefficients before it gives any row.
    bool heldWhole() const { return m_heldWhole; }
    // What the decode of a `target`-sized result (as shown) holds at its peak, in bytes, the result
    // included; grows with the target.
    int64_t heldBytes(Size target, bool cropped = false) const;

    // The picture at `target` (as shown, no larger than size()), or when `cropped` only its middle
    // cut to the shape of `target` (see RowScaler::centredCrop), written into `into`:
    // target.pixels() words, zeroed. False on a fatal error, when `cancelled` turns true, when
    // heldBytes(target, cropped) is more than `maxBytes`, or when the scans would take more than
    // `maxWork` pixel passes. May be called again, e.g. at another target.
    bool read(Size target, int64_t maxBytes, int64_t maxWork, const std::atomic_bool *cancelled, bool cropped,
              uint32_t *into);
    // The pixel passes the last read() counted, the refused scan included.
    int64_t workCounted() const;

private:
    bool readHeader();
    void backToStart();

    struct State;
    std::unique_ptr<State> m_state;
    bool m_valid = false;
    bool m_heldWhole = true;
    Size m_size;
    unsigned m_turn = turnNone;
    int64_t m_coefficientBytes = 0;
};

} // namespace decoder
