#pragma once

#include <QCoroTask>
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QUrl>

#include <atomic>
#include <optional>

// The largest image file downloaded: what a plan upload may weigh, so every plan the server
// accepted loads, while a server streaming without end cannot fill the memory.
inline constexpr qint64 remoteImageMaxBytes = 256 * 1024 * 1024;

// The largest picture decoded, in pixels at four bytes each: 8192 × 8192, 256 MB. A plan is the
// largest picture the app shows, and this holds an A0 sheet scanned at 200 dpi or an A1 sheet at
// 250 dpi. A larger picture is read at most this large: PNG and JPEG are scaled while they are
// read, SVG is drawn at that size; any other format, which Qt reads whole, is refused beyond it.
inline constexpr qint64 remoteImageMaxPixels = qint64(8192) * 8192;

// The most one decode holds at once: the result plus whatever the decoder keeps besides (the
// coefficients of a progressive JPEG, an interlaced PNG, a picture Qt reads whole before it is
// scaled, rows being read). The largest result and 64 MB. A picture that would need more is
// refused before it is decoded.
inline constexpr qint64 remoteImageMaxDecodeBytes = remoteImageMaxPixels * 4 + 64 * 1024 * 1024;

// The most work one decode may cost, in the decoder's pixel passes: a 16384 × 16384 picture read once.
inline constexpr qint64 remoteImageMaxDecodeWork = 300'000'000;

// A downloaded image with its size in pixels (plan coordinates are derived from it). The size is
// the picture's own, also when the image was decoded smaller.
struct RemoteImage
{
    QImage image;
    QSizeF size;
};

// Decodes the picture `bytes` hold. `shownSize`, when valid, is the size in device pixels the
// picture is drawn to fill (its aspect ratio kept, the overflow cropped): the picture is decoded
// just large enough to cover it, scaled down while reading, and never larger than its own size.
// Without it the whole picture is decoded. Either way no more than remoteImageMaxPixels, and the
// decode holds no more than remoteImageMaxDecodeBytes. Once `cancelled` turns true the decode
// stops within a few rows and fails. None when the bytes are not a picture or it is refused.
std::optional<RemoteImage> decodeImage(const QByteArray &bytes, QSize shownSize = {},
                                       const std::atomic_bool *cancelled = nullptr);

// Fetches an image by its full URL (a server media path already resolved) through the shared
// network manager and decodes it off the GUI thread with decodeImage (see there for `shownSize`).
// Media are public: no bearer token and no "Accept" header go along. Only http and https URLs
// are fetched.
//
// Throws APIError: transport with the system's text when the network fails, the status map's
// error for a status outside 200-299, transport "No se pudo decodificar la imagen." for bytes
// that are not an image or a picture refused as too large.
//
// `owner`, when given, ends the download with its screen: once it is destroyed the reply is
// aborted, a decode under way stops, and the call fails with the transport "cancelled" error.
//
// A download bigger than maxBytes is aborted as soon as that shows and fails with
// APIError::replyTooLarge().
QCoro::Task<RemoteImage> loadRemoteImage(QUrl url, QObject *owner = nullptr, QSize shownSize = {},
                                         qint64 maxBytes = remoteImageMaxBytes);
