#pragma once

#include <cstdint>
#include <span>

namespace decoder {

// The formats pictures from outside are read in, told from their first bytes: nothing else is
// decoded, whatever a file's name or the server says.
enum class Format { png, jpeg, gif, webp, other };

Format sniffedFormat(std::span<const uint8_t> bytes);

} // namespace decoder
