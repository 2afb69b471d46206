/*
 * Decodes and measures pictures, either by handing them to a decoder process or by running the
 * decoder here, and keeps the memory reserved for decoding in this process under one shared
 * budget. For a decode in this process, InProcessAllowance first takes a DecodeReservation and
 * only then makes the pixel buffer the decoder writes to. A reservation holds its bytes until it
 * is destroyed, which wakes those still waiting for room. One mutex guards the bounds and all the
 * counts.
 */
#include "imaging/BoundedDecode.h"

#include "decoder/Decode.h"
#include "decoder/Sizing.h"
#include "imaging/DecoderProcess.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QScopeGuard>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace {

QSize qtSize(decoder::Size size)
{
    return QSize(size.width, size.height);
}

// A view, not a copy: the byte array must outlive the span and stay unchanged meanwhile.
std::span<const uint8_t> bytesOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())};
}

// The sum in reserved never passes bounds.budget through a new reservation, though narrower bounds
// can be set while more is held. The peak in mostReserved starts afresh whenever a
// ScopedDecodeBounds begins or ends.
struct Budget
{
    std::mutex mutex;
    std::condition_variable room;
    DecodeBounds bounds;
    qint64 reserved = 0;
    qint64 mostReserved = 0;
    int waiting = 0;
};

// Never destroyed: a decode the program's exit waits for still gives back its room.
Budget &budget()
{
    static Budget *const shared = new Budget;
    return *shared;
}

bool isCancelled(const std::atomic_bool *cancelled)
{
    // Relaxed order is enough for a flag that only says whether to stop; a null pointer means
    // there is nothing to cancel.
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

// A decode's room in this process's budget, and its result's buffer: the room a decoder child
// asks the app for, here.
class InProcessAllowance : public decoder::Allowance
{
public:
    explicit InProcessAllowance(const std::atomic_bool *cancelled)
        : m_cancelled(cancelled)
    {
    }

    uint32_t *reserve(int64_t bytes, decoder::Size result, decoder::Size) override
    {
        // The room is claimed before the image is allocated, so the memory is counted before it
        // exists. A null result covers both a refused reservation and a failed allocation.
        m_room = std::make_unique<DecodeReservation>(bytes, m_cancelled);
        if (!m_room->isHeld())
            return nullptr;
        m_image = QImage(qtSize(result), QImage::Format_ARGB32_Premultiplied);
        if (m_image.isNull())
            return nullptr;
        // QImage leaves new pixels uninitialised; zero words are fully transparent.
        m_image.fill(0);
        return reinterpret_cast<uint32_t *>(m_image.bits());
    }

    // An opaque picture's words are RGB32's already.
    QImage take(bool alpha)
    {
        if (!alpha)
            m_image.reinterpretAsFormat(QImage::Format_RGB32);
        return std::move(m_image);
    }

private:
    const std::atomic_bool *m_cancelled;
    std::unique_ptr<DecodeReservation> m_room;
    QImage m_image;
};

// Qt's readers allocate within this process-wide limit: the largest picture they read whole. Set
// once, on the thread that makes the application object.
void setReaderAllocationLimit()
{
    // The limit is in whole mebibytes at four bytes a pixel, with the fraction dropped: 1,000,000
    // pixels would give 3. Qt takes 0 as no limit at all, so the maximum must not fall below
    // 262,144 pixels.
    QImageReader::setAllocationLimit(int(remoteImageMaxPixels * 4 / (1024 * 1024)));
}
Q_COREAPP_STARTUP_FUNCTION(setReaderAllocationLimit)

} // namespace

decoder::Size plainSize(QSize size)
{
    // A QSize with a side of 0 still counts as valid; a negative side gives the decoder's default
    // size.
    return size.isValid() ? decoder::Size{size.width(), size.height()} : decoder::Size{};
}

decoder::Fit plainFit(ImageFit fit)
{
    return fit == ImageFit::crop ? decoder::Fit::crop : decoder::Fit::whole;
}

QSize decodedTargetSize(QSize full, QSize shown, ImageFit fit, qint64 maxPixels)
{
    return qtSize(decoder::decodedTargetSize(plainSize(full), plainSize(shown), plainFit(fit), maxPixels));
}

QSize shapeAtLongestSide(QSize target, int longest)
{
    return qtSize(decoder::shapeAtLongestSide(plainSize(target), longest));
}

DecodeBounds decodeBounds()
{
    const std::lock_guard lock(budget().mutex);
    return budget().bounds;
}

// The old bounds are read before the body takes the lock, because decodeBounds() locks the same
// mutex and it cannot be locked twice. Scopes must end in the reverse order of their start, as
// each puts back what it found.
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
    // More than the whole budget would never fit, however long it waited, so it is refused at
    // once.
    if (bytes > shared.bounds.budget)
        return;
    ++shared.waiting;
    // Declared after the lock, so on return it runs while the mutex is still held.
    const auto leave = qScopeGuard([&] { --shared.waiting; });
    // Whatever ends the wait (a cancel flag, a process watched) says so without a word to the
    // budget: asked again now and then.
    while (shared.reserved + bytes > shared.bounds.budget) {
        // The callback runs unlocked, so a slow one does not hold up other reservations and one
        // that reads the budget does not deadlock.
        lock.unlock();
        const bool waits = keepWaiting();
        lock.lock();
        if (!waits)
            return;
        // Room given back while the lock was off has already sent its signal, so the sum is tested
        // again before sleeping.
        if (shared.reserved + bytes > shared.bounds.budget)
            shared.room.wait_for(lock, std::chrono::milliseconds(20));
    }
    shared.reserved += bytes;
    shared.mostReserved = std::max(shared.mostReserved, shared.reserved);
    m_bytes = bytes;
}

DecodeReservation::~DecodeReservation()
{
    if (m_bytes <= 0)
        return;
    Budget &shared = budget();
    {
        const std::lock_guard lock(shared.mutex);
        shared.reserved -= m_bytes;
    }
    // All are woken because they want different amounts: what came back may be too little for one
    // and enough for another.
    shared.room.notify_all();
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
    // Its destructor waits at exit for decodes still running, and these still need the budget.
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
    // The room is given back when this object goes at the end of the function; the image lives on
    // with the caller and is no longer counted.
    InProcessAllowance allowance(cancelled);
    const std::optional<decoder::Decoded> decoded = decoder::decode(
        bytesOf(bytes), decoder::Request{plainSize(shownSize), plainFit(fit), decodeBounds()}, allowance, cancelled);
    if (!decoded)
        return std::nullopt;
    // Measured in pixels whatever resolution the file declares.
    return RemoteImage{allowance.take(decoded->alpha), QSizeF(qtSize(decoded->full))};
}

std::optional<QSize> pictureSize(const QByteArray &bytes, const std::atomic_bool *cancelled)
{
    return pictureSizeInDecoderProcess(bytes, cancelled);
}

std::optional<QSize> pictureSizeInProcess(const QByteArray &bytes)
{
    // Measuring takes no allowance, so it reserves nothing in the budget.
    if (const std::optional<decoder::Size> size = decoder::measure(bytesOf(bytes)))
        return qtSize(*size);
    return std::nullopt;
}
