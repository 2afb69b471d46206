#include "decoder/Service.h"

#include "decoder/ChildLimits.h"
#include "decoder/Decode.h"
#include "decoder/Pixels.h"
#include "decoder/Protocol.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace decoderprotocol;
using decoder::Size;

namespace {

// The first number of a /proc/self file of page counts, in bytes (statm: the address space;
// its second, the resident size).
int64_t ownPages(int field)
{
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    char text[128] = {};
    const ssize_t got = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
    if (fd >= 0)
        close(fd);
    if (got <= 0)
        return 0;
    const char *at = text;
    char *end = nullptr;
    long long pages = 0;
    for (int each = 0; each <= field; ++each, at = end)
        pages = std::strtoll(at, &end, 10);
    return pages * sysconf(_SC_PAGESIZE);
}

int ownThreads()
{
    int count = 0;
    if (FILE *status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            if (std::strncmp(line, "Threads:", 8) == 0)
                count = std::atoi(line + 8);
        }
        std::fclose(status);
    }
    return count;
}

bool allow(scmp_filter_ctx filter, int call, std::initializer_list<scmp_arg_cmp> arguments = {})
{
    return seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, call, unsigned(arguments.size()),
                                  arguments.size() ? std::data(arguments) : nullptr)
           == 0;
}

scmp_arg_cmp argumentIs(unsigned argument, scmp_datum_t value)
{
    return scmp_arg_cmp{argument, SCMP_CMP_EQ, value, 0};
}

scmp_arg_cmp maskedIs(unsigned argument, scmp_datum_t mask, scmp_datum_t value)
{
    return scmp_arg_cmp{argument, SCMP_CMP_MASKED_EQ, mask, value};
}

// Everything is refused (EPERM) but what decoding one picture needs: its channel, memory that is
// neither shared nor executable unless it came from the app, clocks, exit. No thread and no process
// can be started, no signal sent. A call that a later kernel adds is refused with the rest; one of
// another architecture ends the child. Built once, as a program every child loads.
std::vector<sock_filter> childFilter()
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!filter)
        return {};
    bool ok = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) == 0;
    // The child sets no_new_privs itself, before it loads the program.
    ok = ok && seccomp_attr_set(filter, SCMP_FLTATR_CTL_NNP, 0) == 0;
    const auto channel = scmp_datum_t(childSocketFd);
    // Its channel to the app, and its output, which the app reads through a pipe.
    ok = ok && allow(filter, SCMP_SYS(recvmsg), {argumentIs(0, channel)});
    ok = ok && allow(filter, SCMP_SYS(sendmsg), {argumentIs(0, channel)});
    for (const scmp_datum_t output : {STDOUT_FILENO, STDERR_FILENO}) {
        ok = ok && allow(filter, SCMP_SYS(write), {argumentIs(0, output)});
        ok = ok && allow(filter, SCMP_SYS(writev), {argumentIs(0, output)});
    }
    // Memory: private, or a memfd the app handed over; never executable.
    const scmp_arg_cmp notExecutable = maskedIs(2, PROT_EXEC, 0);
    ok = ok && allow(filter, SCMP_SYS(mmap), {notExecutable, maskedIs(3, MAP_TYPE, MAP_PRIVATE)});
    ok = ok && allow(filter, SCMP_SYS(mmap), {notExecutable, maskedIs(3, MAP_ANONYMOUS, 0)});
    ok = ok && allow(filter, SCMP_SYS(mprotect), {notExecutable});
    for (const int call : {SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise), SCMP_SYS(brk)})
        ok = ok && allow(filter, call);
    for (const int call : {SCMP_SYS(futex), SCMP_SYS(sched_yield), SCMP_SYS(getpid), SCMP_SYS(gettid),
                           SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday),
                           SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep), SCMP_SYS(rt_sigaction),
                           SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack),
                           SCMP_SYS(restart_syscall), SCMP_SYS(exit), SCMP_SYS(exit_group), SCMP_SYS(close),
                           SCMP_SYS(lseek), SCMP_SYS(getrandom)})
        ok = ok && allow(filter, call);
    ok = ok && allow(filter, SCMP_SYS(sched_getaffinity), {argumentIs(0, 0)});
    ok = ok && allow(filter, SCMP_SYS(prctl), {argumentIs(0, PR_SET_NAME)});
    // The sanitizers test whether memory can be read by writing it into a pipe of their own.
    if (sanitized()) {
        ok = ok && allow(filter, SCMP_SYS(pipe2));
        ok = ok && allow(filter, SCMP_SYS(write), {scmp_arg_cmp{0, SCMP_CMP_GT, channel, 0}});
    }
    for (const scmp_datum_t command : {F_GETFD, F_SETFD, F_GETFL})
        ok = ok && allow(filter, SCMP_SYS(fcntl), {argumentIs(1, command)});
    std::vector<sock_filter> program;
    const int exported = ok ? memfd_create("orvanta-decoder-filter", MFD_CLOEXEC) : -1;
    if (exported >= 0 && seccomp_export_bpf(filter, exported) == 0) {
        const off_t length = lseek(exported, 0, SEEK_END);
        if (length > 0 && length % off_t(sizeof(sock_filter)) == 0) {
            program.resize(size_t(length) / sizeof(sock_filter));
            if (pread(exported, program.data(), size_t(length), 0) != length)
                program.clear();
        }
    }
    if (exported >= 0)
        close(exported);
    seccomp_release(filter);
    return program;
}

