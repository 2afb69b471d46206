#include "imaging/DecoderService.h"

#include "imaging/DecoderProtocol.h"
#include "imaging/DecoderProcess.h"
#include "imaging/RemoteImageLoader.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

void limitSelf(qint64 data)
{
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const rlimit files{16, 16};
    setrlimit(RLIMIT_NOFILE, &files);
    const rlimit cpu{rlim_t(decoderLifetimeCpuSeconds), rlim_t(decoderLifetimeCpuSeconds + 5)};
    setrlimit(RLIMIT_CPU, &cpu);
    // The app moves the soft limit with what each decode reserved; the hard one bounds it should the
    // app be told anything else. Under AddressSanitizer, whose shadow memory counts as data, the
    // sanitizer's own caps hold instead (set by the app in this process's environment).
    if (!sanitized()) {
        const rlim_t soft = rlim_t(data + decoderSlackBytes);
        const rlimit limit{soft, soft + rlim_t(remoteImageMaxDecodeBytes) * 2};
        setrlimit(RLIMIT_DATA, &limit);
    }
}

// After this the process opens no file, makes no socket, starts no program, changes no limit and
// signals no other process: each such call fails with EACCES. A call of another architecture ends it.
bool installFilter()
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter)
        return false;
    const uint32_t refuse = SCMP_ACT_ERRNO(EACCES);
    bool ok = true;
    // These must hold; the others below may be unknown to an older kernel or libseccomp.
    for (const int call : {SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(creat), SCMP_SYS(socket), SCMP_SYS(socketpair),
                           SCMP_SYS(connect), SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(memfd_create),
                           SCMP_SYS(setrlimit), SCMP_SYS(prlimit64), SCMP_SYS(ptrace), SCMP_SYS(tkill)})
        ok = ok && seccomp_rule_add(filter, refuse, call, 0) == 0;
    for (const int call :
         {SCMP_SYS(openat2), SCMP_SYS(open_by_handle_at), SCMP_SYS(name_to_handle_at), SCMP_SYS(bind), SCMP_SYS(listen),
          SCMP_SYS(accept), SCMP_SYS(accept4), SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(process_vm_readv),
          SCMP_SYS(process_vm_writev), SCMP_SYS(pidfd_open), SCMP_SYS(pidfd_send_signal), SCMP_SYS(pidfd_getfd),
          SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register), SCMP_SYS(bpf),
          SCMP_SYS(perf_event_open), SCMP_SYS(userfaultfd), SCMP_SYS(keyctl), SCMP_SYS(add_key), SCMP_SYS(request_key),
          SCMP_SYS(mknod), SCMP_SYS(mknodat), SCMP_SYS(link), SCMP_SYS(linkat), SCMP_SYS(symlink), SCMP_SYS(symlinkat),
          SCMP_SYS(unlink), SCMP_SYS(unlinkat), SCMP_SYS(rename), SCMP_SYS(renameat), SCMP_SYS(renameat2),
          SCMP_SYS(mkdir), SCMP_SYS(mkdirat), SCMP_SYS(rmdir), SCMP_SYS(truncate), SCMP_SYS(chmod),
          SCMP_SYS(fchmodat), SCMP_SYS(chown), SCMP_SYS(lchown), SCMP_SYS(fchownat), SCMP_SYS(mount),
          SCMP_SYS(umount2), SCMP_SYS(chroot), SCMP_SYS(pivot_root), SCMP_SYS(unshare), SCMP_SYS(setns)})
        seccomp_rule_add(filter, refuse, call, 0);
    // Signals only to itself (abort() raises one).
    const scmp_datum_t self = scmp_datum_t(getpid());
    ok = ok && seccomp_rule_add(filter, refuse, SCMP_SYS(kill), 1, scmp_arg_cmp{0, SCMP_CMP_NE, self, 0}) == 0;
    ok = ok && seccomp_rule_add(filter, refuse, SCMP_SYS(tgkill), 1, scmp_arg_cmp{0, SCMP_CMP_NE, self, 0}) == 0;
    ok = ok && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return ok;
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
        Message ask = messageOf(Kind::reserve);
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
        Message tell = messageOf(Kind::shrink);
        tell.reservation = reservation;
        tell.bytes = bytes;
        if (!send(m_socket, tell))
            std::_Exit(3);
    }

