#include "imaging/RemoteImageLoader.h"

#include "core/APIError.h"
#include "core/NetworkAccess.h"
#include "imaging/DecoderProcess.h"
#include "imaging/ImageRowScaler.h"
#include "imaging/JpegDecoder.h"
#include "imaging/PngDecoder.h"
#include "imaging/QtReaderPlan.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QSvgRenderer>
#include <QThreadPool>
#include <QXmlStreamReader>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtConcurrent/QtConcurrentRun>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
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
// smaller, and within `maxPixels`.
QSize decodedSize(QSize full, QSize shown, qint64 maxPixels)
{
    double factor = 1;
    if (shown.isValid() && !shown.isEmpty())
        factor = std::min(1.0, std::max(double(shown.width()) / full.width(), double(shown.height()) / full.height()));
    const double pixels = double(full.width()) * full.height() * factor * factor;
    if (pixels > double(maxPixels))
        factor *= std::sqrt(double(maxPixels) / pixels);
    if (factor >= 1)
        return full;
    // Rounded up so the picture still covers what it fills; floored again if that crosses the limit.
    const auto up = [factor](int side) { return std::max(1, int(std::ceil(side * factor - 1e-6))); };
    QSize size(up(full.width()), up(full.height()));
    if (pixelCount(size) > maxPixels)
        size = QSize(std::max(1, int(full.width() * factor)), std::max(1, int(full.height() * factor)));
    // A side held at one pixel leaves the whole limit to the other.
    if (pixelCount(size) > maxPixels) {
        if (size.height() == 1)
            size.setWidth(int(maxPixels));
        else
            size.setHeight(int(maxPixels));
    }
    return size.boundedTo(full);
}

