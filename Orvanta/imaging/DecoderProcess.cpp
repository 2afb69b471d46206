#include "imaging/DecoderProcess.h"

#include "imaging/DecoderPool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <memory>
#include <optional>

using namespace decoderprotocol;
using namespace decoderpool;

namespace {

// One request to a process and what it says until it answered, under watch: its reservations held
// in the app's budget (its address-space limit following them); asked to stop when cancelled and
// ended when it does not within decoderStopGraceMs; ended past its CPU, its waiting time or its
// resident allowance, when it says anything out of turn, stops reading, or holds room while it
// announces its result. Every wait of the app's for it (its word, room in the budget) keeps it
// watched.
class Exchange
{
public:
    Exchange(Child &child, qint64 request, qint64 inputBytes, double cpuAtStart, const std::atomic_bool *cancelled)
        : m_child(child)
        , m_request(request)
        , m_inputBytes(inputBytes)
        , m_cancelled(cancelled)
        , m_bounds(decoderLifeBounds())
        , m_cpuAtStart(cpuAtStart)
    {
        m_child.control->stop.store(false);
        setLimit();
    }

    ~Exchange()
    {
        m_reservations.clear();
        m_inTransit = 0;
        m_inputBytes = 0;
        setLimit();
    }

    // Sends the request (with `fd` riding along) without waiting.
    bool send(Message message, int fd = -1)
    {
        message.request = m_request;
        if (sendNow(m_child.socket, message, fd))
            return true;
        ended = errno != EAGAIN && errno != EWOULDBLOCK;
        return false;
    }

    // The next message of this request other than a reservation's; false when the process must end
    // (it did already when `ended`). A descriptor along with it lands in `fd`, which the caller closes.
    bool next(Message &message, int &fd)
    {
        fd = -1;
        const auto wallBound = std::chrono::duration<double>(m_bounds.wallSecondsPerDecode);
        Clock::time_point waitingSince = Clock::now();
        for (;;) {
            if (!stopsWhenCancelled() || Clock::now() - waitingSince > wallBound)
                return false;
            // A closed output is -1, which poll passes over.
            pollfd watched[2] = {{m_child.socket, POLLIN, 0}, {m_child.output.fd(), POLLIN, 0}};
            const int ready = ::poll(watched, 2, decoderPollMs);
            if (ready > 0 && watched[1].revents)
                m_child.output.relay();
            if (!withinBounds())
                return false;
            if (ready <= 0 || !watched[0].revents)
                continue;
            if (!receiveNow(m_child.socket, message, fd)) {
                ended = errno != EAGAIN && errno != EWOULDBLOCK;
                if (ended)
                    return false;
                continue;
            }
            if (message.request != m_request)
                return false;
            if (message.kind != Kind::reserve && message.kind != Kind::shrink)
                return true;
            if (fd >= 0)
                return false;
            const Clock::time_point before = Clock::now();
            if (!reservation(message))
                return false;
            // Its wait for the budget is the app's, not the decoder's.
            waitingSince = Clock::now() - (before - waitingSince);
        }
    }

    // Room in the budget for a result of `bytes` on its way: none when the decode still holds room
    // of its own (the process must then end), or the wait for it was cancelled or ended.
    std::unique_ptr<DecodeReservation> resultRoom(qint64 bytes)
    {
        if (held() > 0) {
            ended = true;
            return nullptr;
        }
        auto room = std::make_unique<DecodeReservation>(bytes, [this] { return keepWaiting(); });
        return room->isHeld() ? std::move(room) : nullptr;
    }

    void setInTransit(qint64 bytes)
    {
        m_inTransit = bytes;
        setLimit();
    }

    bool ended = false;

private:
    // False once the decode was cancelled and did not stop within decoderStopGraceMs.
    bool stopsWhenCancelled()
    {
        if (!isCancelled(m_cancelled))
            return true;
        const Clock::time_point now = Clock::now();
        if (!m_stopAsked) {
            m_stopAsked = now;
            m_child.control->stop.store(true);
        }
        return now - *m_stopAsked <= std::chrono::milliseconds(decoderStopGraceMs);
    }

