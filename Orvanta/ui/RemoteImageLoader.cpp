/*
 * Brings pictures from the web or from disk to a decoded image, with the decoding done in the
 * imageDecodePool() threads. A web picture passes through the URL check, the download, the size,
 * transport and status checks, and then the decode, each failure leaving as an APIError. A local
 * file is read, measured and decoded in one pool task, where a failure gives a null image instead.
 */
#include "ui/RemoteImageLoader.h"

#include "core/APIError.h"
#include "core/NetworkAccess.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

constexpr int transferTimeoutMs = 60'000;

struct DeleteLater
{
    // The coroutine can resume from within the reply's own finished signal, where deleting the
    // reply at once would pull it from under its caller.
    void operator()(QObject *object) const { object->deleteLater(); }
};

APIError cancelled()
{
    return APIError::transport(QCoreApplication::translate("QNetworkReplyHttpImpl", "Operation canceled"));
}

} // namespace

QCoro::Task<RemoteImage> loadRemoteImage(QUrl url, QObject *owner, QSize shownSize, qint64 maxBytes, ImageFit fit)
{
    // A QPointer is null both for an owner that was destroyed and for one that was never given;
    // this flag tells them apart.
    const bool hasOwner = owner != nullptr;
    const QPointer<QObject> ownerAlive(owner);
    const auto ownerGone = [&] { return hasOwner && !ownerAlive; };
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https")))
        throw APIError::transport(QStringLiteral("URL de petición inválida."));

    // Its decoder gets ready while the bytes come.
    prepareDecoders();
    QNetworkRequest http(url);
    http.setTransferTimeout(transferTimeoutMs);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(sharedNetworkAccessManager()->get(http));
    QNetworkReply *raw = reply.get();
    const std::shared_ptr<const bool> tooLarge = limitReplySize(raw, maxBytes);
    if (owner)
        abortWhenDestroyed(owner, raw);
    co_await raw;

    // Asked before the transport check because the abort for size also shows up as a failed
    // transfer.
    if (*tooLarge)
        throw APIError::replyTooLarge();
    if (std::optional<APIError> failure = APIError::transportFailure(*raw))
        throw std::move(*failure);
    // Read before the status check, as the error for a bad status is built from the body too.
    const QByteArray bytes = raw->readAll();
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299)
        throw APIError::fromStatus(status, bytes);
    if (ownerGone())
        throw cancelled();

    // A decode nobody waits for any more stops: the owner's end cancels it.
    const auto stop = std::make_shared<std::atomic_bool>(false);
    QMetaObject::Connection ending;
    if (owner)
        ending = QObject::connect(owner, &QObject::destroyed, [stop] { *stop = true; });
    std::optional<RemoteImage> image = co_await QtConcurrent::run(imageDecodePool(), [bytes, shownSize, stop, fit] {
        return decodeImage(bytes, shownSize, stop.get(), fit);
    });
    // An owner that outlives many loads would otherwise gather one connection for each.
    QObject::disconnect(ending);
    // The owner may have gone during the decode, so this is asked again, and before a missing
    // image is reported as undecodable.
    if (ownerGone())
        throw cancelled();
    if (!image)
        throw APIError::transport(QStringLiteral("No se pudo decodificar la imagen."));
    co_return std::move(*image);
}

QCoro::Task<QImage> loadPictureFile(QString path, QSize bound, std::shared_ptr<std::atomic_bool> cancelled)
{
    co_return co_await QtConcurrent::run(imageDecodePool(), [path, bound, cancelled] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QImage();
        const QByteArray bytes = file.read(remoteImageMaxBytes);
        // Measured in a decoder child: a format the app does not read is refused unread.
        const std::optional<QSize> full = pictureSize(bytes, cancelled.get());
        if (!full)
            return QImage();
        // Fitted into the screen: the shown size has the picture's own shape.
        const QSize shown = full->width() > bound.width() || full->height() > bound.height()
                                ? full->scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1))
                                : *full;
        std::optional<RemoteImage> decoded = decodeImage(bytes, shown, cancelled.get());
        if (!decoded)
            return QImage();
        QImage result = std::move(decoded->image);
        result.convertTo(result.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        return result;
    });
}