// The largest size no larger than `target`, of its shape, whose decode holds at most `limit`
// (`held` grows with the size); none when not even the smallest fits.
template <typename Held>
std::optional<QSize> fittingSize(QSize target, qint64 limit, const Held &held)
{
    if (held(target) <= limit)
        return target;
    const int longest = std::max(target.width(), target.height());
    const auto scaled = [&](int side) {
        const double factor = double(side) / longest;
        return QSize(std::max(1, int(target.width() * factor)), std::max(1, int(target.height() * factor)));
    };
    if (held(scaled(1)) > limit)
        return std::nullopt;
    int fits = 1;
    int over = longest;
    while (over - fits > 1) {
        const int middle = fits + (over - fits) / 2;
        (held(scaled(middle)) <= limit ? fits : over) = middle;
    }
    return scaled(fits);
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

struct Budget
{
    std::mutex mutex;
    std::condition_variable room;
    DecodeBounds bounds;
    qint64 reserved = 0;
    qint64 mostReserved = 0;
    int waiting = 0;
    DecodeReservationBroker *broker = nullptr;
};

Budget &budget()
{
    static Budget shared;
    return shared;
}

bool isCancelled(const std::atomic_bool *cancelled)
{
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

// What Qt's SVG parser and painter take beside the file, measured on Qt 6.4.2 (peak resident
// memory while QSvgRenderer loads and renders documents made of one shape repeated): a comment
// keeps 2 bytes per byte, path data about 4; an element with a few attributes 400 to 620 bytes
// (a million <rect>s with a size 390 MB, 51 MB of <rect>s with five attributes 604 MB); text
// 36 to 42 bytes per character once laid out (32 MB of text 1.17 GB), a <tspan> 1.7 KB. A text
// element also costs about 100 µs to lay out, a shape about 8 µs, so text counts ten times
// against the element cap. The caps in DecodeBounds hold the parse to about 100 MB at most.
constexpr qint64 svgBytesPerByte = 4;
constexpr qint64 svgBytesPerElement = 2048;
constexpr qint64 svgBytesPerTextCharacter = 48;
constexpr qint64 svgTextElementWeight = 10;
constexpr qint64 svgChunkBytes = 64 * 1024;

bool isGzip(const QByteArray &bytes)
{
    return bytes.size() >= 2 && uchar(bytes.at(0)) == 0x1f && uchar(bytes.at(1)) == 0x8b;
}

// An svgz inflated a chunk at a time: none past `maxBytes`, on a damaged stream or once cancelled.
std::optional<QByteArray> inflated(const QByteArray &bytes, qint64 maxBytes, const std::atomic_bool *cancelled)
{
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    const auto end = qScopeGuard([&stream] { inflateEnd(&stream); });
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    QByteArray out;
    for (;;) {
        if (isCancelled(cancelled))
            return std::nullopt;
        const qsizetype at = out.size();
        const qint64 room = std::min(svgChunkBytes, maxBytes + 1 - at);
        if (room <= 0)
            return std::nullopt;
        out.resize(at + qsizetype(room));
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + at);
        stream.avail_out = uInt(room);
        const int status = inflate(&stream, Z_NO_FLUSH);
        out.resize(out.size() - qsizetype(stream.avail_out));
        if (status == Z_STREAM_END)
            return out.size() <= maxBytes ? std::optional(out) : std::nullopt;
        if (status != Z_OK && status != Z_BUF_ERROR)
            return std::nullopt;
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            return std::nullopt; // cut short
    }
}

// What Qt's parser will keep of an SVG document, read with a streaming reader that keeps nothing:
// none when it is not well-formed, has more elements than `maxElements`, or is cancelled.
std::optional<qint64> svgParseBytes(const QByteArray &svg, qint64 maxElements, const std::atomic_bool *cancelled)
{
    QXmlStreamReader reader(svg);
    qint64 elements = 0;
    qint64 textCharacters = 0;
    int textDepth = 0;
    for (qint64 tokens = 0; !reader.atEnd(); ++tokens) {
        if (tokens % 1024 == 0 && isCancelled(cancelled))
            return std::nullopt;
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            const bool text = textDepth > 0 || reader.name() == QLatin1StringView("text")
                              || reader.name() == QLatin1StringView("textArea");
            textDepth += text ? 1 : 0;
            elements += text ? svgTextElementWeight : 1;
            if (elements > maxElements)
                return std::nullopt;
            break;
        }
        case QXmlStreamReader::EndElement:
            textDepth = std::max(0, textDepth - 1);
            break;
        case QXmlStreamReader::Characters:
            if (textDepth > 0)
                textCharacters += reader.text().size();
            break;
        default:
            break;
        }
    }
    if (reader.hasError())
        return std::nullopt;
    return svg.size() * svgBytesPerByte + elements * svgBytesPerElement + textCharacters * svgBytesPerTextCharacter;
}

// An SVG, or an svgz inflated here, given to Qt's parser only within the caps, then drawn at the
// size it is decoded at. The parse and the result are held under one reservation.
std::optional<QImage> decodeSvg(const QByteArray &bytes, QSize shownSize, const DecodeBounds &bounds,
                                const std::atomic_bool *cancelled, QSize &full)
{
    std::optional<QByteArray> svg;
    if (isGzip(bytes))
        svg = inflated(bytes, bounds.svgBytes, cancelled);
    else if (bytes.size() <= bounds.svgBytes)
        svg = bytes;
    if (!svg)
        return std::nullopt;
    const std::optional<qint64> parse = svgParseBytes(*svg, bounds.svgElements, cancelled);
    const qint64 limit = std::min(bounds.heldBytes, bounds.budget);
    if (!parse || *parse + 4 > limit)
        return std::nullopt;
    // The size is known once parsed: room for the largest result it may have first, the rest
    // given back once the size is known.
    DecodeReservation room(std::min(limit, *parse + bounds.pixels * 4), cancelled);
    if (!room.isHeld())
        return std::nullopt;
    QSvgRenderer renderer(*svg);
    svg.reset();
    full = renderer.defaultSize();
    if (!renderer.isValid() || full.isEmpty() || isCancelled(cancelled))
        return std::nullopt;
    const std::optional<QSize> target = fittingSize(decodedSize(full, shownSize, bounds.pixels), limit,
                                                    [&](QSize size) { return *parse + pixelCount(size) * 4; });
    if (!target)
        return std::nullopt;
    room.shrink(*parse + pixelCount(*target) * 4);
    QImage image(*target, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(*target)));
    painter.end();
    if (isCancelled(cancelled))
        return std::nullopt;
    return image;
}

