#include "imaging/DecoderChildren.h"

#include "imaging/DecoderLimits.h"
#include "imaging/DecoderProcess.h"
#include "decoder/Protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace decoderprotocol;

namespace decoderchildren {

namespace {

constexpr qint64 megabyte = 1024 * 1024;

// The fork server and the children forked ahead, behind one lock: one request to the server and
// its answer at a time.
struct Server
{
    std::mutex mutex;
    pid_t pid = -1;
    int socket = -1;
    // Which server this is: a child is reaped only by the one that forked it.
    int generation = 0;
    qint64 residentBase = 0;
    std::vector<std::unique_ptr<Child>> spares;
    // How the server is started, set once before the first: its program and its environment.
    std::string executable;
    std::vector<std::string> environment;
    DecoderProcessStats stats;
    std::map<pid_t, qint64> proportional;
};

// Never destroyed: a decode the program's exit waits for still ends its child through it.
Server &server()
{
    static Server *const shared = new Server;
    return *shared;
}

// With the server's lock held.
void recordUsageLocked(Server &shared, pid_t pid, const DecoderUsage &usage)
{
    shared.stats.mostCpuSeconds = std::max(shared.stats.mostCpuSeconds, usage.cpuSeconds);
    if (usage.proportional > 0)
        shared.proportional[pid] = usage.proportional;
    qint64 sum = 0;
    for (const auto &[_, each] : shared.proportional)
        sum += each;
    shared.stats.mostResidentBytes = std::max(shared.stats.mostResidentBytes, sum);
}

// A decoder's environment: nothing of the session's (no bus, display or authority), only what the
// sanitizers and the format libraries need to be found.
std::vector<std::string> serverEnvironment()
{
    std::vector<std::string> environment;
    for (const char *name : {"LD_LIBRARY_PATH", "UBSAN_OPTIONS"}) {
        if (const char *value = std::getenv(name))
            environment.push_back(std::string(name) + '=' + value);
    }
    std::string asan = "ASAN_OPTIONS=";
    if (const char *value = std::getenv("ASAN_OPTIONS"))
        asan += std::string(value) + ':';
    if (sanitized()) {
        // The sanitizer's shadow memory is data too: its own caps stand in for the address-space
        // limit. The leak check cannot start its thread under the filter.
        asan += "detect_leaks=0:allocator_may_return_null=1:quarantine_size_mb=16:max_allocation_size_mb="
                + std::to_string((remoteImageMaxDecodeBytes + decoderSlackBytes) / megabyte);
    }
    if (asan.size() > 13)
        environment.push_back(asan);
    return environment;
}

// The server's pid and the app's end of its channel; -1 when it could not be started. It gets its
// channel as descriptor 3, /dev/null for input and output, and the app's standard error: no other
// descriptor of the app's.
std::pair<pid_t, int> spawnServer(const std::string &executable, const std::vector<std::string> &environment)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], serverSocketFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, serverSocketFd + 1);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    std::vector<char *> variables;
    for (const std::string &each : environment)
        variables.push_back(const_cast<char *>(each.c_str()));
    variables.push_back(nullptr);
    std::string app = std::to_string(::getpid());
    char *arguments[] = {const_cast<char *>(executable.c_str()), app.data(), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, executable.c_str(), &actions, nullptr, arguments, variables.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (failed != 0) {
        ::close(pair[0]);
        return {-1, -1};
    }
    return {pid, pair[0]};
}

// An object whose run() goes on, on a thread of its own, for the program's life; never destroyed,
// as the exit does not wait for that thread.
template <typename Worker>
Worker &longLived()
{
    static Worker *const shared = [] {
        auto *worker = new Worker;
        std::thread([worker] { worker->run(); }).detach();
        return worker;
    }();
    return *shared;
}

void finish(std::unique_ptr<Child> child, End why);
std::unique_ptr<Child> forkChild(Server &shared);
void startServerAndForkAhead();

// The one long-lived thread that starts the server: a process's death signal follows the thread
// that started it, and the decode pool's threads come and go. It takes no other lock than its own,
// as it is asked with the server's lock held.
class Starter
{
public:
    std::pair<pid_t, int> start(const std::string &executable, const std::vector<std::string> &environment)
    {
        std::unique_lock lock(m_mutex);
        m_executable = &executable;
        m_environment = &environment;
        m_asked = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_asked; });
        return m_started;
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_asked; });
            m_started = spawnServer(*m_executable, *m_environment);
            m_asked = false;
            m_changed.notify_all();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_asked = false;
    const std::string *m_executable = nullptr;
    const std::vector<std::string> *m_environment = nullptr;
    std::pair<pid_t, int> m_started{-1, -1};
};

