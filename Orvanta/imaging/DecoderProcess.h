#pragma once

#include "imaging/BoundedDecode.h"
#include "imaging/DecoderLimits.h"

#include <QString>

#include <atomic>
#include <optional>

// Pictures from outside are decoded in processes of the app's own (the `orvanta-decoder` helper
// installed beside it), so that what a decoder library keeps or spends, or does once a picture took
// it over, is held by the system: a few such processes at most, started with the first picture and
// reused while they keep nothing and are within their life. A decoder may do little but decode (see
// DecoderService.h), dies with the app, and holds nothing of the app's but its channel; the app
// trusts none of its answers. Each decode's reservations come out of the app's one budget
// (DecodeReservation), and the process's address space follows them. A decode its caller cancels
// is asked to stop, and killed when it has not within decoderStopGraceMs. Every other bound a
// process is held to is in DecoderLimits.h; one that passes any is ended by killing it, which costs
// only its picture, and the next decode starts a fresh one.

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
// limit), retired at the end of their life, or ended on their own (crashed, killed by the system);
// the most their proportional sizes (PSS: a page shared by several counted once in all, with the
// shared memory they held by descriptor) added up to while running, and the most CPU one took in all.
struct DecoderProcessStats
{
    int started = 0;
    int killed = 0;
    int retired = 0;
    int died = 0;
    qint64 mostResidentBytes = 0;
    double mostCpuSeconds = 0;
};
DecoderProcessStats decoderProcessStats();
void resetDecoderProcessStats();
// Ends the processes waiting for work (the next decode starts a fresh one).
void endIdleDecoderProcesses();

#ifdef ORVANTA_DECODER_TEST_REQUESTS
#include "imaging/DecoderProtocol.h"
// Test only: asks a decoder process one of the requests that check its limits; none when it did
// not answer (it crashed, was killed or was cancelled). A picture it answers with is checked as a
// decode's at `shown` and `fit`.
struct DecoderTestAnswer
{
    qint64 value = 0;
    qint64 second = 0;
};
std::optional<DecoderTestAnswer> askDecoderProcess(decoderprotocol::TestRequest request, qint64 argument = 0,
                                                   const std::atomic_bool *cancelled = nullptr,
                                                   const QByteArray &payload = {}, QSize shown = {},
                                                   ImageFit fit = ImageFit::whole);
#endif
