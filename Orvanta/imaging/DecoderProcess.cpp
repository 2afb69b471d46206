#include "imaging/DecoderProcess.h"

#include "imaging/DecoderProtocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

extern char **environ;

using namespace decoderprotocol;

namespace {

constexpr int watchMs = 10;

// What a process may hold resident beyond its start, its reservations and a result on its way:
// its slack, the pages of libraries it touches, and under AddressSanitizer its shadow and quarantine.
constexpr qint64 residentSlack = decoderSlackBytes * (sanitized() ? 4 : 2);
constexpr qint64 megabyte = 1024 * 1024;

struct Usage
{
    qint64 resident = 0;
    qint64 peakResident = 0;
    double cpuSeconds = 0;
};

// Read from /proc; zeros once the process is gone.
Usage usageOf(pid_t pid)
{
    Usage usage;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            const auto kilobytes = [&line] { return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024; };
            if (line.startsWith("VmRSS:"))
                usage.resident = kilobytes();
            else if (line.startsWith("VmHWM:"))
                usage.peakResident = kilobytes();
        }
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // After the command's closing parenthesis: state is the first field, utime the 12th, stime the 13th.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        static const double ticks = double(sysconf(_SC_CLK_TCK));
        if (fields.size() > 12)
            usage.cpuSeconds = double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / ticks;
    }
    return usage;
}

struct Child
{
    pid_t pid = -1;
    int socket = -1;
    qint64 dataBase = 0;
    qint64 residentBase = 0;

    ~Child()
    {
        if (socket >= 0)
            ::close(socket);
    }
};

struct Pool
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<Child>> idle;
    int running = 0;
    DecoderProcessStats stats;
    std::map<pid_t, qint64> peaks;
};

// Never destroyed: a decode the program's exit waits for still ends its process through it.
Pool &pool()
{
    static Pool *const shared = new Pool;
    return *shared;
}

void recordPeak(pid_t pid, qint64 peak)
{
    Pool &shared = pool();
    const std::lock_guard lock(shared.mutex);
    qint64 &known = shared.peaks[pid];
    known = std::max(known, peak);
    qint64 sum = 0;
    for (const auto &[_, each] : shared.peaks)
        sum += each;
    shared.stats.mostResidentBytes = std::max(shared.stats.mostResidentBytes, sum);
}

int reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Ends a process for good: killed when `kill`, else it has ended or ends on the socket's close.
void end(std::unique_ptr<Child> child, bool kill)
{
    recordPeak(child->pid, usageOf(child->pid).peakResident);
    if (kill)
        ::kill(child->pid, SIGKILL);
    ::close(std::exchange(child->socket, -1));
    const int status = reap(child->pid);
    Pool &shared = pool();
    {
        const std::lock_guard lock(shared.mutex);
        shared.peaks.erase(child->pid);
        --shared.running;
        // A process that ended on its own before it was killed keeps its own end.
        if (kill && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            ++shared.stats.killed;
        else if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0))
            ++shared.stats.died;
    }
    shared.changed.notify_all();
}

std::vector<char *> childEnvironment(std::vector<QByteArray> &kept)
{
    std::vector<char *> environment;
    QByteArray asan = "ASAN_OPTIONS=";
    for (char **each = environ; *each; ++each) {
        if (std::strncmp(*each, "ASAN_OPTIONS=", 13) == 0)
            asan = QByteArray(*each) + ':';
        else
            environment.push_back(*each);
    }
    if (sanitized()) {
        // The sanitizer's shadow memory is data too: its own caps stand in for the data limit. The
        // leak check cannot read the process's maps once the filter is in.
        asan += "detect_leaks=0:allocator_may_return_null=1:quarantine_size_mb=16:max_allocation_size_mb="
                + QByteArray::number((remoteImageMaxDecodeBytes + decoderSlackBytes) / megabyte);
    }
    if (asan.size() > 13) {
        kept.push_back(asan);
        environment.push_back(kept.back().data());
    }
    environment.push_back(nullptr);
    return environment;
}

