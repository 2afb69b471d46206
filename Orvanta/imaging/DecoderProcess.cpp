#include "imaging/DecoderProcess.h"

#include "imaging/DecoderOutput.h"
#include "imaging/DecoderProtocol.h"
#include "imaging/DecoderWatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace decoderprotocol;

namespace {

using Clock = std::chrono::steady_clock;

constexpr qint64 megabyte = 1024 * 1024;

struct Child
{
    pid_t pid = -1;
    int socket = -1;
    DecoderOutput output; // its standard output and error
    ControlPage *control = nullptr;
    qint64 residentBase = 0;
    qint64 addressBase = 0;
    Clock::time_point startedAt;
    DecoderWatch watch;
    int served = 0; // pictures it answered
    // While it waits for work: since when, and when it was looked at.
    Clock::time_point idleSince;
    Clock::time_point lookedAt;

    ~Child()
    {
        if (socket >= 0)
            ::close(socket);
        if (control)
            ::munmap(control, controlPageBytes);
    }
};

struct Pool
{
    std::mutex mutex;
    std::condition_variable changed; // a process became idle, ended or failed to start
    std::condition_variable wanted;  // the keeper has starts to make
    std::vector<std::unique_ptr<Child>> idle;
    int running = 0;  // processes alive or being started
    int starting = 0; // starts asked for and not yet ready or failed
    int startsWanted = 0;
    int startFailures = 0;
    int waitingForProcess = 0;
    // How a process is started, set once before the first: its program and its environment.
    std::string executable;
    std::vector<std::string> environment;
    DecoderProcessStats stats;
    std::map<pid_t, qint64> proportional;
};

// Never destroyed: a decode the program's exit waits for still ends its process through it, and the
// keeper thread runs until the process ends.
Pool &pool()
{
    static Pool *const shared = new Pool;
    return *shared;
}

// With the pool's mutex held.
void recordUsageLocked(Pool &shared, pid_t pid, const DecoderUsage &usage)
{
    shared.stats.mostCpuSeconds = std::max(shared.stats.mostCpuSeconds, usage.cpuSeconds);
    if (usage.proportional > 0)
        shared.proportional[pid] = usage.proportional;
    qint64 sum = 0;
    for (const auto &[_, each] : shared.proportional)
        sum += each;
    shared.stats.mostResidentBytes = std::max(shared.stats.mostResidentBytes, sum);
}

void recordUsage(pid_t pid, const DecoderUsage &usage)
{
    Pool &shared = pool();
    const std::lock_guard lock(shared.mutex);
    recordUsageLocked(shared, pid, usage);
}

int reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Whether `pid` ended within `bound`, its status in `status`.
bool endsWithin(pid_t pid, std::chrono::milliseconds bound, int &status)
{
    const Clock::time_point until = Clock::now() + bound;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR))
            return true;
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Ends a process for good: killed when `kill`, else asked to by the socket's close and killed when
// it has not ended shortly after. Nothing it could have started outlives it: it may start no process.
// `retired`: it is ended for its life only.
void end(std::unique_ptr<Child> child, bool kill, bool retired = false)
{
    recordUsage(child->pid, readDecoderUsage(child->pid, true));
    if (kill)
        ::kill(child->pid, SIGKILL);
    ::close(std::exchange(child->socket, -1));
    int status = 0;
    if (!kill && !endsWithin(child->pid, std::chrono::milliseconds(200), status)) {
        kill = true;
        ::kill(child->pid, SIGKILL);
    }
    if (kill)
        status = reap(child->pid);
    child->output.relay(true);
    Pool &shared = pool();
    {
        const std::lock_guard lock(shared.mutex);
        shared.proportional.erase(child->pid);
        --shared.running;
        if (retired)
            ++shared.stats.retired;
        // A process that ended on its own before it was killed keeps its own end.
        if (kill && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            ++shared.stats.killed;
        else if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0))
            ++shared.stats.died;
    }
    shared.changed.notify_all();
}

