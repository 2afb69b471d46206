#include "ui/RemoteImageLoader.h"

#include "core/APIError.h"
#include "core/NetworkAccess.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QPointer>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <optional>

namespace {

constexpr int transferTimeoutMs = 60'000;

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

std::optional<QImage> decode(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(remoteImageAllocationLimitMB);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

APIError cancelled()
{
    return APIError::transport(QCoreApplication::translate("QNetworkReplyHttpImpl", "Operation canceled"));
}

} // namespace

QCoro::Task<RemoteImage> loadRemoteImage(QUrl url, QObject *owner, qint64 maxBytes)
{
    const bool hasOwner = owner != nullptr;
    const QPointer<QObject> ownerAlive(owner);
    const auto ownerGone = [&] { return hasOwner && !ownerAlive; };
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https")))
        throw APIError::transport(QStringLiteral("URL de petición inválida."));

    QNetworkRequest http(url);
    http.setTransferTimeout(transferTimeoutMs);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(sharedNetworkAccessManager()->get(http));
    QNetworkReply *raw = reply.get();
    const std::shared_ptr<const bool> tooLarge = limitReplySize(raw, maxBytes);
    if (owner)
        abortWhenDestroyed(owner, raw);
    co_await raw;

    if (*tooLarge)
        throw APIError::replyTooLarge();
    if (std::optional<APIError> failure = APIError::transportFailure(*raw))
        throw std::move(*failure);
    const QByteArray bytes = raw->readAll();
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299)
        throw APIError::fromStatus(status, bytes);
    if (ownerGone())
        throw cancelled();

    std::optional<QImage> image = co_await QtConcurrent::run([bytes] { return decode(bytes); });
    if (ownerGone())
        throw cancelled();
    if (!image)
        throw APIError::transport(QStringLiteral("No se pudo decodificar la imagen."));
    // A QImage is measured in pixels whatever resolution the file declares.
    const QSizeF size(image->width(), image->height());
    co_return RemoteImage{std::move(*image), size};
}
