#pragma once

#include "imaging/BoundedDecode.h"

#include <QString>

#include <atomic>
#include <optional>

// Pictures from outside are decoded in processes of the app's own (the `orvanta-decoder` helper
// installed beside it), so that what a decoder library keeps or spends, or does once a picture took
// it over, is held by the system: a few such processes at most, started with the first picture and
// reused. A decoder may do little but decode (see DecoderService.h), dies with the app, and holds
// nothing of the app's but its channel; the app trusts none of its answers. Each decode's
// reservations come out of the app's one budget (DecodeReservation), and the process's address
// space follows them. A decode its caller cancels is asked to stop, and killed when it has not
// within decoderStopGraceMs; one that passes decoderCpuSecondsPerDecode of CPU or
// decoderWallSecondsPerDecode of waiting, whose process grows past its resident allowance or says
// anything out of turn is ended by killing its process. A process that crashes or hits a limit
// costs only its picture, and the next decode starts a fresh one.

// The most decoder processes running at once: as many as the decode pool's threads on a machine of
// eight cores, so that ordinary pictures decode as fast as they did in the app's process.
inline constexpr int decoderProcessCount = 8;
// What a process may hold beyond its reservations: libraries' own state (libpng's, libjpeg's,
// Qt's readers'), the stacks of Qt's image threads, the rows being read.
inline constexpr qint64 decoderSlackBytes = 32 * 1024 * 1024;
// The most a process may ever map beyond its start, whatever the app says: its input, a result on
// its way twice, and its slack.
inline constexpr qint64 decoderAddressSpaceCeiling =
    remoteImageMaxBytes + 3 * remoteImageMaxDecodeBytes + decoderSlackBytes;
// CPU one decode may take: the largest picture within the work bound takes about 5 s.
inline constexpr double decoderCpuSecondsPerDecode = 30;
// How long the app waits for a decoder's next word within one decode (the time the decoder waits
// for room in the budget not counted): a decoder that holds room and says nothing holds up others.
inline constexpr double decoderWallSecondsPerDecode = 60;
// How long a decode asked to stop may take to say so before its process is killed.
inline constexpr int decoderStopGraceMs = 100;
// Reservations one decode may ask for; a decode makes one.
inline constexpr int decoderReservationsPerDecode = 8;
// CPU a process waiting for work may take before it is ended: it has nothing to do.
inline constexpr double decoderIdleCpuSeconds = 0.25;
// A process waiting for work this long is let go; the next picture starts a fresh one.
inline constexpr double decoderIdleLifetimeSeconds = 30;
// What a process waiting for work may grow by before it is ended.
inline constexpr qint64 decoderIdleGrowthBytes = 16 * 1024 * 1024;
// A process that has taken this much CPU in all is replaced after its decode; the system ends one
// at this and five seconds more.
inline constexpr int decoderLifetimeCpuSeconds = 600;
// The largest side a decoder may say a picture has: libpng's own bound, the largest of the formats read.
inline constexpr double decodedPictureMaxSide = 1'000'000;

// decodeImageInProcess run in a decoder process: the same result, or none when the picture is
// refused, the process could not be started, crashed, hit a limit, or `cancelled` turned true (the
// process is then killed within about 10 ms).
std::optional<RemoteImage> decodeInDecoderProcess(const QByteArray &bytes, QSize shownSize, const DecodeBounds &bounds,
                                                  const std::atomic_bool *cancelled, ImageFit fit = ImageFit::whole);

// pictureSizeInProcess run in a decoder process.
std::optional<QSize> pictureSizeInDecoderProcess(const QByteArray &bytes, const std::atomic_bool *cancelled = nullptr);

// Where the helper is looked for: beside the running program first, then where the build put it.
QString decoderExecutable();

// What the decoder processes did since the last reset: started, ended by the app (cancelled, over a
// limit) or on their own (crashed, killed by the system), and the most their proportional sizes
// (PSS: a page shared by several counted once in all) added up to while running.
struct DecoderProcessStats
{
    int started = 0;
    int killed = 0;
    int died = 0;
    qint64 mostResidentBytes = 0;
};
DecoderProcessStats decoderProcessStats();
void resetDecoderProcessStats();
// Ends the processes waiting for work (the next decode starts a fresh one).
void endIdleDecoderProcesses();

#ifdef ORVANTA_DECODER_TEST_REQUESTS
#include "imaging/DecoderProtocol.h"
// Test only: asks a decoder process one of the requests that check its limits; none when it did
// not answer (it crashed, was killed or was cancelled).
struct DecoderTestAnswer
{
    qint64 value = 0;
    qint64 second = 0;
};
std::optional<DecoderTestAnswer> askDecoderProcess(decoderprotocol::TestRequest request, qint64 argument = 0,
                                                   const std::atomic_bool *cancelled = nullptr,
                                                   const QByteArray &payload = {});
// Test only: shortens the wall-clock bound of a decode while it lives.
class ScopedDecoderWallClockBound
{
public:
    explicit ScopedDecoderWallClockBound(double seconds);
    ~ScopedDecoderWallClockBound();
    ScopedDecoderWallClockBound(const ScopedDecoderWallClockBound &) = delete;
    ScopedDecoderWallClockBound &operator=(const ScopedDecoderWallClockBound &) = delete;
};
#endif
