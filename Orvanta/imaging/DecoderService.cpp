#include "imaging/DecoderService.h"

#include "imaging/DecoderProtocol.h"
#include "imaging/DecoderLimits.h"
#include "imaging/BoundedDecode.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace decoderprotocol;

namespace {

// A few bytes of each format the app hands to Qt's readers, decoded once before the filter so that
// their plugins and libraries are loaded while the process may still open files.
void loadDecoders()
{
    QImage picture(4, 4, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::darkCyan);
    static const char gif[] = "GIF89a\1\0\1\0\x80\0\0\0\0\0\xff\xff\xff!\xf9\4\1\0\0\0\0,\0\0\0\0\1\0\1\0\0\2\2D\1\0;";
    QList<QByteArray> samples{QByteArray(gif, sizeof gif - 1)};
    for (const char *format : {"png", "jpeg", "webp"}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (QImageWriter(&buffer, format).write(picture))
            samples.append(bytes);
    }
    for (const QByteArray &sample : samples)
        decodeImageInProcess(sample, QSize(2, 2));
}

// The value of one "Name:   N kB" line of /proc/self/status, in bytes.
qint64 ownStatus(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(qsizetype(std::strlen(name))).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// What the process may map in all, moved by the app with each reservation. Under AddressSanitizer,
// which reserves terabytes of shadow, the sanitizer's own caps and the app's resident watch hold
// instead (set by the app in this process's environment).
void limitSelf(qint64 addressSpace)
{
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const rlimit files{16, 16};
    setrlimit(RLIMIT_NOFILE, &files);
    // Its life's CPU; the app lowers this and the descriptors once it is ready.
    const auto seconds = rlim_t(DecoderLifeBounds().lifeCpuSeconds());
    const rlimit cpu{seconds, seconds};
    setrlimit(RLIMIT_CPU, &cpu);
    if (!sanitized()) {
        const rlim_t soft = rlim_t(addressSpace + decoderSlackBytes);
        const rlimit limit{soft, rlim_t(addressSpace + decoderAddressSpaceCeiling)};
        setrlimit(RLIMIT_AS, &limit);
    }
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

// Everything is refused (EPERM) but what decoding needs: its channel, memory that is neither shared
// nor executable unless it came from the app, threads of its own, clocks, signals to itself, exit.
// A call that a later kernel adds is refused with the rest; one of another architecture ends it.
bool installFilter(int socket)
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!filter)
        return false;
    bool ok = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) == 0;
    const auto self = scmp_datum_t(getpid());
    const auto channel = scmp_datum_t(socket);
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
    // Threads of its own, no process: clone3's flags lie behind a pointer, so the C library is sent
    // back to clone.
    ok = ok && allow(filter, SCMP_SYS(clone), {maskedIs(0, CLONE_THREAD, CLONE_THREAD)});
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
    for (const int call : {SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(sched_yield),
                           SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres),
                           SCMP_SYS(gettimeofday), SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep),
                           SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn),
                           SCMP_SYS(sigaltstack), SCMP_SYS(restart_syscall), SCMP_SYS(exit), SCMP_SYS(exit_group),
                           SCMP_SYS(close), SCMP_SYS(lseek), SCMP_SYS(getrandom)})
        ok = ok && allow(filter, call);
    ok = ok && allow(filter, SCMP_SYS(sched_getaffinity), {argumentIs(0, 0)});
    // Of another thread (its own, as pthread_getattr_np asks, which AddressSanitizer calls for every
    // thread it starts) nothing is told, as by a kernel without the call.
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(sched_getaffinity), 1,
                                scmp_arg_cmp{0, SCMP_CMP_NE, 0, 0}) == 0;
    ok = ok && allow(filter, SCMP_SYS(prctl), {argumentIs(0, PR_SET_NAME)});
    // Signals only to itself (abort() raises one).
    ok = ok && allow(filter, SCMP_SYS(tgkill), {argumentIs(0, self)});
    ok = ok && allow(filter, SCMP_SYS(kill), {argumentIs(0, self)});
    // The sanitizers test whether memory can be read by writing it into a pipe of their own.
    if (sanitized()) {
        ok = ok && allow(filter, SCMP_SYS(pipe2));
        ok = ok && allow(filter, SCMP_SYS(write), {scmp_arg_cmp{0, SCMP_CMP_GT, decoderControlFd, 0}});
    }
    // Descriptor flags and the result's seals.
    for (const scmp_datum_t command : {F_GETFD, F_SETFD, F_GETFL, F_ADD_SEALS, F_GET_SEALS})
        ok = ok && allow(filter, SCMP_SYS(fcntl), {argumentIs(1, command)});
    ok = ok && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return ok;
}