// A decoder's environment: nothing of the session's (no bus, display or authority), only what the
// sanitizers and Qt's libraries need to be found.
std::vector<std::string> childEnvironment()
{
    std::vector<std::string> environment;
    for (const char *name : {"LD_LIBRARY_PATH", "QT_PLUGIN_PATH", "UBSAN_OPTIONS"}) {
        if (const char *value = std::getenv(name))
            environment.push_back(std::string(name) + '=' + value);
    }
    std::string asan = "ASAN_OPTIONS=";
    if (const char *value = std::getenv("ASAN_OPTIONS"))
        asan += std::string(value) + ':';
    if (sanitized()) {
        // The sanitizer's shadow memory is data too: its own caps stand in for the address-space
        // limit. The leak check cannot read the process's maps once the filter is in.
        asan += "detect_leaks=0:allocator_may_return_null=1:quarantine_size_mb=16:max_allocation_size_mb="
                + std::to_string((remoteImageMaxDecodeBytes + decoderSlackBytes) / megabyte);
    }
    if (asan.size() > 13)
        environment.push_back(asan);
    return environment;
}

bool isCancelled(const std::atomic_bool *cancelled)
{
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

// Spawns a decoder with its channel, its control page, /dev/null for input and a pipe for output:
// no other descriptor of the app's. Runs on the keeper thread, whose life the process's death
// signal is tied to.
std::unique_ptr<Child> spawn()
{
    const Pool &shared = pool();
    auto child = std::make_unique<Child>();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;
    child->socket = pair[0];
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(pair[1]);
        return nullptr;
    }
    ::fcntl(output[0], F_SETFL, O_NONBLOCK);
    const int control = ::memfd_create("orvanta-decoder-control", MFD_CLOEXEC);
    void *page = control >= 0 && ::ftruncate(control, controlPageBytes) == 0
                     ? ::mmap(nullptr, controlPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, control, 0)
                     : MAP_FAILED;
    if (page != MAP_FAILED)
        child->control = new (page) ControlPage{false};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pair[1], decoderSocketFd);
    posix_spawn_file_actions_adddup2(&actions, control, decoderControlFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, decoderControlFd + 1);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    std::vector<char *> environment;
    for (const std::string &each : shared.environment)
        environment.push_back(const_cast<char *>(each.c_str()));
    environment.push_back(nullptr);
    std::string app = std::to_string(::getpid());
    char *arguments[] = {const_cast<char *>(shared.executable.c_str()), app.data(), nullptr};
    const int failed = page == MAP_FAILED ? EINVAL
                                          : posix_spawn(&child->pid, shared.executable.c_str(), &actions, nullptr,
                                                        arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    ::close(output[1]);
    if (control >= 0)
        ::close(control);
    if (failed != 0) {
        ::close(output[0]);
        child->pid = -1;
        return nullptr;
    }
    child->output.open(output[0], child->pid);
    child->startedAt = Clock::now();
    const std::lock_guard lock(pool().mutex);
    ++pool().stats.started;
    return child;
}

// The one thread that starts decoders, waits for them to be ready, and watches those waiting for
// work: ended when they spend CPU, grow or say anything.
class Keeper
{
public:
    void run()
    {
        Pool &shared = pool();
        for (;;) {
            int starts = 0;
            {
                std::unique_lock lock(shared.mutex);
                const auto asked = [&] { return shared.startsWanted > 0; };
                // With no process to watch it sleeps until it is asked for one.
                if (!m_starting.empty())
                    shared.wanted.wait_for(lock, std::chrono::milliseconds(decoderPollMs), asked);
                else if (!shared.idle.empty())
                    shared.wanted.wait_for(lock, std::chrono::milliseconds(decoderUsageEveryMs), asked);
                else
                    shared.wanted.wait(lock, [&] { return asked() || !shared.idle.empty(); });
                starts = std::exchange(shared.startsWanted, 0);
            }
            for (int each = 0; each < starts; ++each) {
                if (std::unique_ptr<Child> child = spawn())
                    m_starting.push_back(std::move(child));
                else
                    failedStart(nullptr);
            }
            watchStarting();
            watchIdle();
        }
    }

private:
    // `child`: the process that did not become ready (end() counts it out of the running ones).
    void failedStart(std::unique_ptr<Child> child)
    {
        Pool &shared = pool();
        const bool spawned = bool(child);
        if (spawned)
            end(std::move(child), true);
        {
            const std::lock_guard lock(shared.mutex);
            shared.running -= spawned ? 0 : 1;
            ++shared.startFailures;
            --shared.starting;
        }
        shared.changed.notify_all();
    }

