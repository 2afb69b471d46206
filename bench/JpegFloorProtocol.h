#pragma once

#include <cstdint>

// What bench_decoder_process and bench_jpeg_floor say to each other over a SOCK_SEQPACKET pair,
// one message a packet; the floor's end is its descriptor channelFd.
namespace jpegfloor {

inline constexpr int channelFd = 3;

// Bench, with two descriptors: a sealed memfd of a JPEG, and a memfd of side × side × 4 bytes that
// the tile's BGRA pixels are written to.
struct Request
{
    std::uint64_t id = 0;
    std::int32_t side = 0;
};

// Floor: whether the request `id` was decoded, and the CPU the floor server and the children it
// reaped spent so far. The first, of id 0, says it is ready.
struct Answer
{
    std::uint64_t id = 0;
    std::int32_t decoded = 0;
    std::int64_t cpuNanoseconds = 0;
};

} // namespace jpegfloor