// The long-lived thread that forks the children ahead, and sees each child killed after its
// answer through to its end, so that no decode waits for either.
class Keeper
{
public:
    Keeper()
        : m_wakeup(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }

    void forkAhead()
    {
        const std::lock_guard lock(m_mutex);
        ++m_forksWanted;
        wake();
    }

    void prepare()
    {
        const std::lock_guard lock(m_mutex);
        m_prepareWanted = true;
        wake();
    }

    void seeEnded(std::unique_ptr<Child> child)
    {
        const std::lock_guard lock(m_mutex);
        m_arriving.push_back(std::move(child));
        wake();
    }

    void run()
    {
        for (;;) {
            int forks = 0;
            bool prepare = false;
            {
                const std::lock_guard lock(m_mutex);
                forks = std::exchange(m_forksWanted, 0);
                prepare = std::exchange(m_prepareWanted, false);
                for (std::unique_ptr<Child> &child : m_arriving)
                    m_ending.push_back(std::move(child));
                m_arriving.clear();
            }
            if (prepare)
                startServerAndForkAhead();
            for (int each = 0; each < forks; ++each)
                replenish();
            watchEnding();
        }
    }

private:
    // With m_mutex held.
    void wake()
    {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeup, &one, sizeof one);
    }

    // Waits for the next thing to do, passing on what the ending children write, and finishes
    // those that are gone.
    void watchEnding()
    {
        std::vector<pollfd> watched{{m_wakeup, POLLIN, 0}};
        for (const std::unique_ptr<Child> &child : m_ending) {
            watched.push_back({child->pidfd, POLLIN, 0});
            watched.push_back({child->output.fd(), POLLIN, 0});
        }
        if (::poll(watched.data(), nfds_t(watched.size()), -1) <= 0)
            return;
        if (watched[0].revents) {
            quint64 count;
            [[maybe_unused]] const ssize_t got = ::read(m_wakeup, &count, sizeof count);
        }
        for (size_t at = m_ending.size(); at-- > 0;) {
            if (watched[1 + 2 * at + 1].revents)
                m_ending[at]->output.relay();
            if (watched[1 + 2 * at].revents) {
                finish(std::move(m_ending[at]), End::answered);
                m_ending.erase(m_ending.begin() + qsizetype(at));
            }
        }
    }

    std::mutex m_mutex;
    int m_wakeup;
    int m_forksWanted = 0;
    bool m_prepareWanted = false;
    std::vector<std::unique_ptr<Child>> m_arriving;
    std::vector<std::unique_ptr<Child>> m_ending; // the keeper's own
};

// With the server's lock held: one request and its answer, waiting at most `seconds` for it.
bool askServer(Server &shared, const Message &request, Message &answer, int &fd, std::span<const int> fds = {},
               double seconds = decoderStartSeconds)
{
    fd = -1;
    return send(shared.socket, request, fds) && readable(shared.socket, int(seconds * 1000))
           && receive(shared.socket, answer, fd);
}