    void watchStarting()
    {
        for (auto at = m_starting.begin(); at != m_starting.end();) {
            Child &child = **at;
            child.output.relay();
            Message ready;
            int fd;
            const bool said = receiveNow(child.socket, ready, fd);
            if (fd >= 0)
                ::close(fd);
            // Sizes a process can have: under AddressSanitizer its address space holds terabytes of shadow.
            constexpr qint64 petabyte = qint64(1) << 50;
            const DecoderUsage usage = said ? readDecoderUsage(child.pid) : DecoderUsage();
            if (said && ready.kind == Kind::ready && ready.bytes >= 0 && ready.bytes < petabyte && ready.value >= 0
                && ready.value < petabyte && usage.readable) {
                child.residentBase = ready.value;
                child.addressBase = ready.bytes;
                child.watch.started(usage);
                limitLife(child);
                becomeIdle(std::move(*at), usage, true);
                at = m_starting.erase(at);
                continue;
            }
            const bool waiting = !said && (errno == EAGAIN || errno == EWOULDBLOCK);
            if (waiting && Clock::now() - child.startedAt < std::chrono::duration<double>(decoderStartSeconds)) {
                ++at;
                continue;
            }
            failedStart(std::move(*at));
            at = m_starting.erase(at);
        }
    }

    void watchIdle()
    {
        Pool &shared = pool();
        const Clock::time_point now = Clock::now();
        std::vector<std::unique_ptr<Child>> offenders;
        std::vector<std::unique_ptr<Child>> resting;
        {
            const std::lock_guard lock(shared.mutex);
            for (auto at = shared.idle.begin(); at != shared.idle.end();) {
                Child &child = **at;
                if (now - child.lookedAt < std::chrono::milliseconds(decoderUsageEveryMs)) {
                    ++at;
                    continue;
                }
                child.lookedAt = now;
                child.output.relay();
                // One not wanted for a while is let go: the keeper then sleeps.
                if (now - child.idleSince > std::chrono::duration<double>(decoderIdleLifetimeSeconds)) {
                    resting.push_back(std::move(*at));
                    at = shared.idle.erase(at);
                    continue;
                }
                pollfd watched{child.socket, POLLIN, 0};
                // An idle process has nothing to say, nothing to do, nothing to grow and nothing new to hold.
                bool offends = ::poll(&watched, 1, 0) != 0;
                const DecoderUsage usage = readDecoderUsage(child.pid, true);
                recordUsageLocked(shared, child.pid, usage);
                offends = offends || !child.watch.idle(usage);
                if (offends) {
                    offenders.push_back(std::move(*at));
                    at = shared.idle.erase(at);
                } else {
                    ++at;
                }
            }
        }
        for (std::unique_ptr<Child> &child : offenders)
            end(std::move(child), true);
        for (std::unique_ptr<Child> &child : resting)
            end(std::move(child), false);
    }

    // The system holds it to its life's CPU, and to descriptors for its start and one decode.
    static void limitLife(const Child &child)
    {
        const DecoderLifeBounds bounds = decoderLifeBounds();
        const auto seconds = rlim_t(std::ceil(bounds.retiredPastCpuSeconds + bounds.cpuSecondsPerDecode));
        const rlimit cpu{seconds, seconds};
        ::prlimit(child.pid, RLIMIT_CPU, &cpu, nullptr);
        const auto files = rlim_t(child.watch.highestStartDescriptor() + 1 + decoderDescriptorsDuringDecode);
        const rlimit descriptors{files, files};
        ::prlimit(child.pid, RLIMIT_NOFILE, &descriptors, nullptr);
    }

    std::vector<std::unique_ptr<Child>> m_starting;

public:
    // `started`: it is a new process, now ready.
    static void becomeIdle(std::unique_ptr<Child> child, const DecoderUsage &usage, bool started = false)
    {
        child->watch.becameIdle(usage);
        child->lookedAt = child->idleSince = Clock::now();
        Pool &shared = pool();
        {
            const std::lock_guard lock(shared.mutex);
            shared.idle.push_back(std::move(child));
            if (started)
                --shared.starting;
        }
        shared.changed.notify_all();
        shared.wanted.notify_one();
    }
};

// False when there is no decoder to start.
bool startKeeper()
{
    static const bool started = [] {
        Pool &shared = pool();
        shared.executable = QFile::encodeName(decoderExecutable()).toStdString();
        if (shared.executable.empty()) {
            qWarning("orvanta-decoder is missing beside the app: pictures cannot be shown");
            return false;
        }
        shared.environment = childEnvironment();
        std::thread([] { Keeper().run(); }).detach();
        return true;
    }();
    return started;
}