// The request being served: every message the child sends carries its id.
int64_t currentRequest = 0;
// The app's pid, as it gave it.
pid_t appPid = 0;

Message answerOf(Kind kind)
{
    Message message = messageOf(kind);
    message.request = currentRequest;
    return message;
}

[[noreturn]] void waitForever()
{
    for (;;) {
        const timespec second{1, 0};
        nanosleep(&second, nullptr);
    }
}

// Once its answer is sent the child has nothing left to do: it waits for the app to end it, and
// ends on its own should the app close its channel first.
[[noreturn]] void answered()
{
    Message ignored;
    int fd;
    while (receive(childSocketFd, ignored, fd)) {
        if (fd >= 0)
            close(fd);
    }
    _exit(0);
}

// A decode's one allowance, asked of the app, which holds it in its budget and hands over the
// result's buffer with it. The child has no other way to its memory: the app raised its limit.
class AppBudget : public decoder::Allowance
{
public:
    uint32_t *reserve(int64_t bytes, Size result, Size full) override
    {
        Message ask = answerOf(Kind::allowance);
        ask.bytes = bytes;
        ask.width = result.width;
        ask.height = result.height;
        ask.fullWidth = full.width;
        ask.fullHeight = full.height;
        Message answer;
        int fd;
        if (!send(childSocketFd, ask) || !receive(childSocketFd, answer, fd) || answer.kind != Kind::grant || fd < 0)
            _exit(3); // the app went or broke off: nothing left to decode for
        const size_t length = size_t(result.width) * size_t(result.height) * 4;
        void *buffer = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (buffer == MAP_FAILED)
            _exit(4);
        m_buffer = static_cast<uint32_t *>(buffer);
        m_size = result;
        return m_buffer;
    }

    // The decoded picture in the buffer, where the decode wrote it; none when it made another.
    bool holds(const decoder::Decoded &decoded) const
    {
        return m_buffer && decoded.pixels == m_buffer && decoded.size == m_size;
    }

private:
    uint32_t *m_buffer = nullptr;
    Size m_size;
};

AppBudget *childBudget = nullptr;

bool sendResult(const std::optional<decoder::Decoded> &decoded)
{
    Message done = answerOf(Kind::result);
    if (decoded && childBudget->holds(*decoded)) {
        done.value = 1;
        done.alpha = decoded->alpha ? 1 : 0;
    }
    return send(childSocketFd, done);
}

