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

// Whether the reader scales this picture while reading it, holding only the scaled picture. Qt's
// PNG and JPEG readers accept a scaled size for every file, but read some PNGs and progressive
// JPEGs (their coefficients) whole first.
bool scalesWhileReading(const QByteArray &format, const QByteArray &head)
{
    if (format == "svg" || format == "svgz")
        return true;
    if (format == "png") {
        // After the signature and the IHDR length and type: width, height, bit depth, colour
        // type, compression, filter, interlace. Qt reads 8-bit RGB, RGBA and grey with alpha
        // scaled, row by row; grey, palette and 16-bit pictures whole.
        constexpr int depthOffset = 8 + 8 + 4 + 4;
        if (head.size() <= depthOffset + 4)
            return false;
        const int depth = head.at(depthOffset);
        const int colourType = head.at(depthOffset + 1);
        const int interlace = head.at(depthOffset + 4);
        return depth == 8 && (colourType == 2 || colourType == 4 || colourType == 6) && interlace == 0;
    }
    if (format == "jpeg" || format == "jpg") {
        // The first frame header says how the picture is coded: baseline or extended sequential
        // (C0, C1) are read a row of blocks at a time.
        qsizetype at = 2;
        while (at + 4 <= head.size()) {
            if (uchar(head.at(at)) != 0xFF)
                return false;
            const uchar marker = uchar(head.at(at + 1));
            if (marker == 0xFF) {
                ++at;
                continue;
            }
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
                return marker == 0xC0 || marker == 0xC1;
            const int length = (uchar(head.at(at + 2)) << 8) | uchar(head.at(at + 3));
            at += 2 + length;
        }
        return false;
    }
    return false;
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
    return size;
}

APIError cancelled()
{
    return APIError::transport(QCoreApplication::translate("QNetworkReplyHttpImpl", "Operation canceled"));
}

} // namespace

std::optional<RemoteImage> decodeImage(QIODevice &device, QSize shownSize)
{
    const QByteArray head = device.peek(256 * 1024); // room for the metadata before a JPEG frame header
    QImageReader reader(&device);
    reader.setAllocationLimit(remoteImageAllocationLimitMB);
    const QSize full = reader.size();
    std::optional<QSize> target;
    if (full.isValid() && !full.isEmpty()) {
        target = decodedSize(full, shownSize);
        if (*target != full) {
            if (reader.supportsOption(QImageIOHandler::ScaledSize) && scalesWhileReading(reader.format(), head))
                reader.setScaledSize(*target);
            else if (pixelCount(full) > remoteImageMaxPixels)
                return std::nullopt;
        }
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // A reader that knew no size beforehand read the picture whole (within the allocation limit).
    if (!target)
        target = decodedSize(image.size(), shownSize);
    if (image.size() != *target)
        image = image.scaled(*target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Measured in pixels whatever resolution the file declares.
    const QSizeF size = full.isValid() && !full.isEmpty() ? QSizeF(full) : QSizeF(image.size());
    return RemoteImage{std::move(image), size};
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

    std::optional<RemoteImage> image = co_await QtConcurrent::run([bytes, shownSize] {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        return decodeImage(buffer, shownSize);
    });
    if (ownerGone())
        throw cancelled();
    if (!image)
        throw APIError::transport(QStringLiteral("No se pudo decodificar la imagen."));
    co_return std::move(*image);
}
