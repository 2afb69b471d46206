#pragma once

#include "imaging/BoundedDecode.h"
#include "imaging/DecoderProtocol.h"

#include <cmath>

// Every bound a decoder process is held to, in one place, in the order a picture meets them. A
// picture may take its decoder over: each bound is checked by the app on what it asked and on what
// the system says of the process (DecoderWatch), never on what the decoder says of itself.

// How many times slower this build decodes than an optimised one (measured on the slowest pictures
// within the bounds): the CPU bounds below grow with it, so that a test build decodes every picture a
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

// The most decoder processes running at once: as many as the decode pool's threads on a machine of
// eight cores, so that ordinary pictures decode as fast as they did in the app's process.
inline constexpr int decoderProcessCount = 8;
// How long a new process may take to say it is ready.
inline constexpr double decoderStartSeconds = 30;

// 1. Answers bounded by the question. A picture is no larger than what its request can yield
// (decoderAnswerFits); its own size is a whole number of pixels a side up to this (libpng's own
// bound, the largest of the formats read); one decode asks for this many reservations at most.
inline constexpr double decodedPictureMaxSide = 1'000'000;
inline constexpr int decoderReservationsPerDecode = 8;

// 2. Nothing held past an answer. Between decodes a process holds the descriptors it started with and
// no other, looked at after every answer and while it waits for work; during a decode it may hold
// the request's input and the result's buffer besides (its descriptor limit, the highest it started
// with and this many more).
inline constexpr int decoderDescriptorsDuringDecode = 2 + (decoderprotocol::sanitized() ? 2 : 0);

// 3. Memory. What a process may map beyond its reservations (`RLIMIT_AS`): libraries' own state
// (libpng's, libjpeg's, Qt's readers'), the stacks of Qt's image threads, the rows being read.
inline constexpr qint64 decoderSlackBytes = 32 * 1024 * 1024;
// The most it may ever map beyond its start, whatever the app says: its input, a result on its way
// twice, and its slack.
inline constexpr qint64 decoderAddressSpaceCeiling =
    remoteImageMaxBytes + 3 * remoteImageMaxDecodeBytes + decoderSlackBytes;
// What it may hold resident (shared memory it holds by descriptor counted) beyond its start, its
// input, its reservations and a result on its way: its slack, the pages of libraries it touches, and
// under AddressSanitizer its shadow and quarantine.
inline constexpr qint64 decoderResidentSlackBytes = decoderSlackBytes * (decoderprotocol::sanitized() ? 4 : 2);

// 4. No wait while holding, every wait watched. The app waits for budget only on behalf of a decode
// that holds none; a decode that holds some and asks for more is refused at once, and one that
// announces its result while holding some is ended. While the app waits for a process (for its
// word, for room, for a stopped decode), the process is looked at this often:
inline constexpr int decoderPollMs = 10;
inline constexpr int decoderUsageEveryMs = 50;
// How long a decode asked to stop may take to say so.
inline constexpr int decoderStopGraceMs = 100;

// 5. A life bounded: past these a decode is killed or its process retired (used for no further
// picture). The decode bound is over three times the CPU the slowest picture within the bounds takes
// (under 3 s optimised); retired past its mark and killed past its decode bound, no process takes
// more than their sum, which the system enforces besides (`RLIMIT_CPU`, SIGKILL).
struct DecoderLifeBounds
{
    double cpuSecondsPerDecode = 10 * decoderBuildSlowness();
    double retiredPastCpuSeconds = 20 * decoderBuildSlowness();
    // Time without a word from the process within one decode, its waits for room not counted: one that
    // holds room and says nothing holds up others.
    double wallSecondsPerDecode = 60;
    int picturesPerProcess = 64;

    // The most CPU a process takes in its life, in whole seconds as the system counts them.
    qint64 lifeCpuSeconds() const { return qint64(std::ceil(retiredPastCpuSeconds + cpuSecondsPerDecode)); }
};
DecoderLifeBounds decoderLifeBounds();
// Waiting for work it has nothing to do: ended once it takes this much CPU or grows by this much, let
// go after this long unwanted.
inline constexpr double decoderIdleCpuSeconds = 0.25;
inline constexpr qint64 decoderIdleGrowthBytes = 16 * 1024 * 1024;
inline constexpr double decoderIdleLifetimeSeconds = 30;

// 6. Every thread watched: a process whose first thread has ended, or whose memory, CPU or
// descriptors cannot be read, is ended.

// 7. Output as text: what a process writes reaches the app's standard error line by line, each line
// prefixed with its process and every control character but tab escaped, this much of it a process.
inline constexpr qint64 decoderOutputLoggedBytes = 64 * 1024;

#ifdef ORVANTA_DECODER_TEST_REQUESTS
// Test only: other life bounds while it lives, for processes started and decodes begun meanwhile.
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
