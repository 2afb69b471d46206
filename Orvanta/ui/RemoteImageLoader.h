#pragma once

#include "imaging/BoundedDecode.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>

class QObject;

// Fetches an image by its full URL (a server media path already resolved) through the shared
// network manager and decodes it off the GUI thread with decodeImage (see there for `shownSize`
// and `fit`).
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
                                         qint64 maxBytes = remoteImageMaxBytes, ImageFit fit = ImageFit::whole);

// Reads the picture file at `path` (a file the user picked) off the GUI thread, fitted into
// `bound` with its own shape, through the same bounded decode as every downloaded picture. A null
// image when it cannot be read, is not a picture the app reads, or `cancelled` turned true.
QCoro::Task<QImage> loadPictureFile(QString path, QSize bound, std::shared_ptr<std::atomic_bool> cancelled);
