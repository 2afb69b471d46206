#pragma once

#include "decoder/Geometry.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace decoder {

// Scales a picture down while its rows arrive, so that only the result is ever held whole: each
// pixel of the result is the mean of the source pixels that fall in it. Pixels are 32-bit
// premultiplied ARGB words, 0xAARRGGBB in native order (see Pixels.h): the memory layout of
// QImage::Format_ARGB32_Premultiplied (and RGB32, alpha 0xff) on a little-endian machine.
class RowScaler
{
public:
    // Only `region` of the source (all of it when empty) makes the result: the rows and columns
    // outside it are passed over as they arrive. `target` no larger than the region on either
    // side. The result is turned by `turn` (mirror and flip first, then a quarter turn clockwise)
    // as its rows are written, so a turned picture is never held twice; a quarter turn swaps the
    // result's sides. It is written into `into` when given (the result's width × height words,
    // zeroed), else into a buffer of the scaler's own. Invalid when the result cannot be allocated
    // or the region is not in the source.
    RowScaler(Size source, Size target, bool alpha, unsigned turn = turnNone, Rect region = {},
              uint32_t *into = nullptr);

    bool isValid() const { return m_pixels != nullptr; }
    // The next row: source.width premultiplied pixels. Rows past the source's height are ignored.
    void addRow(const uint32_t *row);
    Size resultSize() const { return m_result; }
    // Without alpha every pixel of the result is opaque; rows never added stay transparent black.
    bool hasAlpha() const { return m_alpha; }
    uint32_t *pixels() { return m_pixels; }

    // The middle of a picture of `source` pixels cut to the shape of `shape`, as a tile that the
    // picture fills shows it; at least `least` (no larger than `source`) on either side.
    static Rect centredCrop(Size source, Size shape, Size least = {});

private:
    void flush(int y);

    Size m_source;
    Rect m_region;
    Size m_target;
    Size m_result;
    bool m_alpha = false;
    std::unique_ptr<uint32_t[]> m_own;
    uint32_t *m_pixels = nullptr;
    // Where result pixel (x, y) of the unturned target lands: m_origin + x * m_stepX + y * m_stepY.
    int64_t m_origin = 0;
    int64_t m_stepX = 1;
    int64_t m_stepY = 0;
    std::vector<int> m_column;      // target column of each source column of the region
    std::vector<int> m_columnWidth; // source columns in each target column
    std::vector<uint64_t> m_sums;   // four channels per target column of the band being added
    int m_sourceY = 0;
    int m_bandRows = 0;
};

} // namespace decoder