// The bytes of the memfd the app hands over with a request, mapped while it lives.
class MappedInput
{
public:
    MappedInput(int fd, int64_t bytes)
    {
        if (fd < 0)
            return;
        // Its size told without a path-taking call: the filter allows none.
        if (bytes > 0 && lseek(fd, 0, SEEK_END) >= bytes) {
            m_mapped = mmap(nullptr, size_t(bytes), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (m_mapped != MAP_FAILED)
                m_bytes = bytes;
        }
        close(fd);
    }

    MappedInput(const MappedInput &) = delete;
    MappedInput &operator=(const MappedInput &) = delete;

    std::span<const uint8_t> bytes() const
    {
        return m_mapped == MAP_FAILED ? std::span<const uint8_t>()
                                      : std::span(static_cast<const uint8_t *>(m_mapped), size_t(m_bytes));
    }

private:
    void *m_mapped = MAP_FAILED;
    int64_t m_bytes = 0;
};

void serveDecode(const Message &request, int fd)
{
    const MappedInput input(fd, request.bytes);
    const decoder::Request asked{Size{request.shownWidth, request.shownHeight},
                                 request.fit == int(decoder::Fit::crop) ? decoder::Fit::crop : decoder::Fit::whole,
                                 request.bounds};
    sendResult(decoder::decode(input.bytes(), asked, *childBudget));
}

void serveMeasure(const Message &request, int fd)
{
    const MappedInput input(fd, request.bytes);
    Message answer = answerOf(Kind::measured);
    if (const std::optional<Size> size = decoder::measure(input.bytes())) {
        answer.value = 1;
        answer.width = size->width;
        answer.height = size->height;
    }
    send(childSocketFd, answer);
}

#ifdef ORVANTA_DECODER_TEST_REQUESTS
int errnoOf(long result)
{
    return result < 0 ? errno : 0;
}

// Each call as code that took the decoder over would make it; the answer is its errno.
int tryForbidden(ForbiddenCall call, const char *path)
{
    const pid_t app = appPid;
    siginfo_t info{};
    info.si_code = SI_QUEUE;
    info.si_pid = getpid();
    switch (call) {
    case ForbiddenCall::signalQueue:
        return errnoOf(syscall(SYS_rt_sigqueueinfo, app, SIGWINCH, &info));
    case ForbiddenCall::threadSignalQueue:
        return errnoOf(syscall(SYS_rt_tgsigqueueinfo, app, app, SIGWINCH, &info));
    case ForbiddenCall::killOther:
        return errnoOf(kill(app, SIGWINCH));
    case ForbiddenCall::utimensat: {
        const timespec epoch[2] = {{0, 0}, {0, 0}};
        return errnoOf(utimensat(AT_FDCWD, path, epoch, 0));
    }
    case ForbiddenCall::utimes: {
        const timeval epoch[2] = {{0, 0}, {0, 0}};
        return errnoOf(syscall(SYS_utimes, path, epoch));
    }
    case ForbiddenCall::setxattr:
        return errnoOf(syscall(SYS_setxattr, path, "user.decoder", "x", 1, 0));
    case ForbiddenCall::fchmodat2:
        return errnoOf(syscall(452, AT_FDCWD, path, 0, 0));
    case ForbiddenCall::chmod:
        return errnoOf(syscall(SYS_chmod, path, 0));
    case ForbiddenCall::msgget:
        return errnoOf(syscall(SYS_msgget, 0 /* IPC_PRIVATE */, 01000 | 0600));
    case ForbiddenCall::semget:
        return errnoOf(syscall(SYS_semget, 0, 1, 01000 | 0600));
    case ForbiddenCall::shmget:
        return errnoOf(syscall(SYS_shmget, 0, 256 * 1024 * 1024, 01000 | 0600));
    case ForbiddenCall::mqOpen:
        return errnoOf(syscall(SYS_mq_open, "decoder", O_CREAT | O_RDWR, 0600, nullptr));
    case ForbiddenCall::fork: {
        const pid_t child = fork();
        if (child == 0)
            waitForever();
        return errnoOf(child);
    }
    case ForbiddenCall::clone3: {
        struct
        {
            uint64_t flags, pidfd, childTid, parentTid, exitSignal, stack, stackSize, tls;
        } arguments{0, 0, 0, 0, SIGCHLD, 0, 0, 0};
        const long child = syscall(SYS_clone3, &arguments, sizeof arguments);
        if (child == 0)
            waitForever();
        return errnoOf(child);
    }
    case ForbiddenCall::thread:
        try {
            std::thread([] {}).join();
            return 0;
        } catch (const std::system_error &error) {
            return error.code().value();
        }
    case ForbiddenCall::raiseLimit: {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        return errnoOf(setrlimit(RLIMIT_AS, &unlimited));
    }
    case ForbiddenCall::sharedAnonymousMemory: {
        void *shared = mmap(nullptr, 64 * 1024 * 1024, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        return shared == MAP_FAILED ? errno : 0;
    }
    case ForbiddenCall::terminalInput: {
        const char typed = '\n';
        return errnoOf(syscall(SYS_ioctl, STDERR_FILENO, TIOCSTI, &typed));
    }
    case ForbiddenCall::setpriority:
        return errnoOf(syscall(SYS_setpriority, PRIO_PROCESS, app, 19));
    case ForbiddenCall::schedSetscheduler: {
        const sched_param idle{0};
        return errnoOf(syscall(SYS_sched_setscheduler, app, SCHED_IDLE, &idle));
    }
    case ForbiddenCall::schedSetaffinity: {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        return errnoOf(syscall(SYS_sched_setaffinity, app, sizeof one, &one));
    }
    case ForbiddenCall::ioprioSet:
        return errnoOf(syscall(SYS_ioprio_set, 1 /* a process */, app, (3 << 13) /* idle */));
    case ForbiddenCall::open:
        return errnoOf(::open(path, O_RDONLY | O_CLOEXEC));
    case ForbiddenCall::socket:
        return errnoOf(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    case ForbiddenCall::execve: {
        char *const arguments[] = {const_cast<char *>("/bin/true"), nullptr};
        return errnoOf(syscall(SYS_execve, "/bin/true", arguments, nullptr));
    }
    case ForbiddenCall::executableMemory: {
        void *code = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return code == MAP_FAILED ? errno : 0;
    }
    }
    return EINVAL;
}

[[noreturn]] void spinForever()
{
    for (volatile uint64_t turn = 0;; turn = turn + 1) {
    }
}

double ownCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void spinFor(double cpuSeconds)
{
    const double until = ownCpuSeconds() + cpuSeconds;
    while (ownCpuSeconds() < until) {
    }
}

// A picture of `size` written as a decode writes one, its own size said to be `full`, after
// `pauseMs` of sleep once it has its allowance.
bool answerPicture(Size size, Size full, int64_t pauseMs = 0)
{
    uint32_t *buffer = childBudget->reserve(size.pixels() * 4, size, full);
    const timespec pause{time_t(pauseMs / 1000), long(pauseMs % 1000) * 1'000'000};
    nanosleep(&pause, nullptr);
    std::fill(buffer, buffer + size.pixels(), decoder::opaque(0, 0x8b, 0x8b));
    return sendResult(decoder::Decoded{size, full, false, buffer});
}

Size sizeOf(int64_t packed)
{
    return Size{int(packed >> 32), int(packed & 0xffffffff)};
}

void serveTest(const Message &request, int fd)
{
    const auto test = TestRequest(request.value);
    const MappedInput input(test == TestRequest::keepMappings ? -1 : fd, int64_t(request.payloadBytes));
    Message answer = answerOf(Kind::testAnswer);
    switch (test) {
    case TestRequest::openFile:
        answer.value = tryForbidden(ForbiddenCall::open, "/proc/self/status");
        answer.bytes = tryForbidden(ForbiddenCall::socket, nullptr);
        break;
    case TestRequest::crash:
        std::fputs(decoderTestCrashText, stderr);
        std::fputs("\n", stderr);
        std::abort();
    case TestRequest::allocate: {
        auto *block = static_cast<volatile char *>(std::malloc(size_t(request.bytes)));
        if (block) {
            for (int64_t at = 0; at < request.bytes; at += 4096)
                block[at] = char(at);
            int64_t sum = 0;
            for (int64_t at = 0; at < request.bytes; at += 4096)
                sum += block[at];
            answer.bytes = sum;
            std::free(const_cast<char *>(block));
        }
        answer.value = block ? 1 : 0;
        break;
    }
    case TestRequest::spin:
        spinForever();
    case TestRequest::forbiddenCall: {
        const std::string path(input.bytes().begin(), input.bytes().end());
        answer.value = tryForbidden(ForbiddenCall(request.bytes), path.c_str());
        break;
    }
    case TestRequest::environment:
        for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR"})
            answer.value += std::getenv(name) ? 1 : 0;
        break;
    case TestRequest::extraDescriptors: {
        const int both[2] = {STDIN_FILENO, STDERR_FILENO};
        send(childSocketFd, answer, both);
        answered();
    }
    case TestRequest::wrongRequest:
        ++answer.request;
        break;
    case TestRequest::secondAnswer:
        send(childSocketFd, answer);
        break;
    case TestRequest::closeOutput:
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
        waitForever();
    case TestRequest::silent:
        waitForever();
    case TestRequest::pictureOfSize: {
        const Size size = sizeOf(request.bytes);
        int64_t full = request.bytes;
        if (input.bytes().size() >= sizeof full)
            std::memcpy(&full, input.bytes().data(), sizeof full);
        answerPicture(size, sizeOf(full));
        answered();
    }
    case TestRequest::keepMappings: {
        // A page of each mapped, their descriptors closed: only the mapping keeps each memfd.
        mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
        close(fd);
        const Size size{int(request.bytes), int(request.bytes)};
        answerPicture(size, size);
        waitForever();
    }
    case TestRequest::allowanceTwice:
        childBudget->reserve(request.bytes, Size{1, 1}, Size{1, 1});
        childBudget->reserve(request.bytes, Size{1, 1}, Size{1, 1});
        break;
    case TestRequest::allowanceAfterResult: {
        answerPicture(Size{4, 4}, Size{4, 4});
        Message again = answerOf(Kind::allowance);
        again.bytes = 64;
        again.width = again.height = 4;
        again.fullWidth = again.fullHeight = 4;
        send(childSocketFd, again);
        waitForever();
    }
    case TestRequest::extraMessages: {
        childBudget->reserve(64, Size{4, 4}, Size{4, 4});
        Message again = answerOf(Kind::allowance);
        for (;;)
            send(childSocketFd, again);
    }
    case TestRequest::pauseAfterGrant:
        answerPicture(Size{4, 4}, Size{4, 4}, request.bytes);
        answered();
    case TestRequest::spinWhileWaiting:
    case TestRequest::growWhileWaiting: {
        Message ask = answerOf(Kind::allowance);
        ask.bytes = request.bytes;
        ask.width = ask.height = 1;
        ask.fullWidth = ask.fullHeight = 1;
        send(childSocketFd, ask);
        if (test == TestRequest::spinWhileWaiting)
            spinForever();
        // Private memory, as much as its limit lets it have, then asleep.
        for (int64_t grown = 0; grown < 512 * 1024 * 1024; grown += 1024 * 1024) {
            auto *block = static_cast<volatile char *>(std::malloc(1024 * 1024));
            if (!block)
                break;
            for (int at = 0; at < 1024 * 1024; at += 4096)
                block[at] = 1;
        }
        waitForever();
    }
    case TestRequest::processId:
        answer.value = getpid();
        break;
    case TestRequest::writeEscapes:
        std::fputs(decoderTestEscapes, stderr);
        std::fflush(stderr);
        break;
    case TestRequest::writeLongLine:
        std::fputs((decoderTestLongLine() + '\n').c_str(), stderr);
        std::fflush(stderr);
        break;
    case TestRequest::dripOutput:
    case TestRequest::dripCpu:
        if (request.bytes > 0)
            childBudget->reserve(request.bytes, Size{1, 1}, Size{1, 1});
        for (;;) {
            if (test == TestRequest::dripOutput) {
                [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, ".", 1);
            } else {
                spinFor(0.012);
            }
            const timespec pause{1, 500'000'000};
            nanosleep(&pause, nullptr);
        }
    case TestRequest::floodOutput: {
        static char block[64 * 1024];
        std::memset(block, 'x', sizeof block);
        for (;;) {
            [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, block, sizeof block);
        }
    }
    }
    send(childSocketFd, answer);
}
#endif

// The child's life, from the fork on: it keeps its channel and output, limits itself and loads the
// filter before it reads a byte, serves one request and ends.
[[noreturn]] void runChild(pid_t server, int socket, int output, const Message &fork,
                           const std::vector<sock_filter> &filter, int64_t addressBase)
{
    // It dies with the server, even should the server end before this line.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != server)
        _exit(0);
    if (dup2(socket, childSocketFd) < 0 || dup2(output, STDOUT_FILENO) < 0 || dup2(output, STDERR_FILENO) < 0)
        _exit(1);
    syscall(SYS_close_range, childSocketFd + 1, ~0U, 0);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const rlimit files{decoder::childDescriptors, decoder::childDescriptors};
    setrlimit(RLIMIT_NOFILE, &files);
    const auto seconds = rlim_t(std::max<int64_t>(1, fork.value));
    const rlimit cpu{seconds, seconds};
    setrlimit(RLIMIT_CPU, &cpu);
    // Its input and its allowance are added by the app as they come; the ceiling is for good.
    if (!sanitized()) {
        const rlimit addressSpace{rlim_t(addressBase + std::max<int64_t>(0, fork.bytes)),
                                  rlim_t(addressBase + decoder::childAddressSpaceCeiling)};
        setrlimit(RLIMIT_AS, &addressSpace);
    }
    sock_fprog program{static_cast<unsigned short>(filter.size()), const_cast<sock_filter *>(filter.data())};
    if (filter.empty() || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
        || syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
        std::fputs("orvanta-decoder: the syscall filter could not be installed\n", stderr);
        _exit(1);
    }
    AppBudget budget;
    childBudget = &budget;
    Message request;
    int fd;
    if (!receive(childSocketFd, request, fd))
        _exit(0);
    currentRequest = request.request;
    if (request.kind == Kind::decode)
        serveDecode(request, fd);
    else if (request.kind == Kind::measure)
        serveMeasure(request, fd);
#ifdef ORVANTA_DECODER_TEST_REQUESTS
    else if (request.kind == Kind::testRequest)
        serveTest(request, fd);
#endif
    else
        _exit(0);
    answered();
}

int64_t cpuNanoseconds(int who)
{
    rusage used{};
    getrusage(who, &used);
    return (int64_t(used.ru_utime.tv_sec) + used.ru_stime.tv_sec) * 1'000'000'000
           + (int64_t(used.ru_utime.tv_usec) + used.ru_stime.tv_usec) * 1000;
}

// What the server received in all, for the tests that check no picture reaches it.
int64_t receivedBytes = 0;
int64_t receivedOtherDescriptors = 0;

void countReceived(std::span<const int> fds)
{
    receivedBytes += int64_t(sizeof(Message));
    for (const int fd : fds) {
        struct stat kind{};
        if (fd >= 0 && (fstat(fd, &kind) != 0 || !(S_ISSOCK(kind.st_mode) || S_ISFIFO(kind.st_mode))))
            ++receivedOtherDescriptors;
    }
}

} // namespace

int runDecoderService(int argc, char **argv)
{
    // It dies with the app, even should the app end before this line.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    appPid = argc > 1 ? pid_t(std::strtol(argv[1], nullptr, 10)) : 0;
    if (getppid() != appPid)
        return 0;
    // Nothing of the app's but the socket and the standard streams stays open here.
    syscall(SYS_close_range, serverSocketFd + 1, ~0U, 0);
    // A small heap that gives memory back at once, so that each fork copies little and a child's
    // limit sees what its decode holds: one arena, large blocks mapped apart.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
    const std::vector<sock_filter> filter = childFilter();
    malloc_trim(0);
    // A child of a process with other threads could find their locks held for good.
    if (filter.empty() || ownThreads() != 1) {
        std::fputs("orvanta-decoder: no confined child can be forked here\n", stderr);
        _exit(1);
    }
    const pid_t self = getpid();
    Message ready = messageOf(Kind::ready);
    ready.bytes = ownPages(0);
    ready.value = ownPages(1);
    if (!send(serverSocketFd, ready))
        _exit(0);
    for (;;) {
        Message request;
        int fds[2];
        if (!receive(serverSocketFd, request, std::span<int>(fds)))
            _exit(0);
        countReceived(fds);
        Message answer = messageOf(Kind::forked);
        answer.request = request.request;
        int pidfd = -1;
        if (request.kind == Kind::fork && fds[0] >= 0 && fds[1] >= 0) {
            const int64_t addressBase = ownPages(0);
            const pid_t child = fork();
            if (child == 0)
                runChild(self, fds[0], fds[1], request, filter, addressBase);
            // Opened before the child can be reaped: only this process reaps it, and not before the
            // app asks.
            pidfd = child > 0 ? int(syscall(SYS_pidfd_open, child, 0)) : -1;
            if (child > 0 && pidfd < 0) {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
            }
            answer.value = pidfd >= 0 ? child : 0;
            answer.bytes = addressBase;
        } else if (request.kind == Kind::reap) {
            answer.kind = Kind::reaped;
            int status = 0;
            pid_t ended;
            do
                ended = waitpid(pid_t(request.value), &status, 0);
            while (ended < 0 && errno == EINTR);
            answer.value = ended > 0 ? status : -1;
        }
        else if (request.kind == Kind::usage) {
            answer.kind = Kind::usage;
            answer.value = cpuNanoseconds(RUSAGE_SELF) + cpuNanoseconds(RUSAGE_CHILDREN);
        }
#ifdef ORVANTA_DECODER_TEST_REQUESTS
        else if (request.kind == Kind::helperLog) {
            answer.kind = Kind::testAnswer;
            answer.bytes = receivedBytes;
            answer.value = receivedOtherDescriptors;
        }
#endif
        for (const int fd : fds) {
            if (fd >= 0)
                close(fd);
        }
        const bool sent = send(serverSocketFd, answer, pidfd);
        if (pidfd >= 0)
            close(pidfd);
        if (!sent)
            _exit(0);
    }
}
