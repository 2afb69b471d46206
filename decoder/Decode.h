#pragma once

#include "decoder/Geometry.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

namespace decoder {

// What a decode is asked for: a picture shown at `shown` pixels (empty: all of it at its own
// size) as `fit` says, within `bounds`.
struct Request
{
    Size shown;
    Fit fit = Fit::whole;
    Bounds bounds;
};

// A decoded picture: `size` pixels (Pixels.h) at `pixels`, the buffer the Allowance gave, of a
// picture whose own size as shown is `full`.
struct Decoded
{
    Size size;
    Size full;
    bool alpha = false;
    uint32_t *pixels = nullptr;
};

// Where a decode's room comes from: in a decoder child, the app (which holds it in its one budget
// and hands the result's buffer along); in a test, memory of its own. Asked once per decode.
class Allowance
{
public:
    virtual ~Allowance() = default;
    // Waits for `bytes` (result included) for a result of `result` pixels of a picture of `full`:
    // the result's buffer, zeroed, result.pixels() words; null when refused.
    virtual uint32_t *reserve(int64_t bytes, Size result, Size full) = 0;
};

// Decodes the picture `bytes` hold: a PNG, a JPEG, a GIF (its first frame) or a WebP (an
// animation's first frame), told by its first bytes; any other format is refused. The picture is decoded just large enough to cover `request.shown` (its aspect ratio
// kept, the overflow cropped), scaled down while it is read and never larger than its own size;
// without a shown size, whole. Either way within the request's bounds: no more than its pixels,
// and holding no more than its held bytes or budget, a picture that would need more being decoded
// at the largest scale that fits; a picture whose work passes the bound is refused. Before it reads,
// it asks `allowance` for its room once. With Fit::crop only the middle that a tile of the shown
// size shows is decoded. Once `cancelled` turns true the decode stops within a few rows and fails.
// None when the bytes are not a picture or it is refused.
std::optional<Decoded> decode(std::span<const uint8_t> bytes, const Request &request, Allowance &allowance,
                              const std::atomic_bool *cancelled = nullptr);

// The size of the picture `bytes` hold, read from its header, as decode reports it (Decoded::full);
// none when decode refuses its format or its header.
std::optional<Size> measure(std::span<const uint8_t> bytes);

} // namespace decoder
