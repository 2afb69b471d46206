#pragma once

#include "decoder/Geometry.h"

#include <cstdint>

namespace decoder {

// What a RowScaler holds besides its result: the target column of each column of the region, and
// for each target column its count of source columns and four sums.
inline int64_t scalerBytes(Size target, Rect region)
{
    return int64_t(region.width) * 4 + int64_t(target.width) * (4 + 4 * 8);
}

} // namespace decoder
