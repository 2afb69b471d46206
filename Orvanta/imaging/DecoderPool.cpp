#include "imaging/DecoderPool.h"

#include "imaging/DecoderProcess.h"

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
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace decoderprotocol;

namespace decoderpool {

constexpr qint64 megabyte = 1024 * 1024;

Child::~Child()
{
    if (socket >= 0)
        ::close(socket);
    if (control)
        ::munmap(control, controlPageBytes);
}

namespace {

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

} // namespace

void recordUsage(pid_t pid, const DecoderUsage &usage)
{
    Pool &shared = pool();
    const std::lock_guard lock(shared.mutex);
    recordUsageLocked(shared, pid, usage);
}

namespace {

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

} // namespace

// Ends a process for good: killed when `kill`, else asked to by the socket's close and killed when
// it has not ended shortly after. Nothing it could have started outlives it: it may start no process.
// `retired`: it is ended for its life only.
void end(std::unique_ptr<Child> child, bool kill, bool retired)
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
        // A process that ended on its own before it was killed keeps its own end.
        if (retired && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            ++shared.stats.retired;
        else if (kill && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            ++shared.stats.killed;
        else if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0))
            ++shared.stats.died;
    }
    shared.changed.notify_all();
}

namespace {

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
        const auto seconds = rlim_t(decoderLifeBounds().lifeCpuSeconds());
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

// `child` when it may serve another picture, what was read of it in `usage` (its proportional size
// when `proportional`); else it is ended: retired past its life, killed when it holds anything it
// did not start with or cannot be read.
std::unique_ptr<Child> fitForAnotherPicture(std::unique_ptr<Child> child, DecoderUsage &usage, bool proportional)
{
    usage = readDecoderUsage(child->pid, proportional);
    recordUsage(child->pid, usage);
    bool retired = false;
    if (child->watch.fitForAnotherPicture(usage, child->served, decoderLifeBounds(), retired))
        return child;
    // Retired at once: the picture's caller waits for nothing.
    end(std::move(child), true, retired);
    return nullptr;
}

} // namespace

// A process ready for a request: one waiting for work, else one the keeper starts. A decode
// cancelled before it had one costs no process: one being started waits for the next decode.
std::unique_ptr<Child> acquire(const std::atomic_bool *cancelled, double &cpuSeconds)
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
            else if (DecoderUsage usage; std::unique_ptr<Child> fit = fitForAnotherPicture(std::move(child), usage, false)) {
                cpuSeconds = usage.cpuSeconds;
                return fit;
            }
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
    if (std::unique_ptr<Child> fit = fitForAnotherPicture(std::move(child), usage, true))
        Keeper::becomeIdle(std::move(fit), usage);
}

} // namespace decoderpool

using namespace decoderpool;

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
