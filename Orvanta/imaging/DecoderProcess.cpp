#include "imaging/DecoderProcess.h"

#include "decoder/Sizing.h"
#include "imaging/DecoderChildren.h"

#include <QScopeGuard>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

using namespace decoderprotocol;
using namespace decoderchildren;

namespace {

using Clock = std::chrono::steady_clock;

constexpr qint64 pageBytes = 4096;
// A result up to this size is copied out as soon as its child is killed, rather than mapped once the
// child is gone: a tile does not wait for its child's end.
constexpr qint64 copiedResultBytes = 4 * 1024 * 1024;
// Its proportional size, which walks all its pages, is read for the statistic every few looks, not
// at the first: a tile's child has answered before.
constexpr int looksPerProportionalSize = 5;

int memfdOf(const char *name, qint64 size, const QByteArray &contents = {})
{
    const int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    bool ok = ::ftruncate(fd, off_t(size)) == 0;
    for (qsizetype at = 0; ok && at < contents.size();) {
        const ssize_t written = ::pwrite(fd, contents.constData() + at, size_t(contents.size() - at), off_t(at));
        ok = written > 0 || (written < 0 && errno == EINTR);
        at += std::max<ssize_t>(0, written);
    }
    // A picture's bytes can change no more once handed over.
    const unsigned seals = contents.isEmpty() ? F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL
                                              : F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
    if (!ok || ::fcntl(fd, F_ADD_SEALS, seals) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

qint64 roundedToPages(qint64 bytes)
{
    return (bytes + pageBytes - 1) / pageBytes * pageBytes;
}

// One request to a child and what it says until its answer, under watch: ended past its CPU, its
// resident allowance, its blocked time or its output, when cancelled, or when it says anything out
// of turn. The child is killed when the round ends, whatever it said.
class Round
{
public:
    Round(Message request, const QByteArray &payload, const std::atomic_bool *cancelled)
        : m_cancelled(cancelled)
        , m_watch(decoderLifeBounds())
        , m_inputBytes(payload.size())
    {
        static std::atomic<qint64> lastRequest = 0;
        const int input = payload.isEmpty() ? -1 : memfdOf("orvanta-download", payload.size(), payload);
        if (!payload.isEmpty() && input < 0)
            return;
        request.request = m_request = ++lastRequest;
        // A child that died before it was sent its picture costs the picture nothing: once more.
        for (int attempt = 0; attempt < 2 && !m_sent; ++attempt) {
            if (m_child)
                end(std::move(m_child), End::answered);
            m_child = take(cancelled);
            if (!m_child)
                break;
            m_child->allowAddressSpace(roundedToPages(m_inputBytes) + decoderSlackBytes);
            m_sent = sendNow(m_child->socket, request, input);
            // The next picture's child is forked while this one decodes.
            forkAhead();
        }
        if (input >= 0)
            ::close(input);
    }

    ~Round()
    {
        if (m_child)
            end(std::move(m_child), m_answered ? End::answered : End::offended);
    }

    Round(const Round &) = delete;
    Round &operator=(const Round &) = delete;

    // The child's next message, which must be one of `kinds`; false when there is none and the
    // child must end. A descriptor along with one ends it too.
    bool next(Message &message, std::initializer_list<Kind> kinds)
    {
        if (!m_sent)
            return false;
        m_watch.beginWaitingForWord(m_child->schedulerTimes());
        for (;;) {
            if (isCancelled(m_cancelled))
                return false;
            // A closed output is -1, which poll passes over.
            pollfd watched[2] = {{m_child->socket, POLLIN, 0}, {m_child->output.fd(), POLLIN, 0}};
            const int ready = ::poll(watched, 2, decoderPollMs);
            if (ready > 0 && watched[1].revents) {
                m_child->output.relay();
                if (m_child->output.overflowed())
                    return false;
            }
            if (ready > 0 && watched[0].revents) {
                int fd = -1;
                const bool said = receiveNow(m_child->socket, message, fd);
                if (fd >= 0) {
                    ::close(fd);
                    return false;
                }
                if (said)
                    return message.request == m_request && std::find(kinds.begin(), kinds.end(), message.kind) != kinds.end();
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    return false;
            }
            if (Clock::now() - m_lookedAt >= std::chrono::milliseconds(decoderUsageEveryMs)) {
                m_lookedAt = Clock::now();
                const DecoderUsage usage = m_child->usage(++m_looks % looksPerProportionalSize == 0);
                recordUsage(m_child->pid, usage);
                // Its input is held mapped, and by descriptor until it closes it.
                const qint64 allowance =
                    m_child->residentBase + 2 * m_inputBytes + (m_room ? m_room->bytes() : 0) + decoderResidentSlackBytes;
                if (!m_watch.waitingForWord(usage, allowance))
                    return false;
            }
        }
    }

    // Holds `bytes` of the budget for the child, which waits meanwhile: it says nothing, spends no
    // CPU and grows not, and the wait ends with the decode's cancel. Then raises its limit to them.
    bool hold(qint64 bytes)
    {
        bool quiet = true;
        const Clock::time_point asked = Clock::now();
        m_room = std::make_unique<DecodeReservation>(bytes, [&] {
            recordRoomWait(std::chrono::duration<double>(Clock::now() - asked).count());
            m_child->output.relay();
            quiet = !readable(m_child->socket, 0) && !m_child->output.overflowed()
                    && m_watch.waitingForRoom(m_child->usage()) && !isCancelled(m_cancelled);
            return quiet;
        });
        if (!quiet || !m_room->isHeld())
            return false;
        m_child->allowAddressSpace(roundedToPages(m_inputBytes) + roundedToPages(bytes) + decoderSlackBytes);
        return true;
    }

    bool send(const Message &message, int fd = -1)
    {
        Message sent = message;
        sent.request = m_request;
        return sendNow(m_child->socket, sent, fd);
    }

    // It answered as it should: it is ended all the same, but not for cause.
    void setAnswered() { m_answered = true; }
    // Kills the child now; it is gone once waitUntilChildGone returns.
    void killChild() { kill(*m_child); }
    void waitUntilChildGone() { waitUntilGone(*m_child); }
    bool cancelled() const { return isCancelled(m_cancelled); }
    qint64 childPid() const { return m_child ? m_child->pid : 0; }

private:
    const std::atomic_bool *m_cancelled;
    DecoderWatch m_watch;
    qint64 m_inputBytes;
    std::unique_ptr<Child> m_child;
    std::unique_ptr<DecodeReservation> m_room;
    qint64 m_request = 0;
    bool m_sent = false;
    bool m_answered = false;
    Clock::time_point m_lookedAt = Clock::now();
    int m_looks = 0;
};

bool isPictureSide(double side)
{
    return std::isfinite(side) && side >= 1 && side <= decodedPictureMaxSide && side == std::floor(side);
}

struct Mapping
{
    void *address;
    size_t length;
};

void unmap(void *info)
{
    const auto *mapping = static_cast<Mapping *>(info);
    ::munmap(mapping->address, mapping->length);
    delete mapping;
}

// What a decode asked for: a picture to cover `shown` (none: the whole picture) as `fit` says,
// within `bounds`.
struct Asked
{
    QSize shown;
    ImageFit fit = ImageFit::whole;
    DecodeBounds bounds;
};

// The picture the child announced with its `allowance`: held in the budget, its buffer handed over,
// its pixels read once the child is gone, wrapped without a copy. None when it asked for more than
// a decode may hold, for a result that is not what the request makes of its picture, or said or did
// anything else.
std::optional<RemoteImage> receivePicture(Round &round, const Message &allowance, const Asked &asked)
{
    if (!isPictureSide(allowance.fullWidth) || !isPictureSide(allowance.fullHeight))
        return std::nullopt;
    const QSize full(int(allowance.fullWidth), int(allowance.fullHeight));
    const QSize size(allowance.width, allowance.height);
    if (!decoder::answerFits(plainSize(size), plainSize(full), plainSize(asked.shown), plainFit(asked.fit),
                             asked.bounds.pixels))
        return std::nullopt;
    const qint64 length = qint64(size.width()) * size.height() * 4;
    if (allowance.bytes < length || allowance.bytes > std::min(asked.bounds.heldBytes, asked.bounds.budget))
        return std::nullopt;
    if (!round.hold(allowance.bytes))
        return std::nullopt;
    const int fd = memfdOf("orvanta-picture", length);
    Message grant = messageOf(Kind::grant);
    grant.width = size.width();
    grant.height = size.height();
    Message done;
    const bool answered = fd >= 0 && round.send(grant, fd) && round.next(done, {Kind::result});
    const bool written = answered && done.value == 1 && (done.alpha == 0 || done.alpha == 1);
    if (answered && (done.value == 0 || written))
        round.setAnswered();
    const auto closing = qScopeGuard([fd] {
        if (fd >= 0)
            ::close(fd);
    });
    if (!written)
        return std::nullopt;
    const QImage::Format format = done.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    round.killChild();
    // A copy made now is the app's alone, whatever the child still writes meanwhile.
    if (length <= copiedResultBytes) {
        QImage image(size, format);
        if (image.isNull() || ::pread(fd, image.bits(), size_t(length), 0) != ssize_t(length))
            return std::nullopt;
        return RemoteImage{std::move(image), QSizeF(full)};
    }
    // Nothing but this process holds the pixels once the child is gone.
    round.waitUntilChildGone();
    void *pixels = ::mmap(nullptr, size_t(length), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (pixels == MAP_FAILED)
        return std::nullopt;
    auto *mapping = new Mapping{pixels, size_t(length)};
    QImage image(static_cast<uchar *>(pixels), size.width(), size.height(), qsizetype(size.width()) * 4, format,
                 unmap, mapping);
    return RemoteImage{std::move(image), QSizeF(full)};
}

} // namespace

std::optional<RemoteImage> decodeInDecoderProcess(const QByteArray &bytes, QSize shownSize, const DecodeBounds &bounds,
                                                  const std::atomic_bool *cancelled, ImageFit fit)
{
    if (bytes.isEmpty())
        return std::nullopt;
    Message request = messageOf(Kind::decode);
    request.bytes = bytes.size();
    request.shownWidth = shownSize.width();
    request.shownHeight = shownSize.height();
    request.fit = int(plainFit(fit));
    request.bounds = bounds;
    Round round(request, bytes, cancelled);
    std::optional<RemoteImage> result;
    Message message;
    if (round.next(message, {Kind::allowance, Kind::result})) {
        if (message.kind == Kind::allowance)
            result = receivePicture(round, message, Asked{shownSize, fit, bounds});
        else if (message.value == 0)
            round.setAnswered();
    }
    if (round.cancelled())
        return std::nullopt;
    return result;
}

std::optional<QSize> pictureSizeInDecoderProcess(const QByteArray &bytes, const std::atomic_bool *cancelled)
{
    if (bytes.isEmpty())
        return std::nullopt;
    Message request = messageOf(Kind::measure);
    request.bytes = bytes.size();
    Round round(request, bytes, cancelled);
    Message message;
    if (!round.next(message, {Kind::measured}))
        return std::nullopt;
    round.setAnswered();
    if (message.value != 1 || round.cancelled())
        return std::nullopt;
    if (!isPictureSide(message.width) || !isPictureSide(message.height))
        return std::nullopt;
    return QSize(message.width, message.height);
}

#ifdef ORVANTA_DECODER_TEST_REQUESTS
std::optional<DecoderTestAnswer> askDecoderProcess(TestRequest request, qint64 argument, const std::atomic_bool *cancelled,
                                                   const QByteArray &payload, QSize shown, ImageFit fit)
{
    Message ask = messageOf(Kind::testRequest);
    ask.value = qint64(request);
    ask.bytes = argument;
    ask.payloadBytes = qint32(payload.size());
    Round round(ask, payload, cancelled);
    const qint64 pid = round.childPid();
    Message message;
    if (!round.next(message, {Kind::allowance, Kind::testAnswer}))
        return std::nullopt;
    if (message.kind == Kind::allowance) {
        const std::optional<RemoteImage> picture = receivePicture(round, message, Asked{shown, fit, decodeBounds()});
        return picture ? std::optional(DecoderTestAnswer{1, pid}) : std::nullopt;
    }
    round.setAnswered();
    return DecoderTestAnswer{message.value, message.bytes};
}
#endif
