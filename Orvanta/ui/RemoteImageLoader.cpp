#include "ui/RemoteImageLoader.h"

#include "core/APIError.h"
#include "core/NetworkAccess.h"
#include "ui/ImageRowScaler.h"
#include "ui/JpegDecoder.h"
#include "ui/PngDecoder.h"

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

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace {

constexpr int transferTimeoutMs = 60'000;

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

qint64 pixelCount(QSize size)
{
    return qint64(size.width()) * size.height();
}

// The size to decode a picture of `full` pixels at: covering `shown` when that is given and
// smaller, and within the pixel limit.
QSize decodedSize(QSize full, QSize shown)
{
    double factor = 1;
    if (shown.isValid() && !shown.isEmpty())
        factor = std::min(1.0, std::max(double(shown.width()) / full.width(), double(shown.height()) / full.height()));
    const double pixels = double(full.width()) * full.height() * factor * factor;
    if (pixels > double(remoteImageMaxPixels))
        factor *= std::sqrt(double(remoteImageMaxPixels) / pixels);
    if (factor >= 1)
        return full;
    // Rounded up so the picture still covers what it fills; floored again if that crosses the limit.
    const auto up = [factor](int side) { return std::max(1, int(std::ceil(side * factor - 1e-6))); };
    QSize size(up(full.width()), up(full.height()));
    if (pixelCount(size) > remoteImageMaxPixels)
        size = QSize(std::max(1, int(full.width() * factor)), std::max(1, int(full.height() * factor)));
    return size.boundedTo(full);
}

// The bytes of a picture, whose reads fail once the decode is cancelled so that Qt's readers stop.
class CancellableBuffer : public QBuffer
{
public:
    CancellableBuffer(const QByteArray &bytes, const std::atomic_bool *cancelled)
        : m_cancelled(cancelled)
    {
        setData(bytes);
        open(QIODevice::ReadOnly);
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_cancelled && m_cancelled->load(std::memory_order_relaxed))
            return -1;
        return QBuffer::readData(data, maxSize);
    }

private:
    const std::atomic_bool *m_cancelled;
};

std::optional<QImage> decodeWithQt(const QByteArray &bytes, QSize shownSize, const std::atomic_bool *cancelled, QSize &full)
{
    CancellableBuffer device(bytes, cancelled);
    QImageReader reader(&device);
    const QByteArray format = reader.format();
    full = reader.size();
    std::optional<QSize> target;
    if (full.isValid() && !full.isEmpty()) {
        target = decodedSize(full, shownSize);
        const qint64 result = pixelCount(*target) * 4;
        if (format == "svg" || format == "svgz") {
            if (result > remoteImageMaxDecodeBytes)
                return std::nullopt;
            reader.setScaledSize(*target);
        } else {
            // Read whole at the depth the reader gives, then scaled row by row.
            const QImage::Format kept = reader.imageFormat();
            const int depth = kept == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(kept).bitsPerPixel();
            const qint64 whole = pixelCount(full) * std::max(depth, 8) / 8;
            if (pixelCount(full) > remoteImageMaxPixels || whole + (*target != full ? result : 0) > remoteImageMaxDecodeBytes)
                return std::nullopt;
        }
    }
    // A reader that knows no size beforehand is held by Qt's allocation limit.
    QImage image = reader.read();
    if (image.isNull() || (cancelled && *cancelled))
        return std::nullopt;
    if (!target)
        target = decodedSize(image.size(), shownSize);
    if (image.size() != *target)
        image = ImageRowScaler::scaled(image, *target);
    if (image.isNull())
        return std::nullopt;
    return image;
}

// Qt's readers allocate within this process-wide limit: the largest picture they read whole.
// decodeImage checks each picture against it before any reader runs. Set once, on the thread
// that makes the application object, never from a decode.
void setReaderAllocationLimit()
{
    QImageReader::setAllocationLimit(int(remoteImageMaxPixels * 4 / (1024 * 1024)));
}
Q_COREAPP_STARTUP_FUNCTION(setReaderAllocationLimit)

APIError cancelled()
{
    return APIError::transport(QCoreApplication::translate("QNetworkReplyHttpImpl", "Operation canceled"));
}

} // namespace

std::optional<RemoteImage> decodeImage(const QByteArray &bytes, QSize shownSize, const std::atomic_bool *cancelled)
{
    QBuffer probe;
    probe.setData(bytes);
    probe.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&probe);
    std::optional<QImage> image;
    QSize full;
    const auto decode = [&](auto &decoder, auto read) -> std::optional<QImage> {
        if (!decoder.isValid())
            return std::nullopt;
        full = decoder.size();
        const QSize target = decodedSize(full, shownSize);
        if (decoder.heldBytes(target) > remoteImageMaxDecodeBytes)
            return std::nullopt;
        QImage decoded = read(target);
        if (decoded.isNull() || (cancelled && *cancelled))
            return std::nullopt;
        return decoded;
    };
    if (format == "png") {
        PngDecoder decoder(bytes, cancelled);
        image = decode(decoder, [&](QSize target) { return decoder.read(target, remoteImageMaxDecodeWork, cancelled); });
    } else if (format == "jpeg") {
        JpegDecoder decoder(bytes, cancelled);
        image = decode(decoder, [&](QSize target) {
            return decoder.read(target, remoteImageMaxDecodeBytes, remoteImageMaxDecodeWork, cancelled);
        });
    } else {
        image = decodeWithQt(bytes, shownSize, cancelled, full);
    }
    if (!image)
        return std::nullopt;
    // Measured in pixels whatever resolution the file declares.
    const QSizeF size = full.isValid() && !full.isEmpty() ? QSizeF(full) : QSizeF(image->size());
    return RemoteImage{std::move(*image), size};
}

QCoro::Task<RemoteImage> loadRemoteImage(QUrl url, QObject *owner, QSize shownSize, qint64 maxBytes)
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

    // A decode nobody waits for any more stops: the owner's end cancels it.
    const auto stop = std::make_shared<std::atomic_bool>(false);
    QMetaObject::Connection ending;
    if (owner)
        ending = QObject::connect(owner, &QObject::destroyed, [stop] { *stop = true; });
    std::optional<RemoteImage> image = co_await QtConcurrent::run([bytes, shownSize, stop] {
        return decodeImage(bytes, shownSize, stop.get());
    });
    QObject::disconnect(ending);
    if (ownerGone())
        throw cancelled();
    if (!image)
        throw APIError::transport(QStringLiteral("No se pudo decodificar la imagen."));
    co_return std::move(*image);
}
