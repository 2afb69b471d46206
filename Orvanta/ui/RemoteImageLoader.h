#pragma once

#include <QCoroTask>
#include <QImage>
#include <QSizeF>
#include <QUrl>

// The largest image file downloaded: what a plan upload may weigh, so every plan the server
// accepted loads, while a server streaming without end cannot fill the memory.
inline constexpr qint64 remoteImageMaxBytes = 256 * 1024 * 1024;

// A downloaded image with its size in pixels (plan coordinates are derived from it).
struct RemoteImage
{
    QImage image;
    QSizeF size;
};

// Fetches an image by its full URL (a server media path already resolved) through the shared
// network manager and decodes it off the GUI thread. Media are public: no bearer token and no
// "Accept" header go along. Only http and https URLs are fetched.
//
// Throws APIError: transport with the system's text when the network fails, the status map's
// error for a status outside 200-299, transport "No se pudo decodificar la imagen." for bytes
// that are not an image.
//
// `owner`, when given, ends the download with its screen: once it is destroyed the reply is
// aborted, nothing is decoded, and the call fails with the transport "cancelled" error.
//
// A download bigger than maxBytes is aborted as soon as that shows and fails with
// APIError::replyTooLarge().
QCoro::Task<RemoteImage> loadRemoteImage(QUrl url, QObject *owner = nullptr,
                                         qint64 maxBytes = remoteImageMaxBytes);

// The largest decoded image accepted, in megabytes. Plan images are large scans; Qt's default
// (128 MB) refuses many of them, while a limit still stops a small file that declares a huge
// size from taking all memory.
inline constexpr int remoteImageAllocationLimitMB = 1024;
