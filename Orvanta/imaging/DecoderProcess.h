#pragma once

#include "imaging/BoundedDecode.h"
#include "imaging/DecoderLimits.h"

#include <QString>

#include <atomic>
#include <optional>

// Pictures from outside are decoded in processes of the app's own, so that what a decoder library
// keeps or spends, or does once a picture took it over, is held by the system. Each picture gets a
// child that has never seen another, forked by a fork server (the `orvanta-decoder` helper
// installed beside it, started with the first picture) and killed as soon as its answer is in:
// whatever it mapped, started or allocated goes with it. A child may do little but decode (see
// decoder/Service.h), dies with the app, holds nothing of the app's but its channel, and asks once
// for its whole allowance out of the app's one budget (DecodeReservation) before it decodes; the
// app trusts none of its answers. A decode its caller cancels is killed. Every other bound a child
// is held to is in DecoderLimits.h; one that passes any is killed, which costs only its picture.

// decodeImageInProcess run in a decoder child: the same result, or none when the picture is
// refused, the child could not be forked, crashed, hit a limit, or `cancelled` turned true (the
// child is then killed within about 10 ms).
std::optional<RemoteImage> decodeInDecoderProcess(const QByteArray &bytes, QSize shownSize, const DecodeBounds &bounds,
                                                  const std::atomic_bool *cancelled, ImageFit fit = ImageFit::whole);

// pictureSizeInProcess run in a decoder child.
std::optional<QSize> pictureSizeInDecoderProcess(const QByteArray &bytes, const std::atomic_bool *cancelled = nullptr);

// Where the helper is looked for: beside the running program first, then where the build put it.
QString decoderExecutable();

// What the decoders did since the last reset: fork servers started, children forked, ended by the
// app for cause (cancelled, over a bound, out of turn), or ended on their own (crashed, killed by the
// system); the most the children's proportional sizes (PSS: a page shared by several counted once in
// all, with the shared memory they held by descriptor) added up to while running, the most CPU one
// took, the CPU the last one ended for cause had taken in all, and the longest one waited for room
// in the budget.
struct DecoderProcessStats
{
    int servers = 0;
    int started = 0;
    int killed = 0;
    int died = 0;
    qint64 mostResidentBytes = 0;
    double mostCpuSeconds = 0;
    double lastEndedCpuSeconds = 0;
    double longestRoomWaitSeconds = 0;
};
DecoderProcessStats decoderProcessStats();
// The CPU the running fork server and the children it reaped spent so far, in seconds; none when
// no server runs.
std::optional<double> decoderServerCpuSeconds();
void resetDecoderProcessStats();
// Ends the children forked ahead (the next decodes fork others).
void endSpareDecoderChildren();

#ifdef ORVANTA_DECODER_TEST_REQUESTS
#include "decoder/Protocol.h"
// Test only: asks a decoder child one of the requests that check its limits; none when it did not
// answer (it crashed, was killed or was cancelled). A picture it answers with is checked as a
// decode's at `shown` and `fit`, and answered as `value` 1 with the child's pid in `second`.
struct DecoderTestAnswer
{
    qint64 value = 0;
    qint64 second = 0;
};
std::optional<DecoderTestAnswer> askDecoderProcess(decoderprotocol::TestRequest request, qint64 argument = 0,
                                                   const std::atomic_bool *cancelled = nullptr,
                                                   const QByteArray &payload = {}, QSize shown = {},
                                                   ImageFit fit = ImageFit::whole);
// Test only: what the fork server received in all, in bytes and in descriptors other than sockets
// and pipes, and its pid; none when it is not running.
struct DecoderServerLog
{
    qint64 bytes = 0;
    qint64 otherDescriptors = 0;
    qint64 pid = 0;
};
std::optional<DecoderServerLog> decoderServerLog();
#endif