// `child` when it may serve another picture; else it is ended: retired past its life, killed when
// it holds anything it did not start with or cannot be read.
std::unique_ptr<Child> fitForAnotherPicture(std::unique_ptr<Child> child, DecoderUsage &usage)
{
    usage = readDecoderUsage(child->pid, true);
    recordUsage(child->pid, usage);
    bool retired = false;
    if (child->watch.fitForAnotherPicture(usage, child->served, decoderLifeBounds(), retired))
        return child;
    end(std::move(child), !retired, retired);
    return nullptr;
}

// A process ready for a request: one waiting for work, else one the keeper starts. A decode
// cancelled before it had one costs no process: one being started waits for the next decode.
std::unique_ptr<Child> acquire(const std::atomic_bool *cancelled)
{
    if (!startKeeper())
        return nullptr;
    Pool &shared = pool();
    std::unique_lock lock(shared.mutex);
    const int failuresBefore = shared.startFailures;
    ++shared.waitingForProcess;
    const auto leave = qScopeGuard([&] { --shared.waitingForProcess; });
    for (;;) {
        if (isCancelled(cancelled))
            return nullptr;
        if (!shared.idle.empty()) {
            std::unique_ptr<Child> child = std::move(shared.idle.back());
            shared.idle.pop_back();
            lock.unlock();
            pollfd watched{child->socket, POLLIN, 0};
            // An idle process says nothing: anything there is its end.
            if (::poll(&watched, 1, 0) != 0)
                end(std::move(child), true);
            else if (DecoderUsage usage; std::unique_ptr<Child> fit = fitForAnotherPicture(std::move(child), usage))
                return fit;
            lock.lock();
            continue;
        }
        if (shared.startFailures != failuresBefore)
            return nullptr;
        if (shared.running < decoderProcessCount && shared.starting < shared.waitingForProcess) {
            ++shared.running;
            ++shared.starting;
            ++shared.startsWanted;
            shared.wanted.notify_one();
        }
        shared.changed.wait_for(lock, std::chrono::milliseconds(20));
    }
}

void giveBack(std::unique_ptr<Child> child)
{
    ++child->served;
    DecoderUsage usage;
    if (std::unique_ptr<Child> fit = fitForAnotherPicture(std::move(child), usage))
        Keeper::becomeIdle(std::move(fit), usage);
}

// One request to a process and what it says until it answered, under watch: its reservations held
// in the app's budget (its address-space limit following them); asked to stop when cancelled and
// ended when it does not within decoderStopGraceMs; ended past its CPU, its waiting time or its
// resident allowance, when it says anything out of turn, stops reading, or holds room while it
// announces its result. Every wait of the app's for it (its word, room in the budget) keeps it
// watched.
class Exchange
{
public:
    Exchange(Child &child, qint64 request, qint64 inputBytes, const std::atomic_bool *cancelled)
        : m_child(child)
        , m_request(request)
        , m_inputBytes(inputBytes)
        , m_cancelled(cancelled)
        , m_bounds(decoderLifeBounds())
        , m_cpuAtStart(readDecoderUsage(child.pid).cpuSeconds)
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
            pollfd watched{m_child.socket, POLLIN, 0};
            const int ready = ::poll(&watched, 1, decoderPollMs);
            if (!withinBounds())
                return false;
            if (ready <= 0 || !watched.revents)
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

    // Its output passed on, and every decoderUsageEveryMs its CPU and memory read: false once it is
    // past its decode's CPU or its resident allowance, or cannot be read.
    bool withinBounds()
    {
        m_child.output.relay();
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
    // nothing, stays within its bounds, and the wait ends with the decode's cancel.
    bool keepWaiting()
    {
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
        m_child = acquire(cancelled);
        if (m_child) {
            m_exchange.emplace(*m_child, ++lastRequest, payload.size(), cancelled);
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

DecoderProcessStats decoderProcessStats()
{
    const std::lock_guard lock(pool().mutex);
    return pool().stats;
}

void resetDecoderProcessStats()
{
    const std::lock_guard lock(pool().mutex);
    pool().stats = {};
    pool().proportional.clear();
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
