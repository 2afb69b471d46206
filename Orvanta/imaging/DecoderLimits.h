#pragma once

#include "decoder/ChildLimits.h"
#include "decoder/Protocol.h"
#include "imaging/BoundedDecode.h"

// Every bound a decoder child is held to, in one place, in the order a picture meets them. A
// picture may take its child over: each bound is checked by the app on what it asked and on what the
// system says of the child (DecoderWatch), never on what the child says of itself.

// How many times slower this build decodes than an optimised one (measured on the slowest pictures
// within the bounds): the CPU bound grows with it, so that a test build decodes every picture a
// release decodes.
constexpr double decoderBuildSlowness()
{
    if (decoderprotocol::sanitized())
        return 3;
#ifdef __OPTIMIZE__
    return 1;
#else
    return 2;
#endif
}

// The most children decoding at once: as many as the decode pool's threads on a machine of eight
// cores, so that ordinary pictures decode as fast as they did in the app's process. Each slot keeps
// one child forked ahead, confined and waiting for its picture.
inline constexpr int decoderProcessCount = 8;
// How long the fork server may take to say it is ready.
inline constexpr double decoderStartSeconds = 30;

// 1. One picture, one child: a child serves one request and is killed as soon as its answer is in.

// 2. Answers follow from the question. A picture's own size is a whole number of pixels a side up to
// this (libpng's own bound, the largest of the formats read); the answer's size follows from it and
// from the request (decoder::answerFits).
inline constexpr double decodedPictureMaxSide = 1'000'000;

// 3. Memory. What a child may map beyond its start, its input and its allowance (`RLIMIT_AS`):
// the format libraries' own state, the rows being read. The child sets it itself, with the most it
// may ever map and the descriptors it may hold (decoder/ChildLimits.h).
inline constexpr qint64 decoderSlackBytes = decoder::childSlackBytes;
// What it may hold resident beyond its start, its input and its allowance (shared memory it holds by
// descriptor counted): its slack, the pages of libraries it touches, and under AddressSanitizer its
// shadow and quarantine.
inline constexpr qint64 decoderResidentSlackBytes = decoderSlackBytes * (decoderprotocol::sanitized() ? 4 : 2);

// 4. Nothing negotiated mid-decode: a child asks once for its whole allowance, before it holds any
// of the budget; while the app waits for room on its behalf it must spend no CPU and not grow (by
// more than this, the pages a sleeping process may still fault in).
inline constexpr double decoderWaitingCpuSeconds = 0.05;
inline constexpr qint64 decoderWaitingGrowthBytes = 4 * 1024 * 1024;

// 5. While the app waits for a child's word (from its request to its allowance, and from its grant
// to its answer) it looks at it this often, and ends it past these: its decode's CPU (over three
// times what the slowest picture within the bounds takes, under 3 s optimised; the system kills it
// a little later besides, `RLIMIT_CPU`), and the time it spent blocked, neither running nor waiting
// for a processor. A decode reads a picture already in memory: it has nothing to wait for, whatever
// it writes or spends now and then. Where the kernel keeps no scheduler statistics, the wall time of
// those waits is bounded instead. The wait for room, where the child waits for the app, counts in
// neither.
inline constexpr int decoderPollMs = 10;
inline constexpr int decoderUsageEveryMs = 50;
struct DecoderLifeBounds
{
    double cpuSecondsPerDecode = 10 * decoderBuildSlowness();
    double blockedSeconds = 2;
    double wallSecondsWithoutSchedulerStatistics = 30;
};
DecoderLifeBounds decoderLifeBounds();

// 6. Output as text: what a child writes reaches the app's standard error line by line, each line
// prefixed with its process and every byte but printable ASCII and tab escaped. A child that writes
// more than this is ended: no decode has that much to say, and a sanitizer's report fits.
inline constexpr qint64 decoderOutputLoggedBytes = 64 * 1024;

#ifdef ORVANTA_DECODER_TEST_REQUESTS
// Test only: other life bounds while it lives, for decodes begun meanwhile.
class ScopedDecoderLifeBounds
{
public:
    explicit ScopedDecoderLifeBounds(const DecoderLifeBounds &bounds);
    ~ScopedDecoderLifeBounds();
    ScopedDecoderLifeBounds(const ScopedDecoderLifeBounds &) = delete;
    ScopedDecoderLifeBounds &operator=(const ScopedDecoderLifeBounds &) = delete;

private:
    DecoderLifeBounds m_previous;
};
#endif