// With the server's lock held: the server is gone or broken; its children die with it. The next
// picture starts another.
void serverGone(Server &shared)
{
    if (shared.pid > 0) {
        ::kill(shared.pid, SIGKILL);
        while (::waitpid(shared.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (shared.socket >= 0)
        ::close(shared.socket);
    shared.pid = -1;
    shared.socket = -1;
    shared.spares.clear();
}

// With the server's lock held: the server, started when there is none or it is gone.
bool serverRunning(Server &shared)
{
    // It speaks only when asked: its channel readable now says it is gone or broken.
    if (shared.socket >= 0 && readable(shared.socket, 0))
        serverGone(shared);
    if (shared.socket >= 0)
        return true;
    if (shared.executable.empty()) {
        shared.executable = QFile::encodeName(decoderExecutable()).toStdString();
        shared.environment = serverEnvironment();
    }
    if (shared.executable.empty()) {
        qWarning("orvanta-decoder is missing beside the app: pictures cannot be shown");
        return false;
    }
    std::tie(shared.pid, shared.socket) = longLived<Starter>().start(shared.executable, shared.environment);
    if (shared.socket < 0)
        return false;
    ++shared.generation;
    Message ready;
    int fd = -1;
    // Sizes a process can have: under AddressSanitizer its address space holds terabytes of shadow.
    constexpr qint64 petabyte = qint64(1) << 50;
    if (readable(shared.socket, int(decoderStartSeconds * 1000)) && receive(shared.socket, ready, fd)
        && ready.kind == Kind::ready && ready.bytes > 0 && ready.bytes < petabyte && ready.value > 0
        && ready.value < petabyte) {
        shared.residentBase = ready.value;
        ++shared.stats.servers;
        return true;
    }
    if (fd >= 0)
        ::close(fd);
    serverGone(shared);
    return false;
}

// With the server's lock held: a child forked ahead, when fewer than `most` wait.
void forkAheadUpTo(Server &shared, size_t most)
{
    if (shared.spares.size() >= most)
        return;
    if (std::unique_ptr<Child> child = forkChild(shared))
        shared.spares.push_back(std::move(child));
}

// The server started when there is none, and a child waiting ahead when none does.
void startServerAndForkAhead()
{
    Server &shared = server();
    const std::lock_guard lock(shared.mutex);
    if (serverRunning(shared))
        forkAheadUpTo(shared, 1);
}

// With the server's lock held: a child forked and confined, waiting for its request.
std::unique_ptr<Child> forkChild(Server &shared)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;
    auto child = std::make_unique<Child>();
    child->socket = pair[0];
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(pair[1]);
        return nullptr;
    }
    ::fcntl(output[0], F_SETFL, O_NONBLOCK);
    Message request = messageOf(Kind::fork);
    // The system kills it a second past the app's own bound.
    request.value = qint64(std::ceil(decoderLifeBounds().cpuSecondsPerDecode)) + 1;
    request.bytes = decoderSlackBytes;
    const int carried[2] = {pair[1], output[1]};
    Message forked;
    int pidfd = -1;
    const bool asked = askServer(shared, request, forked, pidfd, carried);
    ::close(pair[1]);
    ::close(output[1]);
    if (!asked || forked.kind != Kind::forked || forked.value <= 0 || pidfd < 0) {
        ::close(output[0]);
        if (pidfd >= 0)
            ::close(pidfd);
        if (!asked || forked.kind != Kind::forked)
            serverGone(shared);
        return nullptr;
    }
    child->pid = pid_t(forked.value);
    child->pidfd = pidfd;
    child->addressBase = forked.bytes;
    child->residentBase = shared.residentBase;
    child->serverGeneration = shared.generation;
    child->output.open(output[0], child->pid);
    ++shared.stats.started;
    return child;
}

// Has the child that ended reaped by the server that forked it (one that went took its children
// with it), and counts why it ended.
void finish(std::unique_ptr<Child> child, End why)
{
    child->output.relay(true);
    // Read before it is reaped, while its pid still names it.
    const std::optional<SchedulerTimes> scheduled = why == End::offended ? readSchedulerTimes(child->pid) : std::nullopt;
    Server &shared = server();
    const std::lock_guard lock(shared.mutex);
    if (scheduled)
        shared.stats.lastEndedCpuSeconds = double(scheduled->runningNs) / 1e9;
    shared.proportional.erase(child->pid);
    int status = -1;
    Message reap = messageOf(Kind::reap);
    reap.value = child->pid;
    Message reaped;
    int none = -1;
    // A server that went took its children with it, and its pids are no longer its to reap.
    if (shared.socket >= 0 && child->serverGeneration == shared.generation) {
        if (askServer(shared, reap, reaped, none) && reaped.kind == Kind::reaped)
            status = int(reaped.value);
        else
            serverGone(shared);
    }
    if (none >= 0)
        ::close(none);
    const bool killed = status == -1 || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    if (why == End::offended && killed)
        ++shared.stats.killed;
    else if (!killed && (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)))
        ++shared.stats.died;
}

} // namespace

bool readable(int fd, int waitMs)
{
    pollfd watched{fd, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&watched, 1, waitMs);
    while (ready < 0 && errno == EINTR);
    return ready != 0;
}

Child::~Child()
{
    if (socket >= 0)
        ::close(socket);
    if (pidfd >= 0)
        ::close(pidfd);
}