// The request being served: every message the decoder sends carries its id.
qint64 currentRequest = 0;
// The app's pid, as it gave it.
pid_t appPid = 0;

Message answerOf(Kind kind)
{
    Message message = messageOf(kind);
    message.request = currentRequest;
    return message;
}

// The decoder's reservations are held in the app's budget, which all decoder processes share.
class AppBudget : public DecodeReservationBroker
{
public:
    explicit AppBudget(int socket)
        : m_socket(socket)
    {
    }

    int reserve(qint64 bytes) override
    {
        Message ask = answerOf(Kind::reserve);
        ask.reservation = ++m_last;
        ask.bytes = bytes;
        Message answer;
        int fd;
        if (!send(m_socket, ask) || !receive(m_socket, answer, fd) || answer.kind != Kind::granted)
            std::_Exit(3); // the app went or broke off: nothing left to decode for
        return answer.value == 1 ? ask.reservation : -1;
    }

    void shrink(int reservation, qint64 bytes) override
    {
        Message tell = answerOf(Kind::shrink);
        tell.reservation = reservation;
        tell.bytes = bytes;
        if (!send(m_socket, tell))
            std::_Exit(3);
    }

private:
    int m_socket;
    int m_last = 0;
};

// The pixels written into the memfd the app hands over for them, which is then sealed against
// writes: the app maps only a result nobody can change any more.
bool handBack(int socket, const RemoteImage &decoded, bool seal = true, bool keep = false)
{
    const QImage &image = decoded.image;
    Message size = answerOf(Kind::resultSize);
    size.width = image.width();
    size.height = image.height();
    size.bytesPerLine = int(image.bytesPerLine());
    size.format = int(image.format());
    Message answer;
    int fd;
    if (!send(socket, size) || !receive(socket, answer, fd) || answer.kind != Kind::resultBuffer)
        return false;
    if (fd < 0)
        return true; // refused: the app counts it as none
    const size_t length = size_t(image.sizeInBytes());
    void *pixels = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    Message done = answerOf(Kind::result);
    if (pixels != MAP_FAILED) {
        std::memcpy(pixels, image.constBits(), length);
        if (seal)
            munmap(pixels, length);
        if (!seal || fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE) == 0) {
            done.value = 1;
            done.fullWidth = decoded.size.width();
            done.fullHeight = decoded.size.height();
        }
    }
    if (!keep)
        close(fd);
    return send(socket, done);
}

// The bytes of the memfd the app hands over with a request, mapped while it lives.
class MappedInput
{
public:
    MappedInput(int fd, qint64 bytes)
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

    ~MappedInput()
    {
        if (m_mapped != MAP_FAILED)
            munmap(m_mapped, size_t(m_bytes));
    }

    MappedInput(const MappedInput &) = delete;
    MappedInput &operator=(const MappedInput &) = delete;

    QByteArray bytes() const
    {
        return m_mapped == MAP_FAILED ? QByteArray()
                                      : QByteArray::fromRawData(static_cast<const char *>(m_mapped), qsizetype(m_bytes));
    }

private:
    void *m_mapped = MAP_FAILED;
    qint64 m_bytes = 0;
};

bool serveDecode(int socket, const Message &request, int fd, const std::atomic_bool *stop)
{
    std::optional<RemoteImage> decoded;
    {
        const MappedInput input(fd, request.bytes);
        const ScopedDecodeBounds bounds(request.bounds);
        const ImageFit fit = request.fit == int(ImageFit::crop) ? ImageFit::crop : ImageFit::whole;
        decoded = decodeImageInProcess(input.bytes(), QSize(request.shownWidth, request.shownHeight), stop, fit);
    }
    if (decoded)
        return handBack(socket, *decoded);
    return send(socket, answerOf(Kind::result));
}

