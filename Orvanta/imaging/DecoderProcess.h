#pragma once

#include "imaging/RemoteImageLoader.h"

#include <QString>

#include <atomic>
#include <optional>

// Pictures from outside are decoded in processes of the app's own (the `orvanta-decoder` helper
// installed beside it), so that what a decoder library keeps or spends beyond what the app counts
// is held by the system: a few such processes at most, started with the first picture and reused.
// Each decode's reservations come out of the app's one budget (DecodeReservation), and the process's
// data limit follows them: what it reserved and decoderSlackBytes beside its own start-up data.
// A decode that its caller cancels, that passes decoderCpuSecondsPerDecode of CPU, or whose process
// grows past its resident allowance is ended by killing its process; a process that crashes or
// hits a limit costs only its picture, and the next decode starts a fresh one.

// The most decoder processes running at once: as many as the decode pool's threads on a machine of
// eight cores, so that ordinary pictures decode as fast as they did in the app's process.
inline constexpr int decoderProcessCount = 8;
// What a process may hold beyond its reservations: libraries' own state (libpng's, libjpeg's,
// Qt's readers'), the stacks of Qt's image threads, the rows being read.
inline constexpr qint64 decoderSlackBytes = 32 * 1024 * 1024;
// CPU one decode may take: the largest picture within the work bound takes about 5 s.
inline constexpr double decoderCpuSecondsPerDecode = 30;
// A process that has taken this much CPU in all is replaced after its decode; the system ends one
// at this and five seconds more.
inline constexpr int decoderLifetimeCpuSeconds = 600;

// decodeImageInProcess run in a decoder process: the same result, or none when the picture is
// refused, the process could not be started, crashed, hit a limit, or `cancelled` turned true (the
// process is then killed within about 10 ms).
std::optional<RemoteImage> decodeInDecoderProcess(const QByteArray &bytes, QSize shownSize, const DecodeBounds &bounds,
                                                  const std::atomic_bool *cancelled, ImageFit fit = ImageFit::whole);

// Where the helper is looked for: beside the running program first, then where the build put it.
QString decoderExecutable();

// What the decoder processes did since the last reset: started, ended by the app (cancelled, over a
// limit) or on their own (crashed, killed by the system), and the most their peak resident sizes
// added up to while running.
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
                                                   const std::atomic_bool *cancelled = nullptr);
#endif
