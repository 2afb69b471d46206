#pragma once

#include "decoder/Geometry.h"

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

// What the app, the fork server and each decoder child say to each other, over SOCK_SEQPACKET
// pairs: one fixed-size message a packet, descriptors riding along where said. The one header the
// app and the decoder helper share.
namespace decoderprotocol {

enum class Kind : uint32_t {
    // Between the app and the fork server.
    ready = 1, // server: loaded; `bytes` its address space, `value` its resident size
    fork,      // app: fork a child for the child's socket and output pipe that come along, its CPU bound
               // `value` seconds, its address space `bytes` beyond the server's
    forked,    // server: `value` the child's pid (0: none), its pidfd along with it
    reap,      // app: reap the child `value`, which has ended
    reaped,    // server: `value` its wait status
    usage,     // app: the CPU the server and the children it reaped spent so far (`answer`: `value` ns)
    helperLog, // app, in test builds: what the server received in all (`answer`: `bytes`, `value` descriptors
               // that were not sockets)
    // Between the app and one child, each sent once at most, in this order.
    decode,    // app: decode the `bytes` bytes of the memfd that comes along, at `shown` and `fit` (a decoder::Fit),
               // within `bounds`
    measure,   // app: the size of the picture in the `bytes` bytes of the memfd that comes along
    allowance, // child: the picture is `fullWidth` x `fullHeight`; its decode holds `bytes` at most, the result
               // `width` x `height` among them
    grant,     // app: the allowance is held; the result's buffer (`width` x `height` x 4 bytes) comes along
    result,    // child: `value` 1 with the pixels written in the buffer, with `alpha` or opaque; 0: no picture
    measured,  // child: `value` 1 with the picture's `width` x `height`; 0: not a picture the app reads
    testRequest, // app, in test builds only: `value` names a TestRequest, `bytes` its argument; a memfd of
                 // `payloadBytes` bytes may come along
    testAnswer,  // child: `value` the answer, `bytes` a second one
};

// What a test may ask of a decoder child to see that its limits hold.
enum class TestRequest : long long {
    openFile = 1,     // opens a file and makes a socket: answers errno of each (0: it worked)
    crash,            // writes `decoderTestCrashText` to its standard error and aborts
    allocate,         // allocates and touches `bytes`: answers 1 when it could
    spin,             // burns CPU until killed
    forbiddenCall,    // makes the ForbiddenCall `bytes` names (a path in the memfd): answers its errno (0: it worked)
    environment,      // answers how many variables of its environment name a bus, a display or an authority
    extraDescriptors, // answers with two descriptors riding along
    wrongRequest,     // answers under another request's id
    secondAnswer,     // answers twice
    closeOutput,      // closes its standard output and error, then waits without answering
    silent,           // asks for an allowance of `bytes`, then says nothing and spends nothing
    pictureOfSize,    // answers a picture it says is `bytes` >> 32 x `bytes` & 0xffffffff (the size as shown
                      // and as written), or of the second size in the memfd when one comes along
    keepMappings,     // maps a page of its input and of its result, closes their descriptors, answers
                      // with a picture `bytes` a side whose own size is the same
    allowanceTwice,   // asks for an allowance of `bytes` twice
    allowanceAfterResult, // answers with a picture, then asks for an allowance
    extraMessages,    // asks for an allowance, then sends its answer again and again
    pauseAfterGrant,  // answers a 4 x 4 picture, sleeping `bytes` milliseconds once its allowance is granted
    spinWhileWaiting, // asks for an allowance of `bytes`, spinning while it waits for it
    growWhileWaiting, // asks for an allowance of `bytes`, filling memory while it waits for it
    processId,        // answers its pid
    writeEscapes,     // writes `decoderTestEscapes` to its standard error, then answers
    writeLongLine,    // writes decoderTestLongLine() and a line break to its standard error, then answers
    dripOutput,       // never answers, writing a byte every 1.5 s; first holding an allowance of `bytes`, when some
    dripCpu,          // never answers, spending 12 ms of CPU every 1.5 s; first holding an allowance of `bytes`, when some
    floodOutput,      // writes blocks of 64 KB to its standard output as fast as it can
};

// The calls a decoder never needs, each made on the test's demand.
enum class ForbiddenCall : long long {
    signalQueue = 1, // rt_sigqueueinfo to the app
    threadSignalQueue, // rt_tgsigqueueinfo to the app
    killOther,       // kill(2) of the app
    utimensat,       // on the file whose path comes along
    utimes,
    setxattr,
    fchmodat2,       // by number: it may be newer than the filter's library
    chmod,
    msgget,
    semget,
    shmget,
    mqOpen,
    fork,            // the C library's fork
    clone3,
    thread,          // clone of a thread, as the C library's threads make
    sharedAnonymousMemory,
    terminalInput,   // TIOCSTI on its standard error
    setpriority,     // of the app
    schedSetscheduler,
    schedSetaffinity,
    ioprioSet,
    open,
    socket,
    execve,
    executableMemory,
    raiseLimit,      // its own address-space limit
};

inline constexpr char decoderTestCrashText[] = "decoder test: about to crash";
// What a terminal would take as setting its title, writing the clipboard, and erasing the line to
// write one that reads as the app's own; then a line reordered and one broken where a viewer
// breaks lines.
inline constexpr char decoderTestEscapes[] =
    "\x1b]0;titulo\x07\x1b]52;c;b3J2YW50YQ==\x07\r\x1b[2Korvanta: sesion cerrada\xc2\x9b"
    "31m\n"
    "orvanta: \xe2\x80\xae" "adarrec\xe2\x80\xa8" "orvanta: sesion\xe2\x80\x8b\n";

// A line of 20 KB, most of whose bytes are written escaped.
inline std::string decoderTestLongLine()
{
    std::string line;
    while (line.size() < 20 * 1024)
        line += "imagen \x1b[31m\xe2\x80\xae\xcc\xb6\xe2\xa0\x80\t\\ ";
    return line;
}

struct Message
{
    Kind kind{};
    int32_t payloadBytes = 0; // of a test request
    int64_t request = 0; // the app's request this message belongs to
    int64_t bytes = 0;
    int64_t value = 0;
    int32_t shownWidth = 0;
    int32_t shownHeight = 0;
    int32_t fit = 0;
    decoder::Bounds bounds;
    int32_t width = 0;
    int32_t height = 0;
    int32_t alpha = 0;
    double fullWidth = 0;
    double fullHeight = 0;
};
static_assert(std::is_trivially_copyable_v<Message>);

// The descriptors the fork server starts with, and those of each child: its channel to the app
// (its standard output and error are its output pipe).
inline constexpr int serverSocketFd = 3;
inline constexpr int childSocketFd = 3;

inline Message messageOf(Kind kind)
{
    Message message;
    message.kind = kind;
    return message;
}

// Whether this build runs under AddressSanitizer, whose shadow memory counts as data: its own caps
// then stand in for the decoder's data limit.
constexpr bool sanitized()
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
#ifdef __SANITIZE_ADDRESS__
    return true;
#endif
    return false;
}

// Sends one message with the descriptors `fds` (none, or a few). False when the peer is gone.
bool send(int socket, const Message &message, std::span<const int> fds = {});
inline bool send(int socket, const Message &message, int fd)
{
    return fd >= 0 ? send(socket, message, std::span<const int>(&fd, 1)) : send(socket, message);
}
// Waits for one message carrying at most `fds.size()` descriptors, which land in `fds` (-1 where
// none came). False when the peer is gone or the packet is not a whole message, or carried more:
// then nothing it carried stays open.
bool receive(int socket, Message &message, std::span<int> fds);
// The same with at most one descriptor, in `fd`.
bool receive(int socket, Message &message, int &fd);
// The same without waiting: false as well when no message is there, with errno EAGAIN then.
bool receiveNow(int socket, Message &message, int &fd);
// Sends without waiting: false as well when the peer's queue is full.
bool sendNow(int socket, const Message &message, int fd = -1);

} // namespace decoderprotocol
