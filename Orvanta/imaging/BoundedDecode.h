#pragma once

#include "decoder/Geometry.h"

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>

class QThreadPool;

// The largest image file downloaded: what a plan upload may weigh, so every plan the server
// accepted loads, while a server streaming without end cannot fill the memory.
inline constexpr qint64 remoteImageMaxBytes = decoder::maxInputBytes;

// The largest picture decoded, in pixels at four bytes each: 8192 × 8192, 256 MB. A plan is the
// largest picture the app shows, and this holds an A0 sheet scanned at 200 dpi or an A1 sheet at
// 250 dpi. A larger picture is read at most this large: PNG and JPEG are scaled while they are
// read; GIF and WebP are refused beyond it.
inline constexpr qint64 remoteImageMaxPixels = decoder::maxPixels;

// The most one decode holds at once: the result plus whatever the decoder keeps besides (the
// coefficients of a progressive JPEG, an interlaced PNG or GIF, rows being read). The largest
// result and 64 MB. A picture that would need more is decoded smaller, at the largest scale that
// fits, or refused before it is decoded when not even the smallest fits.
inline constexpr qint64 remoteImageMaxDecodeBytes = decoder::maxDecodeBytes;

// The most work one decode may cost, in the decoder's pixel passes: a 16384 × 16384 picture read once.
inline constexpr qint64 remoteImageMaxDecodeWork = decoder::maxDecodeWork;

// The bounds every decode obeys, in one place: what one decode holds at its peak, the pixel passes
// it may cost, the largest picture kept, and what all decodes running at once hold together. Tests
// lower them (ScopedDecodeBounds) so that the paths of huge pictures run on small ones.
using DecodeBounds = decoder::Bounds;

DecodeBounds decodeBounds();

// Test only: lowers the bounds while it lives. Set while no decode runs.
class ScopedDecodeBounds
{
public:
    explicit ScopedDecodeBounds(const DecodeBounds &bounds);
    ~ScopedDecodeBounds();
    ScopedDecodeBounds(const ScopedDecodeBounds &) = delete;
    ScopedDecodeBounds &operator=(const ScopedDecodeBounds &) = delete;

private:
    DecodeBounds m_previous;
};

// The held bytes of the decodes running at once come out of one budget (DecodeBounds::budget): a
// decode reserves what it will hold before it reads, and waits while others hold the room it needs.
class DecodeReservation
{
public:
    // Waits for `bytes` of the budget; fails (isHeld() false) at once when `bytes` exceed the whole
    // budget, or as soon as `cancelled` turns true while it waits.
    explicit DecodeReservation(qint64 bytes, const std::atomic_bool *cancelled = nullptr);
    // The same, asking `keepWaiting` (without the budget's lock) every few milliseconds while it
    // waits, and failing once it says no: a wait that watches what it waits for.
    DecodeReservation(qint64 bytes, const std::function<bool()> &keepWaiting);
    ~DecodeReservation();
    DecodeReservation(const DecodeReservation &) = delete;
    DecodeReservation &operator=(const DecodeReservation &) = delete;

    bool isHeld() const { return m_bytes >= 0; }
    qint64 bytes() const { return std::max<qint64>(0, m_bytes); }

    // What the decodes hold now, the most they held at once since the bounds were last set, and
    // how many wait for room.
    static qint64 reserved();
    static qint64 mostReserved();
    static int waiting();

private:
    void waitFor(qint64 bytes, const std::function<bool()> &keepWaiting);

    qint64 m_bytes = -1;
};

// The threads pictures are decoded on, apart from the global pool the rest of the app shares: a
// decode waiting for room in the budget keeps none of those.
QThreadPool *imageDecodePool();

// What of a picture is decoded for the size it is shown at.
enum class ImageFit {
    whole, // all of it, just large enough to cover the shown size: a plan, the preview
    crop,  // only what a tile that it fills shows: its middle, cut to the shape of the shown size
};

// A shown size and a fit in the decoder library's terms (an invalid size is none).
decoder::Size plainSize(QSize size);
decoder::Fit plainFit(ImageFit fit);

// A downloaded image with its size in pixels (plan coordinates are derived from it). The size is
// the picture's own as shown (a photo turned upright), also when the image was decoded smaller.
struct RemoteImage
{
    QImage image;
    QSizeF size;
};

// Starts what decodeImage needs, off the caller's thread and unless it runs already (the fork
// server and a child waiting ahead: see DecoderProcess.h), so that a picture whose bytes are still
// on their way finds them ready.
void prepareDecoders();

// Decodes the picture `bytes` hold, in a decoder child (see DecoderProcess.h): as
// decodeImageInProcess does there, and none besides when the process crashed or hit a limit.
std::optional<RemoteImage> decodeImage(const QByteArray &bytes, QSize shownSize = {},
                                       const std::atomic_bool *cancelled = nullptr, ImageFit fit = ImageFit::whole);

// The decode itself, in this process, by the decoder library a decoder child runs for its picture
// (decoder::decode), its room held in this process's budget. Decodes the picture `bytes` hold: a
// PNG, JPEG, GIF or WebP, told by its first bytes; any other format is refused. `shownSize`, when valid, is the size in device pixels the
// picture is drawn to fill (its aspect ratio kept, the overflow cropped): the picture is decoded
// just large enough to cover it, scaled down while reading, and never larger than its own size.
// Without it the whole picture is decoded. Either way no more than remoteImageMaxPixels, and the
// decode holds no more than remoteImageMaxDecodeBytes: a picture that would need more is decoded
// at the largest scale that fits. Before it reads, it waits for its room in the shared budget (see
// DecodeReservation). Once `cancelled` turns true the decode stops within a few rows and fails.
// With ImageFit::crop only the middle of the picture that a tile of `shownSize` shows is decoded,
// at that size (never larger than the picture), the columns and rows beside it passed over as they
// are read: a very wide picture in a small tile is held no larger than the tile. None when the
// bytes are not a picture or it is refused.
std::optional<RemoteImage> decodeImageInProcess(const QByteArray &bytes, QSize shownSize = {},
                                                const std::atomic_bool *cancelled = nullptr,
                                                ImageFit fit = ImageFit::whole);

// The size a picture of `full` pixels is decoded at when shown at `shown` as `fit` says, within
// `maxPixels`; a decode that would hold too much at it is decoded smaller, at shapeAtLongestSide.
QSize decodedTargetSize(QSize full, QSize shown, ImageFit fit, qint64 maxPixels);
// `target` made smaller, of its shape, to `longest` pixels on its longest side.
QSize shapeAtLongestSide(QSize target, int longest);

// The size of the picture `bytes` hold, as decodeImage measures it (RemoteImage::size), read from
// its header in a decoder child, like its decode; none when decodeImage refuses its format or
// its header, or `cancelled` turned true.
std::optional<QSize> pictureSize(const QByteArray &bytes, const std::atomic_bool *cancelled = nullptr);

// The same read in this process by the decoder library; what a decoder child runs.
std::optional<QSize> pictureSizeInProcess(const QByteArray &bytes);