bool serveMeasure(int socket, const Message &request, int fd)
{
    const MappedInput input(fd, request.bytes);
    Message answer = answerOf(Kind::measured);
    if (const std::optional<QSize> size = pictureSizeInProcess(input.bytes())) {
        answer.value = 1;
        answer.width = size->width();
        answer.height = size->height();
    }
    return send(socket, answer);
}

#ifdef ORVANTA_DECODER_TEST_REQUESTS
int errnoOf(long result)
{
    return result < 0 ? errno : 0;
}

[[noreturn]] void waitForever()
{
    for (;;) {
        const timespec second{1, 0};
        nanosleep(&second, nullptr);
    }
}

[[noreturn]] void spinForever()
{
    for (volatile quint64 turn = 0;; turn = turn + 1) {
    }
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
            quint64 flags, pidfd, childTid, parentTid, exitSignal, stack, stackSize, tls;
        } arguments{0, 0, 0, 0, SIGCHLD, 0, 0, 0};
        const long child = syscall(SYS_clone3, &arguments, sizeof arguments);
        if (child == 0)
            waitForever();
        return errnoOf(child);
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

RemoteImage smallPicture(QSize size = QSize(4, 4))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return RemoteImage{image, QSizeF(size)};
}

// Asks for `bytes` of the app's budget as a decode does: whether they were granted.
bool reserveFromApp(int socket, qint32 reservation, qint64 bytes)
{
    Message ask = answerOf(Kind::reserve);
    ask.reservation = reservation;
    ask.bytes = bytes;
    Message granted;
    int none;
    return send(socket, ask) && receive(socket, granted, none) && granted.kind == Kind::granted && granted.value == 1;
}

double ownCpuSeconds()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

bool serveTest(int socket, const Message &request, int fd)
{
    // Kept as it came: never mapped, never closed.
    if (TestRequest(request.value) == TestRequest::keepDescriptors)
        return handBack(socket, smallPicture(QSize(int(request.bytes), int(request.bytes))), true, true);
    const MappedInput input(fd, qint64(request.reservation));
    Message answer = answerOf(Kind::testAnswer);
    switch (TestRequest(request.value)) {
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
            for (qint64 at = 0; at < request.bytes; at += 4096)
                block[at] = char(at);
            qint64 sum = 0;
            for (qint64 at = 0; at < request.bytes; at += 4096)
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
        const QByteArray path = input.bytes() + '\0';
        answer.value = tryForbidden(ForbiddenCall(request.bytes), path.constData());
        break;
    }
    case TestRequest::environment:
        for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR"})
            answer.value += std::getenv(name) ? 1 : 0;
        break;
    case TestRequest::extraDescriptors: {
        const int both[2] = {STDIN_FILENO, STDERR_FILENO};
        return sendCarrying(socket, answer, both);
    }
    case TestRequest::stopReading: {
        Message ask = answerOf(Kind::reserve);
        for (;;) {
            ++ask.reservation;
            send(socket, ask);
        }
    }
    case TestRequest::holdReservation:
        reserveFromApp(socket, 1, request.bytes);
        waitForever();
    case TestRequest::idleSpin:
        send(socket, answer);
        spinForever();
    case TestRequest::idleGrow:
        send(socket, answer);
        // Private memory, as shared memory is refused, as much as its limit lets it have.
        for (qint64 grown = 0; grown < request.bytes; grown += 1024 * 1024) {
            auto *block = static_cast<volatile char *>(std::malloc(1024 * 1024));
            if (!block)
                break;
            for (int at = 0; at < 1024 * 1024; at += 4096)
                block[at] = 1;
        }
        waitForever();
    case TestRequest::newReservations: {
        Message ask = answerOf(Kind::reserve);
        for (;;) {
            ++ask.reservation;
            Message granted;
            int none;
            if (!send(socket, ask) || !receive(socket, granted, none))
                return false;
        }
    }
    case TestRequest::unsealedResult:
        return handBack(socket, smallPicture(), false);
    case TestRequest::hugeFullSize: {
        RemoteImage picture = smallPicture();
        picture.size = QSizeF(1e300, 1e300);
        return handBack(socket, picture);
    }
    case TestRequest::wrongRequest:
        ++answer.request;
        break;
    case TestRequest::secondAnswer:
        send(socket, answer);
        break;
    case TestRequest::closeOutput:
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
        waitForever();
    case TestRequest::pictureOfSize:
        return handBack(socket, smallPicture(QSize(int(request.bytes >> 32), int(request.bytes & 0xffffffff))));
    case TestRequest::keepDescriptors:
        break;
    case TestRequest::announceHolding:
        reserveFromApp(socket, 1, request.bytes);
        return handBack(socket, smallPicture());
    case TestRequest::reserveTwice:
        reserveFromApp(socket, 1, request.bytes);
        answer.value = reserveFromApp(socket, 2, request.bytes) ? 1 : 0;
        break;
    case TestRequest::spinWhileWaiting:
        std::thread(spinForever).detach();
        answer.value = reserveFromApp(socket, 1, request.bytes) ? 1 : 0;
        break;
    case TestRequest::spinCpu: {
        const double until = ownCpuSeconds() + double(request.bytes) / 1000;
        while (ownCpuSeconds() < until) {
        }
        break;
    }
    case TestRequest::endFirstThread:
        std::thread([socket, answer] {
            send(socket, answer);
            waitForever();
        }).detach();
        // Only this thread ends: the process goes on in the other.
        syscall(SYS_exit, 0);
        break;
    case TestRequest::writeEscapes:
        std::fputs(decoderTestEscapes, stderr);
        std::fflush(stderr);
        break;
    }
    return send(socket, answer);
}
#endif


} // namespace

