#include "imaging/DecoderProcess.h"

#include "imaging/DecoderProtocol.h"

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

constexpr int watchMs = 10;
// How often a process's CPU and memory are read, during a decode and while it waits for work.
constexpr auto usageEvery = std::chrono::milliseconds(50);
// How long a new process may take to say it is ready.
constexpr auto startBound = std::chrono::seconds(30);
// What of a process's output reaches the app's log.
constexpr qint64 outputLoggedBytes = 64 * 1024;

// What a process may hold resident beyond its start, its reservations and a result on its way:
// its slack, the pages of libraries it touches, and under AddressSanitizer its shadow and quarantine.
constexpr qint64 residentSlack = decoderSlackBytes * (sanitized() ? 4 : 2);
constexpr qint64 megabyte = 1024 * 1024;

struct Usage
{
    qint64 resident = 0;
    qint64 proportional = 0;
    double cpuSeconds = 0;
};

// What follows the first "Name:" line of a /proc file's text, as a number of kilobytes, in bytes.
qint64 kilobytesAfter(std::string_view text, std::string_view name)
{
    size_t at = text.substr(0, name.size()) == name ? 0 : text.find("\n" + std::string(name));
    if (at == std::string_view::npos)
        return 0;
    at += name.size() + (at == 0 ? 0 : 1);
    return std::strtoll(std::string(text.substr(at, 32)).c_str(), nullptr, 10) * 1024;
}

// The whole of a small /proc file. Read with the system's calls alone: the keeper thread reads
// these while the program's exit may be taking Qt's state apart.
std::string procFile(pid_t pid, const char *name)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", int(pid), name);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    std::string text;
    if (fd < 0)
        return text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || text.size() > 64 * 1024)
            break;
        text.append(chunk, size_t(got));
    }
    ::close(fd);
    return text;
}

// Read from /proc; zeros once the process is gone. Its proportional size, which walks all its
// pages, only when `proportional`: it is read by the watch, not on every request's way.
Usage usageOf(pid_t pid, bool proportional = false)
{
    Usage usage;
    usage.resident = kilobytesAfter(procFile(pid, "status"), "VmRSS:");
    if (proportional)
        usage.proportional = kilobytesAfter(procFile(pid, "smaps_rollup"), "Pss:");
    const std::string line = procFile(pid, "stat");
    // After the command's closing parenthesis: state is the first field, utime the 12th, stime the 13th.
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return usage;
    const char *at = line.c_str() + close + 1;
    long long ticks = 0;
    for (int field = 1; field <= 13 && *at; ++field) {
        while (*at == ' ')
            ++at;
        if (field >= 12)
            ticks += std::strtoll(at, nullptr, 10);
        while (*at && *at != ' ')
            ++at;
    }
    static const double perSecond = double(sysconf(_SC_CLK_TCK));
    usage.cpuSeconds = double(ticks) / perSecond;
    return usage;
}

struct Child
{
    pid_t pid = -1;
    int socket = -1;
    int output = -1; // the read end of its standard output and error
    ControlPage *control = nullptr;
    qint64 residentBase = 0;
    qint64 addressBase = 0;
    Clock::time_point startedAt;
    // While it waits for work: what it had taken then, and when it was looked at.
    double idleCpu = 0;
    qint64 idleResident = 0;
    Clock::time_point idleSince;
    Clock::time_point lookedAt;
    std::string partialLine;
    qint64 logged = 0;

    ~Child()
    {
        if (socket >= 0)
            ::close(socket);
        if (output >= 0)
            ::close(output);
        if (control)
            ::munmap(control, controlPageBytes);
    }
};

void logLine(pid_t pid, std::string_view line)
{
    const std::string text = "orvanta-decoder[" + std::to_string(pid) + "]: " + std::string(line) + "\n";
    for (size_t at = 0; at < text.size();) {
        const ssize_t written = ::write(STDERR_FILENO, text.data() + at, text.size() - at);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        at += size_t(written);
    }
}