DecoderUsage Child::usage(bool proportional) const
{
    DecoderUsage read = readDecoderUsage(pid, proportional);
    // What /proc said counts only while the pid still names this child.
    if (readable(pidfd, 0))
        read.readable = false;
    return read;
}

std::optional<SchedulerTimes> Child::schedulerTimes() const
{
    const std::optional<SchedulerTimes> read = readSchedulerTimes(pid);
    return readable(pidfd, 0) ? std::nullopt : read;
}

void Child::allowAddressSpace(qint64 bytes) const
{
    if (sanitized() || readable(pidfd, 0))
        return;
    rlimit limit{};
    if (::prlimit(pid, RLIMIT_AS, nullptr, &limit) != 0)
        return;
    limit.rlim_cur = std::min(limit.rlim_max, rlim_t(addressBase + bytes));
    ::prlimit(pid, RLIMIT_AS, &limit, nullptr);
}

void recordUsage(pid_t pid, const DecoderUsage &usage)
{
    Server &shared = server();
    const std::lock_guard lock(shared.mutex);
    recordUsageLocked(shared, pid, usage);
}

void recordRoomWait(double seconds)
{
    Server &shared = server();
    const std::lock_guard lock(shared.mutex);
    shared.stats.longestRoomWaitSeconds = std::max(shared.stats.longestRoomWaitSeconds, seconds);
}

std::unique_ptr<Child> take(const std::atomic_bool *cancelled)
{
    if (isCancelled(cancelled))
        return nullptr;
    Server &shared = server();
    const std::lock_guard lock(shared.mutex);
    if (!serverRunning(shared))
        return nullptr;
    while (!shared.spares.empty()) {
        std::unique_ptr<Child> child = std::move(shared.spares.back());
        shared.spares.pop_back();
        if (!readable(child->pidfd, 0))
            return child;
        end(std::move(child), End::answered);
    }
    return forkChild(shared);
}

void replenish()
{
    Server &shared = server();
    const std::lock_guard lock(shared.mutex);
    if (shared.socket >= 0)
        forkAheadUpTo(shared, size_t(decoderProcessCount));
}

void forkAhead()
{
    longLived<Keeper>().forkAhead();
}

void prepare()
{
    longLived<Keeper>().prepare();
}

void kill(const Child &child)
{
    ::syscall(SYS_pidfd_send_signal, child.pidfd, SIGKILL, nullptr, 0);
}

void waitUntilGone(Child &child)
{
    // Its output is read meanwhile: nothing it wrote is lost, and no write of its blocks.
    while (!readable(child.pidfd, decoderPollMs))
        child.output.relay();
}

void end(std::unique_ptr<Child> child, End why)
{
    kill(*child);
    if (why == End::answered) {
        longLived<Keeper>().seeEnded(std::move(child));
        return;
    }
    waitUntilGone(*child);
    finish(std::move(child), why);
}

} // namespace decoderchildren

using namespace decoderchildren;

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
    const std::lock_guard lock(server().mutex);
    return server().stats;
}

std::optional<double> decoderServerCpuSeconds()
{
    Server &shared = server();
    const std::lock_guard lock(shared.mutex);
    Message answer;
    int none = -1;
    if (shared.socket < 0 || !askServer(shared, messageOf(Kind::usage), answer, none) || answer.kind != Kind::usage) {
        if (none >= 0)
            ::close(none);
        return std::nullopt;
    }
    return double(answer.value) / 1e9;
}

void resetDecoderProcessStats()
{
    const std::lock_guard lock(server().mutex);
    server().stats = {};
    server().proportional.clear();
}

void prepareDecoders()
{
    decoderchildren::prepare();
}

void endSpareDecoderChildren()
{
    std::vector<std::unique_ptr<Child>> spares;
    {
        const std::lock_guard lock(server().mutex);
        spares.swap(server().spares);
    }
    for (std::unique_ptr<Child> &child : spares)
        end(std::move(child), End::answered);
}

#ifdef ORVANTA_DECODER_TEST_REQUESTS
std::optional<DecoderServerLog> decoderServerLog()
{
    Server &shared = server();
    const std::lock_guard lock(shared.mutex);
    Message answer;
    int none = -1;
    if (shared.socket < 0 || !askServer(shared, messageOf(Kind::helperLog), answer, none) || answer.kind != Kind::testAnswer)
        return std::nullopt;
    if (none >= 0)
        ::close(none);
    return DecoderServerLog{answer.bytes, answer.value, shared.pid};
}
#endif