private:
    int m_socket;
    int m_last = 0;
};

// The pixels written into the memfd the app hands over for them.
bool handBack(int socket, const RemoteImage &decoded)
{
    const QImage &image = decoded.image;
    Message size = messageOf(Kind::resultSize);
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
    close(fd);
    Message done = messageOf(Kind::result);
    if (pixels != MAP_FAILED) {
        std::memcpy(pixels, image.constBits(), length);
        munmap(pixels, length);
        done.value = 1;
        done.fullWidth = decoded.size.width();
        done.fullHeight = decoded.size.height();
    }
    return send(socket, done);
}

bool serveDecode(int socket, const Message &request, int fd)
{
    struct stat file{};
    void *mapped = MAP_FAILED;
    if (fd >= 0 && request.bytes > 0 && fstat(fd, &file) == 0 && file.st_size >= request.bytes)
        mapped = mmap(nullptr, size_t(request.bytes), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (fd >= 0)
        close(fd);
    std::optional<RemoteImage> decoded;
    {
        const QByteArray bytes = mapped == MAP_FAILED
                                     ? QByteArray()
                                     : QByteArray::fromRawData(static_cast<const char *>(mapped), qsizetype(request.bytes));
        const ScopedDecodeBounds bounds(request.bounds);
        const ImageFit fit = request.fit == int(ImageFit::crop) ? ImageFit::crop : ImageFit::whole;
        decoded = decodeImageInProcess(bytes, QSize(request.shownWidth, request.shownHeight), nullptr, fit);
    }
    if (mapped != MAP_FAILED)
        munmap(mapped, size_t(request.bytes));
    if (decoded)
        return handBack(socket, *decoded);
    return send(socket, messageOf(Kind::result));
}

#ifdef ORVANTA_DECODER_TEST_REQUESTS
bool serveTest(int socket, const Message &request)
{
    Message answer = messageOf(Kind::testAnswer);
    switch (TestRequest(request.value)) {
    case TestRequest::openFile: {
        const int file = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
        answer.value = file < 0 ? errno : 0;
        const int made = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        answer.bytes = made < 0 ? errno : 0;
        break;
    }
    case TestRequest::crash:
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
        for (volatile quint64 turn = 0;; turn = turn + 1) {
        }
    }
    return send(socket, answer);
}
#endif

} // namespace

int runDecoderService(int socket)
{
    // Nothing of the app's but the socket and the standard streams stays open here.
    syscall(SYS_close_range, socket + 1, ~0U, 0);
    // Memory given back to the system as soon as it is freed, so that what the data limit sees is
    // what the decode holds: one heap, large blocks mapped apart, a small stack for Qt's threads.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
    pthread_attr_t threads;
    pthread_attr_init(&threads);
    pthread_attr_setstacksize(&threads, 1024 * 1024);
    pthread_setattr_default_np(&threads);
    pthread_attr_destroy(&threads);
    loadDecoders();
    const qint64 data = ownStatus("VmData:");
    const qint64 resident = ownStatus("VmRSS:");
    limitSelf(data);
    if (!installFilter()) {
        std::fputs("orvanta-decoder: the syscall filter could not be installed\n", stderr);
        // The app still holds this process by its limits and watch; the README says so.
    }
    AppBudget budget(socket);
    setDecodeReservationBroker(&budget);
    Message ready = messageOf(Kind::ready);
    ready.bytes = data;
    ready.value = resident;
    if (!send(socket, ready))
        return 0;
    for (;;) {
        Message request;
        int fd;
        if (!receive(socket, request, fd))
            return 0;
        bool served = false;
        if (request.kind == Kind::decode) {
            served = serveDecode(socket, request, fd);
            malloc_trim(0);
        }
#ifdef ORVANTA_DECODER_TEST_REQUESTS
        else if (request.kind == Kind::testRequest)
            served = serveTest(socket, request);
#endif
        if (!served)
            return 0;
    }
}