std::optional<QImage> decodeWithQt(const QByteArray &bytes, QSize shownSize, const DecodeBounds &bounds,
                                   const std::atomic_bool *cancelled, QSize &full)
{
    // Only the formats pictures come in besides PNG and JPEG, and only with what their readers hold
    // known from the header before a reader is asked anything. Other readers (MNG, TIFF, ...) may
    // know no size before they read, or keep copies of their own beside it.
    const std::optional<QtReaderPlan> plan = qtReaderPlan(bytes);
    if (!plan || pixelCount(plan->size) > bounds.pixels)
        return std::nullopt;
    full = plan->size;
    // Read whole, then scaled row by row.
    const auto held = [&](QSize size) { return plan->heldBytes + (size != full ? pixelCount(size) * 4 : 0); };
    const std::optional<QSize> target =
        fittingSize(decodedSize(full, shownSize, bounds.pixels), std::min(bounds.heldBytes, bounds.budget), held);
    if (!target)
        return std::nullopt;
    DecodeReservation room(held(*target), cancelled);
    if (!room.isHeld())
        return std::nullopt;
    CancellableBuffer device(bytes, cancelled);
    QImageReader reader(&device, plan->format);
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    if (image.isNull() || isCancelled(cancelled) || image.size() != full)
        return std::nullopt;
    if (image.size() != *target)
        image = ImageRowScaler::scaled(image, *target);
    if (image.isNull())
        return std::nullopt;
    return image;
}

