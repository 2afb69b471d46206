/*
 * Shrinks a picture by averaging blocks of source pixels as rows arrive. The constructor assigns
 * each source column to a target column, addRow adds channels into one line of sums, and flush
 * turns these into a result line once a band of rows is complete. Rows must come from the top
 * down, as a counter is the only record of position. A constructor that returns early leaves
 * m_pixels null, and addRow then does nothing.
 */
#include "decoder/RowScaler.h"

#include "decoder/Pixels.h"

#include <cmath>
#include <new>

namespace decoder {

RowScaler::RowScaler(Size source, Size target, bool alpha, unsigned turn, Rect region, uint32_t *into)
    : m_source(source)
    , m_region(region.isEmpty() ? Rect{0, 0, source.width, source.height} : region)
    , m_target(target)
    , m_alpha(alpha)
{
    // A target no larger than the region gives each target column and row at least one source
    // pixel, so flush never divides by zero.
    if (source.isEmpty() || target.isEmpty() || m_region.x < 0 || m_region.y < 0
        || m_region.right() > source.width || m_region.bottom() > source.height
        || target.width > m_region.width || target.height > m_region.height)
        return;
    const bool quarter = turn & turnRotate90;
    m_result = quarter ? target.transposed() : target;
    if (!into) {
        m_own.reset(new (std::nothrow) uint32_t[size_t(m_result.pixels())]());
        into = m_own.get();
        if (!into)
            return;
    }
    const bool mirror = turn & turnMirror;
    const bool flip = turn & turnFlip;
    const int64_t line = m_result.width;
    const int64_t lastX = target.width - 1;
    const int64_t lastY = target.height - 1;
    if (!quarter) {
        // Mirrored, a 3 x 2 target has origin 2 and stepX -1, so x = 0 lands in the last column.
        m_origin = (flip ? lastY * line : 0) + (mirror ? lastX : 0);
        m_stepX = mirror ? -1 : 1;
        m_stepY = flip ? -line : line;
    } else {
        // After the mirror and the flip, (x, y) goes to column lastY - y of row x.
        m_origin = (mirror ? lastX * line : 0) + (flip ? 0 : lastY);
        // Unmirrored and unflipped, a 3 x 2 target becomes 2 wide and 3 high: origin 1, stepX 2,
        // stepY -1. Pixel (0, 0) lands at word 1, the top right, and (2, 1) at word 4, the bottom
        // left.
        m_stepX = mirror ? -line : line;
        m_stepY = flip ? 1 : -1;
    }
    const int columns = m_region.width;
    m_column.resize(size_t(columns));
    m_columnWidth.assign(size_t(target.width), 0);
    for (int x = 0; x < columns; ++x) {
        // Five columns into two give 0, 0, 0, 1, 1, so the widths are 3 and 2.
        m_column[size_t(x)] = int(int64_t(x) * target.width / columns);
        ++m_columnWidth[size_t(m_column[size_t(x)])];
    }
    m_sums.assign(size_t(target.width) * 4, 0);
    m_pixels = into;
}

void RowScaler::addRow(const uint32_t *row)
{
    if (!isValid() || m_sourceY >= m_source.height)
        return;
    // The counter also advances for rows outside the region, which keeps later rows in place.
    const int y = m_sourceY++ - m_region.y;
    const int rows = m_region.height;
    if (y < 0 || y >= rows)
        return;
    uint64_t *sums = m_sums.data();
    row += m_region.x;
    for (int x = 0; x < m_region.width; ++x) {
        const uint32_t pixel = row[x];
        uint64_t *at = sums + size_t(m_column[size_t(x)]) * 4;
        at[0] += blueOf(pixel);
        at[1] += greenOf(pixel);
        at[2] += redOf(pixel);
        at[3] += alphaOf(pixel);
    }
    ++m_bandRows;
    const int height = m_target.height;
    // A band ends where the next row maps to another target row: with five rows into two, after y
    // = 2 and y = 4.
    if (y + 1 == rows || int64_t(y + 1) * height / rows != int64_t(y) * height / rows)
        flush(int(int64_t(y) * height / rows));
}

void RowScaler::flush(int y)
{
    uint32_t *out = m_pixels + m_origin + y * m_stepY;
    for (int x = 0; x < m_target.width; ++x) {
        uint64_t *at = m_sums.data() + size_t(x) * 4;
        const uint64_t count = uint64_t(m_columnWidth[size_t(x)]) * uint64_t(m_bandRows);
        // Adding half the count rounds to nearest: a sum of 5 over 3 pixels gives 2, not 1.
        const auto mean = [count](uint64_t sum) { return uint32_t((sum + count / 2) / count); };
        out[x * m_stepX] = argb(m_alpha ? mean(at[3]) : 0xff, mean(at[2]), mean(at[1]), mean(at[0]));
        // Cleared for the next band, which adds to the same sums.
        at[0] = at[1] = at[2] = at[3] = 0;
    }
    m_bandRows = 0;
}

// Keeps one side whole and shortens the other: a 400 x 300 source with a square shape gives 300 x
// 300 at x = 50.
Rect RowScaler::centredCrop(Size source, Size shape, Size least)
{
    Size size = source;
    if (!shape.isEmpty()) {
        // Compared in whole numbers: which side of the source is cut.
        if (int64_t(source.width) * shape.height > int64_t(source.height) * shape.width)
            size.width = int(std::llround(double(source.height) * shape.width / shape.height));
        else
            size.height = int(std::llround(double(source.width) * shape.height / shape.width));
    }
    // An extreme shape can round a side to 0, so it is raised to 1 at least.
    size.width = std::min(std::max({size.width, least.width, 1}), source.width);
    size.height = std::min(std::max({size.height, least.height, 1}), source.height);
    return {(source.width - size.width) / 2, (source.height - size.height) / 2, size.width, size.height};
}

} // namespace decoder