// Passes what a process wrote on to the app's standard error, line by line, up to
// outputLoggedBytes of it; the rest is read and dropped so that it never waits on the pipe.
// Without Qt, as procFile.
void relayOutput(Child &child, bool ended = false)
{
    if (child.output < 0)
        return;
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::read(child.output, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0) {
            // Its output closed: no longer watched, or every poll would wake at once.
            ::close(std::exchange(child.output, -1));
            break;
        }
        if (got < 0)
            break;
        if (child.logged < outputLoggedBytes)
            child.partialLine.append(chunk, size_t(std::min<qint64>(got, outputLoggedBytes - child.logged)));
        child.logged += got;
        size_t end;
        while ((end = child.partialLine.find('\n')) != std::string::npos) {
            logLine(child.pid, std::string_view(child.partialLine).substr(0, end));
            child.partialLine.erase(0, end + 1);
        }
        if (child.partialLine.size() > 4096) {
            logLine(child.pid, child.partialLine);
            child.partialLine.clear();
        }
    }
    if (ended && !child.partialLine.empty()) {
        logLine(child.pid, child.partialLine);
        child.partialLine.clear();
    }
    if (ended && child.logged > outputLoggedBytes)
        logLine(child.pid, std::to_string(child.logged - outputLoggedBytes) + " bytes more of its output not shown");
}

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
    double wallSeconds = decoderWallSecondsPerDecode;
};

// Never destroyed: a decode the program's exit waits for still ends its process through it, and the
// keeper thread runs until the process ends.
Pool &pool()
{
    static Pool *const shared = new Pool;
    return *shared;
}

// With the pool's mutex held.
void recordUsageLocked(Pool &shared, pid_t pid, const Usage &usage)
{
    if (usage.proportional > 0)
        shared.proportional[pid] = usage.proportional;
    qint64 sum = 0;
    for (const auto &[_, each] : shared.proportional)
        sum += each;
    shared.stats.mostResidentBytes = std::max(shared.stats.mostResidentBytes, sum);
}