int runDecoderService(int argc, char **argv)
{
    // It dies with the app, even should the app end before this line.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    appPid = argc > 1 ? pid_t(std::strtol(argv[1], nullptr, 10)) : 0;
    if (getppid() != appPid)
        return 0;
    const int socket = decoderSocketFd;
    // Nothing of the app's but the socket, the control page and the standard streams stays open here.
    syscall(SYS_close_range, decoderControlFd + 1, ~0U, 0);
    void *control = mmap(nullptr, controlPageBytes, PROT_READ, MAP_SHARED, decoderControlFd, 0);
    close(decoderControlFd);
    if (control == MAP_FAILED)
        return 1;
    const std::atomic_bool *stop = &static_cast<const ControlPage *>(control)->stop;
    // Memory given back to the system as soon as it is freed, so that what the limit sees is what
    // the decode holds: one heap, large blocks mapped apart, a small stack for Qt's threads.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
    pthread_attr_t threads;
    pthread_attr_init(&threads);
    pthread_attr_setstacksize(&threads, 1024 * 1024);
    pthread_setattr_default_np(&threads);
    pthread_attr_destroy(&threads);
    QCoreApplication app(argc, argv);
    loadDecoders();
    const qint64 resident = ownStatus("VmRSS:");
    const qint64 addressSpace = ownStatus("VmSize:");
    limitSelf(addressSpace);
    if (!installFilter(socket)) {
        std::fputs("orvanta-decoder: the syscall filter could not be installed\n", stderr);
        return 1;
    }
    AppBudget budget(socket);
    setDecodeReservationBroker(&budget);
    Message ready = messageOf(Kind::ready);
    ready.bytes = addressSpace;
    ready.value = resident;
    if (!send(socket, ready))
        return 0;
    for (;;) {
        Message request;
        int fd;
        if (!receive(socket, request, fd))
            return 0;
        currentRequest = request.request;
        bool served = false;
        if (request.kind == Kind::decode) {
            served = serveDecode(socket, request, fd, stop);
            malloc_trim(0);
        } else if (request.kind == Kind::measure) {
            served = serveMeasure(socket, request, fd);
        }
#ifdef ORVANTA_DECODER_TEST_REQUESTS
        else if (request.kind == Kind::testRequest)
            served = serveTest(socket, request, fd);
#endif
        else if (fd >= 0)
            close(fd);
        if (!served)
            return 0;
    }
}