bool isCancelled(const std::atomic_bool *cancelled)
{
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

std::unique_ptr<Child> start(const std::atomic_bool *cancelled)
{
    const QByteArray path = QFile::encodeName(decoderExecutable());
    if (path.isEmpty()) {
        static std::once_flag told;
        std::call_once(told, [] { qWarning("orvanta-decoder is missing beside the app: pictures cannot be shown"); });
        return nullptr;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;
    auto child = std::make_unique<Child>();
    child->socket = pair[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
    std::vector<QByteArray> kept;
    std::vector<char *> environment = childEnvironment(kept);
    char *arguments[] = {const_cast<char *>(path.constData()), nullptr};
    const int failed = posix_spawn(&child->pid, path.constData(), &actions, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (failed != 0)
        return nullptr;
    {
        const std::lock_guard lock(pool().mutex);
        ++pool().stats.started;
    }
    // Counted as running by the caller. Ready once it loaded its decoders and limited itself.
    for (;;) {
        if (isCancelled(cancelled))
            break;
        pollfd watched{child->socket, POLLIN, 0};
        if (::poll(&watched, 1, watchMs) <= 0)
            continue;
        Message ready;
        int fd;
        if (receive(child->socket, ready, fd) && ready.kind == Kind::ready) {
            child->dataBase = ready.bytes;
            child->residentBase = ready.value;
            return child;
        }
        if (fd >= 0)
            ::close(fd);
        break;
    }
    ::kill(child->pid, SIGKILL);
    reap(child->pid);
    return nullptr;
}

bool hasEnded(const Child &child)
{
    pollfd watched{child.socket, POLLIN, 0};
    return ::poll(&watched, 1, 0) != 0; // an idle process says nothing: anything there is its end
}

std::unique_ptr<Child> acquire(const std::atomic_bool *cancelled)
{
    Pool &shared = pool();
    std::unique_lock lock(shared.mutex);
    for (;;) {
        if (isCancelled(cancelled))
            return nullptr;
        if (!shared.idle.empty()) {
            std::unique_ptr<Child> child = std::move(shared.idle.back());
            shared.idle.pop_back();
            lock.unlock();
            if (!hasEnded(*child))
                return child;
            end(std::move(child), true);
            lock.lock();
            continue;
        }
        if (shared.running < decoderProcessCount) {
            ++shared.running;
            lock.unlock();
            std::unique_ptr<Child> child = start(cancelled);
            if (!child) {
                lock.lock();
                --shared.running;
                shared.changed.notify_all();
            }
            return child;
        }
        shared.changed.wait_for(lock, std::chrono::milliseconds(20));
    }
}

void giveBack(std::unique_ptr<Child> child)
{
    const Usage usage = usageOf(child->pid);
    recordPeak(child->pid, usage.peakResident);
    if (usage.cpuSeconds > decoderLifetimeCpuSeconds / 2.0) {
        end(std::move(child), true);
        return;
    }
    Pool &shared = pool();
    {
        const std::lock_guard lock(shared.mutex);
        shared.idle.push_back(std::move(child));
    }
    shared.changed.notify_all();
}

// One request to a process and what it says until it answered, under watch: its reservations held
// in the app's budget (its data limit following them), ended when cancelled, past its CPU or its
// resident allowance, or gone.
class Exchange
{
public:
    Exchange(Child &child, const std::atomic_bool *cancelled)
        : m_child(child)
        , m_cancelled(cancelled)
        , m_cpuAtStart(usageOf(child.pid).cpuSeconds)
    {
    }

    ~Exchange()
    {
        m_reservations.clear();
        setDataLimit();
    }

    // The next message; false when the process must end (it did already when `ended`).
    bool next(Message &message, int &fd)
    {
        for (;;) {
            if (isCancelled(m_cancelled))
                return false;
            pollfd watched{m_child.socket, POLLIN, 0};
            const int ready = ::poll(&watched, 1, watchMs);
            // Its CPU and memory looked at every fifth tick it keeps still, and now and then however
            // much it says; the cancel flag at every tick.
            if ((ready <= 0 && ++m_quietTicks % 5 == 0) || (ready > 0 && ++m_messages % 16 == 0)) {
                const Usage usage = usageOf(m_child.pid);
                recordPeak(m_child.pid, usage.peakResident);
                if (usage.cpuSeconds - m_cpuAtStart > decoderCpuSecondsPerDecode
                    || usage.resident > m_child.residentBase + held() + m_inTransit + residentSlack)
                    return false;
            }
            if (ready > 0) {
                if (receive(m_child.socket, message, fd))
                    return true;
                ended = true;
                return false;
            }
        }
    }

    // Handles a reservation message; false when `message` is none.
    bool reservation(const Message &message)
    {
        if (message.kind == Kind::reserve) {
            auto held = std::make_unique<DecodeReservation>(message.bytes, m_cancelled);
            Message answer = messageOf(Kind::granted);
            answer.value = held->isHeld() ? 1 : 0;
            if (held->isHeld())
                m_reservations[message.reservation] = std::move(held);
            setDataLimit();
            if (!send(m_child.socket, answer))
                ended = true;
            return true;
        }
        if (message.kind == Kind::shrink) {
            const auto found = m_reservations.find(message.reservation);
            if (found != m_reservations.end())
                found->second->shrink(message.bytes);
            setDataLimit();
            return true;
        }
        return false;
    }

    void setInTransit(qint64 bytes) { m_inTransit = bytes; }

    bool ended = false;

private:
    qint64 held() const
    {
        qint64 sum = 0;
        for (const auto &[_, each] : m_reservations)
            sum += each->bytes();
        return sum;
    }

    void setDataLimit()
    {
        if (sanitized())
            return;
        rlimit limit{};
        if (::prlimit(m_child.pid, RLIMIT_DATA, nullptr, &limit) != 0)
            return;
        limit.rlim_cur = std::min(limit.rlim_max, rlim_t(m_child.dataBase + held() + decoderSlackBytes));
        ::prlimit(m_child.pid, RLIMIT_DATA, &limit, nullptr);
    }

    Child &m_child;
    const std::atomic_bool *m_cancelled;
    double m_cpuAtStart;
    qint64 m_inTransit = 0;
    int m_messages = 0;
    int m_quietTicks = 0;
    std::map<int, std::unique_ptr<DecodeReservation>> m_reservations;
};

int sealedMemfd(const char *name, qint64 size, unsigned seals, const QByteArray &contents = {})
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

bool isKnownFormat(int format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 || format == QImage::Format_ARGB32_Premultiplied
           || format == QImage::Format_Grayscale8;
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

// The result the process announced: its pixels written into a memfd the app makes, then mapped
// here and wrapped without a copy. None, and the process ends, when it said something else.
std::optional<RemoteImage> receiveResult(Exchange &exchange, Child &child, const Message &size, const DecodeBounds &bounds,
                                         const std::atomic_bool *cancelled, bool &reusable)
{
    const qint64 minimumLine = qint64(size.width) * (size.format == QImage::Format_Grayscale8 ? 1 : 4);
    const qint64 length = qint64(size.bytesPerLine) * size.height;
    reusable = false;
    if (!isKnownFormat(size.format) || size.width <= 0 || size.height <= 0 || size.bytesPerLine % 4 != 0
        || size.bytesPerLine < minimumLine || qint64(size.width) * size.height > bounds.pixels
        || length > bounds.pixels * 4 + size.bytesPerLine)
        return std::nullopt;
    // The result is held in the budget until the caller has it.
    DecodeReservation room(length, cancelled);
    const int fd = room.isHeld() ? sealedMemfd("orvanta-picture", length, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) : -1;
    Message buffer = messageOf(Kind::resultBuffer);
    buffer.value = fd >= 0 ? 1 : 0;
    const bool sent = send(child.socket, buffer, fd);
    if (fd < 0) {
        reusable = sent;
        return std::nullopt;
    }
    exchange.setInTransit(length * 2);
    void *pixels = sent ? ::mmap(nullptr, size_t(length), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (pixels == MAP_FAILED)
        return std::nullopt;
    auto *mapping = new Mapping{pixels, size_t(length)};
    Message done;
    int extra;
    if (!exchange.next(done, extra) || done.kind != Kind::result || done.value != 1 || !std::isfinite(done.fullWidth)
        || !std::isfinite(done.fullHeight) || done.fullWidth <= 0 || done.fullHeight <= 0) {
        if (extra >= 0)
            ::close(extra);
        unmap(mapping);
        return std::nullopt;
    }
    if (extra >= 0)
        ::close(extra);
    reusable = true;
    QImage image(static_cast<uchar *>(pixels), size.width, size.height, size.bytesPerLine, QImage::Format(size.format),
                 unmap, mapping);
    return RemoteImage{std::move(image), QSizeF(done.fullWidth, done.fullHeight)};
}

} // namespace

QString decoderExecutable()
{
    const QString beside = QCoreApplication::instance()
                               ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("orvanta-decoder"))
                               : QString();
    if (!beside.isEmpty() && QFileInfo(beside).isExecutable())
        return beside;
#ifdef ORVANTA_DECODER_BUILD_PATH
    if (QFileInfo(QStringLiteral(ORVANTA_DECODER_BUILD_PATH)).isExecutable())
        return QStringLiteral(ORVANTA_DECODER_BUILD_PATH);
#endif
    return {};
}

std::optional<RemoteImage> decodeInDecoderProcess(const QByteArray &bytes, QSize shownSize, const DecodeBounds &bounds,
                                                  const std::atomic_bool *cancelled, ImageFit fit)
{
    if (bytes.isEmpty())
        return std::nullopt;
    const int input = sealedMemfd("orvanta-download", bytes.size(), F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL,
                                  bytes);
    if (input < 0)
        return std::nullopt;
    std::unique_ptr<Child> child = acquire(cancelled);
    if (!child) {
        ::close(input);
        return std::nullopt;
    }
    Message request = messageOf(Kind::decode);
    request.bytes = bytes.size();
    request.shownWidth = shownSize.width();
    request.shownHeight = shownSize.height();
    request.fit = int(fit);
    request.bounds = bounds;
    const bool sent = send(child->socket, request, input);
    ::close(input);
    std::optional<RemoteImage> result;
    bool reusable = false;
    {
        Exchange exchange(*child, cancelled);
        Message message;
        int fd = -1;
        while (sent && exchange.next(message, fd)) {
            if (fd >= 0)
                ::close(fd);
            if (exchange.reservation(message) && !exchange.ended)
                continue;
            if (message.kind == Kind::resultSize)
                result = receiveResult(exchange, *child, message, bounds, cancelled, reusable);
            else
                reusable = message.kind == Kind::result && message.value == 0;
            break;
        }
        reusable = reusable && !exchange.ended && !isCancelled(cancelled);
    }
    if (reusable)
        giveBack(std::move(child));
    else
        end(std::move(child), true);
    if (isCancelled(cancelled))
        return std::nullopt;
    return result;
}

DecoderProcessStats decoderProcessStats()
{
    const std::lock_guard lock(pool().mutex);
    return pool().stats;
}

void resetDecoderProcessStats()
{
    const std::lock_guard lock(pool().mutex);
    pool().stats = {};
    pool().peaks.clear();
}

void endIdleDecoderProcesses()
{
    std::vector<std::unique_ptr<Child>> idle;
    {
        const std::lock_guard lock(pool().mutex);
        idle.swap(pool().idle);
    }
    for (std::unique_ptr<Child> &child : idle)
        end(std::move(child), false);
}

#ifdef ORVANTA_DECODER_TEST_REQUESTS
std::optional<DecoderTestAnswer> askDecoderProcess(TestRequest request, qint64 argument, const std::atomic_bool *cancelled)
{
    std::unique_ptr<Child> child = acquire(cancelled);
    if (!child)
        return std::nullopt;
    Message ask = messageOf(Kind::testRequest);
    ask.value = qint64(request);
    ask.bytes = argument;
    std::optional<DecoderTestAnswer> answer;
    {
        Exchange exchange(*child, cancelled);
        Message message;
        int fd = -1;
        if (send(child->socket, ask) && exchange.next(message, fd) && message.kind == Kind::testAnswer)
            answer = DecoderTestAnswer{message.value, message.bytes};
        if (fd >= 0)
            ::close(fd);
    }
    if (answer)
        giveBack(std::move(child));
    else
        end(std::move(child), true);
    return answer;
}
#endif
