#pragma once

#include "decoder/Geometry.h"
#include "decoder/Protocol.h"

// The bounds a decoder child sets itself before it reads a byte; the app holds it to the rest.
namespace decoder {

// What a child may map beyond its start, its input and its allowance (`RLIMIT_AS`): the format
// libraries' own state, the rows being read.
inline constexpr int64_t childSlackBytes = 32 * 1024 * 1024;
// The most it may ever map beyond its start, whatever the app says: its input, its allowance and its slack.
inline constexpr int64_t childAddressSpaceCeiling = maxInputBytes + maxDecodeBytes + childSlackBytes;
// The descriptors it may hold: its standard streams and channel, its input and its result, and
// under the sanitizers a pipe of their own.
inline constexpr int childDescriptors = 6 + (decoderprotocol::sanitized() ? 2 : 0);

} // namespace decoder