    // Every decoderUsageEveryMs its CPU and memory read: false once it is past its decode's CPU or
    // its resident allowance, or cannot be read.
    bool withinBounds()
    {
        if (Clock::now() - m_lookedAt < std::chrono::milliseconds(decoderUsageEveryMs))
            return true;
        m_lookedAt = Clock::now();
        const DecoderUsage usage = readDecoderUsage(m_child.pid, true);
        recordUsage(m_child.pid, usage);
        // What a decode made within its reservation may outlive it until it is handed back; its
        // input is held mapped, and by descriptor until it closes it.
        const qint64 allowance =
            m_child.residentBase + 2 * m_inputBytes + m_mostHeld + m_inTransit + decoderResidentSlackBytes;
        ended = !m_child.watch.decoding(usage, m_cpuAtStart, allowance, m_bounds);
        return !ended;
    }

    // While the app waits for room on its behalf, the process waits for the answer: it says
    // nothing, stays within its bounds, and the wait ends with the decode's cancel. Its output is
    // passed on meanwhile.
    bool keepWaiting()
    {
        m_child.output.relay();
        pollfd channel{m_child.socket, POLLIN, 0};
        if (::poll(&channel, 1, 0) != 0)
            ended = true;
        return !ended && withinBounds() && !isCancelled(m_cancelled);
    }

    bool reservation(const Message &message)
    {
        if (message.kind == Kind::reserve) {
            if (++m_asked > decoderReservationsPerDecode || m_reservations.count(message.reservation) || message.bytes < 0)
                return false;
            // A decode that holds room is not waited for: it could be waiting on itself.
            auto held = this->held() > 0
                            ? std::make_unique<DecodeReservation>(message.bytes, [] { return false; })
                            : std::make_unique<DecodeReservation>(message.bytes, [this] { return keepWaiting(); });
            if (ended)
                return false;
            Message answer = messageOf(Kind::granted);
            answer.value = held->isHeld() ? 1 : 0;
            if (held->isHeld())
                m_reservations[message.reservation] = std::move(held);
            m_mostHeld = std::max(m_mostHeld, this->held());
            setLimit();
            return send(answer);
        }
        const auto found = m_reservations.find(message.reservation);
        if (found == m_reservations.end())
            return false;
        found->second->shrink(message.bytes);
        setLimit();
        return true;
    }

    qint64 held() const
    {
        qint64 sum = 0;
        for (const auto &[_, each] : m_reservations)
            sum += each->bytes();
        return sum;
    }

    // Everything the process maps counts: its start, its input, what it reserved, a result on its
    // way and its slack.
    void setLimit()
    {
        if (sanitized())
            return;
        rlimit limit{};
        if (::prlimit(m_child.pid, RLIMIT_AS, nullptr, &limit) != 0)
            return;
        limit.rlim_cur = std::min(limit.rlim_max, rlim_t(m_child.addressBase + m_inputBytes + held() + m_inTransit
                                                          + decoderSlackBytes));
        ::prlimit(m_child.pid, RLIMIT_AS, &limit, nullptr);
    }

