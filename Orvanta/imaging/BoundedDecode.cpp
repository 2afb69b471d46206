#include "imaging/BoundedDecode.h"

#include "imaging/DecoderProcess.h"
#include "imaging/ImageRowScaler.h"
#include "imaging/JpegDecoder.h"
#include "imaging/PictureFormat.h"
#include "imaging/PngDecoder.h"
#include "imaging/QtReaderPlan.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QThreadPool>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace {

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

// What is decoded of a picture of `full` pixels shown at `shown` (see ImageFit): the region of
// the picture, and the size it is decoded at.
struct DecodeShape
{
    QRect region;
    QSize target;
};

DecodeShape decodeShape(QSize full, QSize shown, ImageFit fit, qint64 maxPixels)
{
    if (fit == ImageFit::crop && shown.isValid() && !shown.isEmpty()) {
        const QRect region = ImageRowScaler::centredCrop(full, shown);
        return {region, decodedSize(region.size(), shown, maxPixels)};
    }
    return {QRect(QPoint(0, 0), full), decodedSize(full, shown, maxPixels)};
}

// The largest size no larger than `target`, of its shape, whose decode holds at most `limit`
// (`held` grows with the size); none when not even the smallest fits.
template <typename Held>
std::optional<QSize> fittingSize(QSize target, qint64 limit, const Held &held)
{
    if (held(target) <= limit)
        return target;
    const int longest = std::max(target.width(), target.height());
    const auto scaled = [&](int side) { return shapeAtLongestSide(target, side); };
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

// Never destroyed: a decode the program's exit waits for still gives back its room.
Budget &budget()
{
    static Budget *const shared = new Budget;
    return *shared;
}

bool isCancelled(const std::atomic_bool *cancelled)
{
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

std::optional<QImage> decodeWithQt(const QByteArray &bytes, QSize shownSize, ImageFit fit, const DecodeBounds &bounds,
                                   const std::atomic_bool *cancelled, QSize &full)
{
    // Only with what the reader holds known from the header before it is asked anything.
    const std::optional<QtReaderPlan> plan = qtReaderPlan(bytes);
    if (!plan || pixelCount(plan->size) > bounds.pixels)
        return std::nullopt;
    full = plan->size;
    // Read whole, then scaled (or only converted) row by row into the result.
    const auto held = [&](QSize size) { return plan->heldBytes + pixelCount(size) * 4; };
    const DecodeShape shape = decodeShape(full, shownSize, fit, bounds.pixels);
    const std::optional<QSize> target = fittingSize(shape.target, std::min(bounds.heldBytes, bounds.budget), held);
    if (!target)
        return std::nullopt;
    DecodeReservation room(held(*target), cancelled, *target, QSizeF(full));
    if (!room.isHeld())
        return std::nullopt;
    CancellableBuffer device(bytes, cancelled);
    QImageReader reader(&device, plan->format);
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    if (image.isNull() || isCancelled(cancelled) || image.size() != full)
        return std::nullopt;
    const QRect region = shape.region.size() != full ? ImageRowScaler::centredCrop(full, *target, *target)
                                                     : QRect(QPoint(0, 0), full);
    // Never converted whole: Qt's conversion of a whole picture splits it over threads.
    QImage result = ImageRowScaler::scaled(image, *target, region, room.resultBuffer());
    if (result.isNull())
        return std::nullopt;
    return result;
}

// A PNG or a JPEG read row by row: at the size that covers what it is shown in, or the largest
// that fits what a decode may hold, under its reservation. `held` and `read` take the size and
// whether only the middle is read.
template <typename Decoder, typename Held, typename Read>
std::optional<QImage> decodeRows(Decoder &decoder, QSize shownSize, ImageFit fit, const DecodeBounds &bounds,
                                 const std::atomic_bool *cancelled, QSize &full, const Held &held, const Read &read)
{
    if (!decoder.isValid())
        return std::nullopt;
    full = decoder.size();
    const DecodeShape shape = decodeShape(full, shownSize, fit, bounds.pixels);
    const bool cropped = shape.region.size() != full;
    const std::optional<QSize> target = fittingSize(shape.target, std::min(bounds.heldBytes, bounds.budget),
                                                    [&](QSize size) { return held(size, cropped); });
    if (!target)
        return std::nullopt;
    DecodeReservation room(held(*target, cropped), cancelled, *target, QSizeF(full));
    if (!room.isHeld())
        return std::nullopt;
    QImage decoded = read(*target, cropped, room.resultBuffer());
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


} // namespace

QSize decodedTargetSize(QSize full, QSize shown, ImageFit fit, qint64 maxPixels)
{
    return decodeShape(full, shown, fit, maxPixels).target;
}

QSize shapeAtLongestSide(QSize target, int longest)
{
    const double factor = double(longest) / std::max(target.width(), target.height());
    return QSize(std::max(1, int(target.width() * factor)), std::max(1, int(target.height() * factor)));
}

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

DecodeReservation::DecodeReservation(qint64 bytes, const std::atomic_bool *cancelled, QSize result, QSizeF full)
{
    Budget &shared = budget();
    std::unique_lock lock(shared.mutex);
    if (shared.broker) {
        if (std::max<qint64>(0, bytes) > shared.bounds.budget)
            return;
        lock.unlock();
        m_resultBuffer = shared.broker->reserve(bytes, result, full);
        m_brokered = true;
        m_bytes = std::max<qint64>(0, bytes);
        return;
    }
    lock.unlock();
    waitFor(bytes, [cancelled] { return !isCancelled(cancelled); });
}

DecodeReservation::DecodeReservation(qint64 bytes, const std::function<bool()> &keepWaiting)
{
    waitFor(bytes, keepWaiting);
}

void DecodeReservation::waitFor(qint64 bytes, const std::function<bool()> &keepWaiting)
{
    bytes = std::max<qint64>(0, bytes);
    Budget &shared = budget();
    std::unique_lock lock(shared.mutex);
    if (bytes > shared.bounds.budget)
        return;
    ++shared.waiting;
    const auto leave = qScopeGuard([&] { --shared.waiting; });
    // Whatever ends the wait (a cancel flag, a process watched) says so without a word to the
    // budget: asked again now and then.
    while (shared.reserved + bytes > shared.bounds.budget) {
        lock.unlock();
        const bool waits = keepWaiting();
        lock.lock();
        if (!waits)
            return;
        if (shared.reserved + bytes > shared.bounds.budget)
            shared.room.wait_for(lock, std::chrono::milliseconds(20));
    }
    shared.reserved += bytes;
    shared.mostReserved = std::max(shared.mostReserved, shared.reserved);
    m_bytes = bytes;
}

// A child's room is the app's, given back when the app is done with the child.
DecodeReservation::~DecodeReservation()
{
    if (m_bytes <= 0 || m_brokered)
        return;
    Budget &shared = budget();
    {
        const std::lock_guard lock(shared.mutex);
        shared.reserved -= m_bytes;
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

std::optional<RemoteImage> decodeImage(const QByteArray &bytes, QSize shownSize, const std::atomic_bool *cancelled,
                                       ImageFit fit)
{
    return decodeInDecoderProcess(bytes, shownSize, decodeBounds(), cancelled, fit);
}

std::optional<RemoteImage> decodeImageInProcess(const QByteArray &bytes, QSize shownSize, const std::atomic_bool *cancelled,
                                                ImageFit fit)
{
    const DecodeBounds bounds = decodeBounds();
    std::optional<QImage> image;
    QSize full;
    switch (sniffedFormat(bytes)) {
    case PictureFormat::png: {
        PngDecoder decoder(bytes, cancelled);
        // Its work is known from the header: refused before it waits for room.
        if (!decoder.isValid() || decoder.work() <= bounds.work)
            image = decodeRows(
                decoder, shownSize, fit, bounds, cancelled, full, [&](QSize size, bool) { return decoder.heldBytes(size); },
                [&](QSize target, bool cropped, uchar *into) {
                    return decoder.read(target, bounds.work, cancelled, cropped, into);
                });
        break;
    }
    case PictureFormat::jpeg: {
        JpegDecoder decoder(bytes, cancelled);
        image = decodeRows(
            decoder, shownSize, fit, bounds, cancelled, full,
            [&](QSize size, bool cropped) { return decoder.heldBytes(size, cropped); },
            [&](QSize target, bool cropped, uchar *into) {
                return decoder.read(target, bounds.heldBytes, bounds.work, cancelled, cropped, into);
            });
        break;
    }
    case PictureFormat::gif:
    case PictureFormat::webp:
        image = decodeWithQt(bytes, shownSize, fit, bounds, cancelled, full);
        break;
    case PictureFormat::other:
        break;
    }
    if (!image)
        return std::nullopt;
    // Measured in pixels whatever resolution the file declares.
    const QSizeF size = full.isValid() && !full.isEmpty() ? QSizeF(full) : QSizeF(image->size());
    return RemoteImage{std::move(*image), size};
}

std::optional<QSize> pictureSize(const QByteArray &bytes, const std::atomic_bool *cancelled)
{
    return pictureSizeInDecoderProcess(bytes, cancelled);
}

std::optional<QSize> pictureSizeInProcess(const QByteArray &bytes)
{
    switch (sniffedFormat(bytes)) {
    case PictureFormat::png: {
        const PngDecoder decoder(bytes);
        return decoder.isValid() ? std::optional(decoder.size()) : std::nullopt;
    }
    case PictureFormat::jpeg: {
        const JpegDecoder decoder(bytes);
        return decoder.isValid() ? std::optional(decoder.size()) : std::nullopt;
    }
    case PictureFormat::gif:
    case PictureFormat::webp:
        if (const std::optional<QtReaderPlan> plan = qtReaderPlan(bytes))
            return plan->size;
        return std::nullopt;
    case PictureFormat::other:
        break;
    }
    return std::nullopt;
}