void recordUsage(pid_t pid, const Usage &usage)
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
void end(std::unique_ptr<Child> child, bool kill)
{
    recordUsage(child->pid, usageOf(child->pid, true));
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
    relayOutput(*child, true);
    Pool &shared = pool();
    {
        const std::lock_guard lock(shared.mutex);
        shared.proportional.erase(child->pid);
        --shared.running;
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
    child->output = output[0];
    ::fcntl(child->output, F_SETFL, O_NONBLOCK);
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
        child->pid = -1;
        return nullptr;
    }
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
                    shared.wanted.wait_for(lock, std::chrono::milliseconds(watchMs), asked);
                else if (!shared.idle.empty())
                    shared.wanted.wait_for(lock, usageEvery, asked);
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
            relayOutput(child);
            Message ready;
            int fd;
            const bool said = receiveNow(child.socket, ready, fd);
            if (fd >= 0)
                ::close(fd);
            // Sizes a process can have: under AddressSanitizer its address space holds terabytes of shadow.
            constexpr qint64 petabyte = qint64(1) << 50;
            if (said && ready.kind == Kind::ready && ready.bytes >= 0 && ready.bytes < petabyte && ready.value >= 0
                && ready.value < petabyte) {
                child.residentBase = ready.value;
                child.addressBase = ready.bytes;
                becomeIdle(std::move(*at), usageOf(child.pid), true);
                at = m_starting.erase(at);
                continue;
            }
            const bool waiting = !said && (errno == EAGAIN || errno == EWOULDBLOCK);
            if (waiting && Clock::now() - child.startedAt < startBound) {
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
                if (now - child.lookedAt < usageEvery) {
                    ++at;
                    continue;
                }
                child.lookedAt = now;
                relayOutput(child);
                // One not wanted for a while is let go: the keeper then sleeps.
                if (now - child.idleSince > std::chrono::duration<double>(decoderIdleLifetimeSeconds)) {
                    resting.push_back(std::move(*at));
                    at = shared.idle.erase(at);
                    continue;
                }
                pollfd watched{child.socket, POLLIN, 0};
                // An idle process has nothing to say, nothing to do and nothing to grow.
                bool offends = ::poll(&watched, 1, 0) != 0;
                const Usage usage = usageOf(child.pid, true);
                recordUsageLocked(shared, child.pid, usage);
                offends = offends || usage.cpuSeconds - child.idleCpu > decoderIdleCpuSeconds
                          || usage.resident > child.idleResident + decoderIdleGrowthBytes;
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

    std::vector<std::unique_ptr<Child>> m_starting;

public:
    // `started`: it is a new process, now ready.
    static void becomeIdle(std::unique_ptr<Child> child, const Usage &usage, bool started = false)
    {
        child->idleCpu = usage.cpuSeconds;
        child->idleResident = usage.resident;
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
            if (::poll(&watched, 1, 0) == 0) { // an idle process says nothing: anything there is its end
                lock.lock();
                return child;
            }
            end(std::move(child), true);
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
    const Usage usage = usageOf(child->pid, true);
    recordUsage(child->pid, usage);
    if (usage.cpuSeconds > decoderLifetimeCpuSeconds / 2.0) {
        end(std::move(child), true);
        return;
    }
    Keeper::becomeIdle(std::move(child), usage);
}

double wallSeconds()
{
    const std::lock_guard lock(pool().mutex);
    return pool().wallSeconds;
}

// One request to a process and what it says until it answered, under watch: its reservations held
// in the app's budget (its address-space limit following them); asked to stop when cancelled and
// ended when it does not within decoderStopGraceMs; ended past its CPU, its waiting time or its
// resident allowance, when it says anything out of turn, or stops reading.
class Exchange
{
public:
    Exchange(Child &child, qint64 request, qint64 inputBytes, const std::atomic_bool *cancelled)
        : m_child(child)
        , m_request(request)
        , m_inputBytes(inputBytes)
        , m_cancelled(cancelled)
        , m_cpuAtStart(usageOf(child.pid).cpuSeconds)
        , m_wallBound(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wallSeconds())))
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
        Clock::time_point waitingSince = Clock::now();
        for (;;) {
            const Clock::time_point now = Clock::now();
            if (isCancelled(m_cancelled)) {
                if (!m_stopAsked) {
                    m_stopAsked = now;
                    m_child.control->stop.store(true);
                } else if (now - *m_stopAsked > std::chrono::milliseconds(decoderStopGraceMs)) {
                    return false;
                }
            }
            if (now - waitingSince > m_wallBound)
                return false;
            pollfd watched[2] = {{m_child.socket, POLLIN, 0}, {m_child.output, POLLIN, 0}};
            const int ready = ::poll(watched, 2, watchMs);
            if (ready > 0 && watched[1].revents)
                relayOutput(m_child);
            if (Clock::now() - m_lookedAt >= usageEvery) {
                m_lookedAt = Clock::now();
                const Usage usage = usageOf(m_child.pid, true);
                recordUsage(m_child.pid, usage);
                // What a decode made within its reservation may outlive it until it is handed back.
                if (usage.cpuSeconds - m_cpuAtStart > decoderCpuSecondsPerDecode
                    || usage.resident > m_child.residentBase + m_mostHeld + m_inTransit + residentSlack)
                    return false;
            }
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

    void setInTransit(qint64 bytes)
    {
        m_inTransit = bytes;
        setLimit();
    }

    bool ended = false;

private:
    bool reservation(const Message &message)
    {
        if (message.kind == Kind::reserve) {
            if (++m_asked > decoderReservationsPerDecode || m_reservations.count(message.reservation) || message.bytes < 0)
                return false;
            auto held = std::make_unique<DecodeReservation>(message.bytes, m_cancelled);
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
    double m_cpuAtStart;
    Clock::duration m_wallBound;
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

// The result the process announced: its pixels written into a memfd the app makes, sealed against
// writes by the process once written, then mapped here and wrapped without a copy. None when it
// said or did anything else (the round then ends the process).
std::optional<RemoteImage> receiveResult(Round &round, const Message &size, const DecodeBounds &bounds,
                                         const std::atomic_bool *cancelled)
{
    const qint64 minimumLine = qint64(size.width) * (size.format == QImage::Format_Grayscale8 ? 1 : 4);
    const qint64 length = qint64(size.bytesPerLine) * size.height;
    if (!isKnownFormat(size.format) || size.width <= 0 || size.height <= 0 || size.bytesPerLine % 4 != 0
        || size.bytesPerLine < minimumLine || qint64(size.width) * size.height > bounds.pixels
        || length > bounds.pixels * 4 + size.bytesPerLine)
        return std::nullopt;
    // The result is held in the budget until the caller has it.
    DecodeReservation room(length, cancelled);
    const int fd = room.isHeld() ? memfdOf("orvanta-picture", length, F_SEAL_SHRINK | F_SEAL_GROW) : -1;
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
            result = receiveResult(round, message, bounds, cancelled);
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
                                                   const QByteArray &payload)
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
        const std::optional<RemoteImage> picture = receiveResult(round, message, decodeBounds(), cancelled);
        return picture ? std::optional(DecoderTestAnswer{1, 0}) : std::nullopt;
    }
    if (message.kind != Kind::testAnswer)
        return std::nullopt;
    round.setReusable();
    return DecoderTestAnswer{message.value, message.bytes};
}

ScopedDecoderWallClockBound::ScopedDecoderWallClockBound(double seconds)
{
    const std::lock_guard lock(pool().mutex);
    pool().wallSeconds = seconds;
}

ScopedDecoderWallClockBound::~ScopedDecoderWallClockBound()
{
    const std::lock_guard lock(pool().mutex);
    pool().wallSeconds = decoderWallSecondsPerDecode;
}
#endif