    Child &m_child;
    qint64 m_request;
    qint64 m_inputBytes;
    const std::atomic_bool *m_cancelled;
    DecoderLifeBounds m_bounds;
    double m_cpuAtStart;
    Clock::time_point m_lookedAt = Clock::now();
    std::optional<Clock::time_point> m_stopAsked;
    qint64 m_inTransit = 0;
    qint64 m_mostHeld = 0;
    int m_asked = 0;
    std::map<int, std::unique_ptr<DecodeReservation>> m_reservations;
};

int memfdOf(const char *name, qint64 size, unsigned seals, const QByteArray &contents = {})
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
    if (!ok || ::fcntl(fd, F_ADD_SEALS, seals) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request's round: a process, the request with its bytes, and the exchange until its answer.
// The process goes back to the pool when the round ended cleanly, else it is killed.
class Round
{
public:
    Round(Message request, const QByteArray &payload, const std::atomic_bool *cancelled)
    {
        static std::atomic<qint64> lastRequest = 0;
        const int input = payload.isEmpty() ? -1
                                            : memfdOf("orvanta-download", payload.size(),
                                                      F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL, payload);
        if (!payload.isEmpty() && input < 0)
            return;
        double cpuSeconds = 0;
        m_child = acquire(cancelled, cpuSeconds);
        if (m_child) {
            m_exchange.emplace(*m_child, ++lastRequest, payload.size(), cpuSeconds, cancelled);
            m_sent = m_exchange->send(request, input);
        }
        if (input >= 0)
            ::close(input);
    }

    ~Round()
    {
        if (!m_child)
            return;
        const bool reusable = m_reusable && m_sent && !m_exchange->ended;
        m_exchange.reset();
        if (reusable)
            giveBack(std::move(m_child));
        else
            end(std::move(m_child), true);
    }

    Round(const Round &) = delete;
    Round &operator=(const Round &) = delete;

    // The answer to the request; false when there is none and the process must end.
    bool answer(Message &message)
    {
        int fd = -1;
        const bool said = m_sent && m_exchange->next(message, fd);
        if (fd >= 0)
            ::close(fd);
        return said;
    }

    Exchange &exchange() { return *m_exchange; }
    // The process answered as it should: it may serve the next request.
    void setReusable() { m_reusable = true; }

private:
    std::unique_ptr<Child> m_child;
    std::optional<Exchange> m_exchange;
    bool m_sent = false;
    bool m_reusable = false;
};

bool isKnownFormat(int format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 || format == QImage::Format_ARGB32_Premultiplied
           || format == QImage::Format_Grayscale8;
}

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

// The result the process announced: its pixels written into a memfd the app makes, sealed against
// writes by the process once written, then mapped here and wrapped without a copy. None when it
// said or did anything else, or announced a picture larger than what was asked can yield (the round
// then ends the process).
std::optional<RemoteImage> receiveResult(Round &round, const Message &size, const Asked &asked)
{
    const qint64 minimumLine = qint64(size.width) * (size.format == QImage::Format_Grayscale8 ? 1 : 4);
    const qint64 length = qint64(size.bytesPerLine) * size.height;
    if (!isKnownFormat(size.format) || size.bytesPerLine % 4 != 0 || size.bytesPerLine < minimumLine
        || size.bytesPerLine > minimumLine + 3
        || !decoderAnswerFits(QSize(size.width, size.height), asked.shown, asked.fit, asked.bounds.pixels))
        return std::nullopt;
    // The result is held in the budget until the caller has it.
    const std::unique_ptr<DecodeReservation> room = round.exchange().resultRoom(length);
    if (round.exchange().ended)
        return std::nullopt;
    const int fd = room ? memfdOf("orvanta-picture", length, F_SEAL_SHRINK | F_SEAL_GROW) : -1;
    Message buffer = messageOf(Kind::resultBuffer);
    buffer.value = fd >= 0 ? 1 : 0;
    // Its limit makes room for the mapping before the process may make it.
    if (fd >= 0)
        round.exchange().setInTransit(length * 2);
    const bool sent = round.exchange().send(buffer, fd);
    if (fd < 0) {
        if (sent)
            round.setReusable();
        return std::nullopt;
    }
    Message done;
    const bool answered = sent && round.answer(done);
    const unsigned wanted = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    const bool sealed = answered && (unsigned(::fcntl(fd, F_GET_SEALS)) & wanted) == wanted;
    void *pixels = sealed && done.kind == Kind::result && done.value == 1 && isPictureSide(done.fullWidth)
                           && isPictureSide(done.fullHeight)
                       ? ::mmap(nullptr, size_t(length), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0)
                       : MAP_FAILED;
    ::close(fd);
    if (pixels == MAP_FAILED)
        return std::nullopt;
    round.setReusable();
    auto *mapping = new Mapping{pixels, size_t(length)};
    QImage image(static_cast<uchar *>(pixels), size.width, size.height, size.bytesPerLine, QImage::Format(size.format),
                 unmap, mapping);
    return RemoteImage{std::move(image), QSizeF(done.fullWidth, done.fullHeight)};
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
    request.fit = int(fit);
    request.bounds = bounds;
    Round round(request, bytes, cancelled);
    std::optional<RemoteImage> result;
    Message message;
    if (round.answer(message)) {
        if (message.kind == Kind::resultSize)
            result = receiveResult(round, message, Asked{shownSize, fit, bounds});
        else if (message.kind == Kind::result && message.value == 0)
            round.setReusable();
    }
    if (isCancelled(cancelled))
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
    if (!round.answer(message) || message.kind != Kind::measured)
        return std::nullopt;
    round.setReusable();
    if (message.value != 1 || isCancelled(cancelled))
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
    ask.reservation = qint32(payload.size());
    Round round(ask, payload, cancelled);
    Message message;
    if (!round.answer(message))
        return std::nullopt;
    if (message.kind == Kind::resultSize) {
        const std::optional<RemoteImage> picture = receiveResult(round, message, Asked{shown, fit, decodeBounds()});
        return picture ? std::optional(DecoderTestAnswer{1, 0}) : std::nullopt;
    }
    if (message.kind != Kind::testAnswer)
        return std::nullopt;
    round.setReusable();
    return DecoderTestAnswer{message.value, message.bytes};
}

#endif