// A PNG or a JPEG read row by row: at the size that covers what it is shown in, or the largest
// that fits what a decode may hold, under its reservation.
template <typename Decoder, typename Read>
std::optional<QImage> decodeRows(Decoder &decoder, QSize shownSize, const DecodeBounds &bounds,
                                 const std::atomic_bool *cancelled, QSize &full, const Read &read)
{
    if (!decoder.isValid())
        return std::nullopt;
    full = decoder.size();
    const std::optional<QSize> target =
        fittingSize(decodedSize(full, shownSize, bounds.pixels), std::min(bounds.heldBytes, bounds.budget),
                    [&](QSize size) { return decoder.heldBytes(size); });
    if (!target)
        return std::nullopt;
    DecodeReservation room(decoder.heldBytes(*target), cancelled);
    if (!room.isHeld())
        return std::nullopt;
    QImage decoded = read(*target);
    if (decoded.isNull() || isCancelled(cancelled))
        return std::nullopt;
    return decoded;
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

DecodeBounds decodeBounds()
{
    const std::lock_guard lock(budget().mutex);
    return budget().bounds;
}

ScopedDecodeBounds::ScopedDecodeBounds(const DecodeBounds &bounds)
    : m_previous(decodeBounds())
{
    const std::lock_guard lock(budget().mutex);
    budget().bounds = bounds;
    budget().mostReserved = budget().reserved;
}

ScopedDecodeBounds::~ScopedDecodeBounds()
{
    const std::lock_guard lock(budget().mutex);
    budget().bounds = m_previous;
    budget().mostReserved = budget().reserved;
}

DecodeReservation::DecodeReservation(qint64 bytes, const std::atomic_bool *cancelled)
{
    bytes = std::max<qint64>(0, bytes);
    Budget &shared = budget();
    std::unique_lock lock(shared.mutex);
    if (bytes > shared.bounds.budget)
        return;
    if (shared.broker) {
        lock.unlock();
        m_brokered = shared.broker->reserve(bytes);
        if (m_brokered >= 0)
            m_bytes = bytes;
        return;
    }
    ++shared.waiting;
    // The cancel flag is set without a word to the budget: looked at again now and then.
    while (shared.reserved + bytes > shared.bounds.budget && !isCancelled(cancelled))
        shared.room.wait_for(lock, std::chrono::milliseconds(20));
    --shared.waiting;
    if (isCancelled(cancelled))
        return;
    shared.reserved += bytes;
    shared.mostReserved = std::max(shared.mostReserved, shared.reserved);
    m_bytes = bytes;
}

DecodeReservation::~DecodeReservation()
{
    shrink(0);
}

void DecodeReservation::shrink(qint64 bytes)
{
    if (m_bytes < 0 || bytes >= m_bytes)
        return;
    Budget &shared = budget();
    if (m_brokered >= 0) {
        m_bytes = std::max<qint64>(0, bytes);
        shared.broker->shrink(m_brokered, m_bytes);
        return;
    }
    {
        const std::lock_guard lock(shared.mutex);
        shared.reserved -= m_bytes - std::max<qint64>(0, bytes);
        m_bytes = std::max<qint64>(0, bytes);
    }
    shared.room.notify_all();
}

void setDecodeReservationBroker(DecodeReservationBroker *broker)
{
    const std::lock_guard lock(budget().mutex);
    budget().broker = broker;
}

qint64 DecodeReservation::reserved()
{
    const std::lock_guard lock(budget().mutex);
    return budget().reserved;
}

qint64 DecodeReservation::mostReserved()
{
    const std::lock_guard lock(budget().mutex);
    return budget().mostReserved;
}

int DecodeReservation::waiting()
{
    const std::lock_guard lock(budget().mutex);
    return budget().waiting;
}

QThreadPool *imageDecodePool()
{
    static QThreadPool pool;
    return &pool;
}

std::optional<RemoteImage> decodeImage(const QByteArray &bytes, QSize shownSize, const std::atomic_bool *cancelled)
{
    return decodeInDecoderProcess(bytes, shownSize, decodeBounds(), cancelled);
}

std::optional<RemoteImage> decodeImageInProcess(const QByteArray &bytes, QSize shownSize, const std::atomic_bool *cancelled)
{
    const DecodeBounds bounds = decodeBounds();
    QBuffer probe;
    probe.setData(bytes);
    probe.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&probe);
    std::optional<QImage> image;
    QSize full;
    if (format == "png") {
        PngDecoder decoder(bytes, cancelled);
        // Its work is known from the header: refused before it waits for room.
        if (!decoder.isValid() || decoder.work() <= bounds.work)
            image = decodeRows(decoder, shownSize, bounds, cancelled, full,
                               [&](QSize target) { return decoder.read(target, bounds.work, cancelled); });
    } else if (format == "jpeg") {
        JpegDecoder decoder(bytes, cancelled);
        image = decodeRows(decoder, shownSize, bounds, cancelled, full, [&](QSize target) {
            return decoder.read(target, bounds.heldBytes, bounds.work, cancelled);
        });
    } else if (format == "svg" || format == "svgz") {
        image = decodeSvg(bytes, shownSize, bounds, cancelled, full);
    } else {
        image = decodeWithQt(bytes, shownSize, bounds, cancelled, full);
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
    std::optional<RemoteImage> image = co_await QtConcurrent::run(imageDecodePool(), [bytes, shownSize, stop] {
        return decodeImage(bytes, shownSize, stop.get());
    });
    QObject::disconnect(ending);
    if (ownerGone())
        throw cancelled();
    if (!image)
        throw APIError::transport(QStringLiteral("No se pudo decodificar la imagen."));
    co_return std::move(*image);
}
