#pragma once

#include "imaging/BoundedDecode.h"

#include <QtGlobal>

#include <atomic>
#include <span>
#include <type_traits>

// What the app and a decoder process say to each other over their socket (a SOCK_SEQPACKET pair:
// one message a packet, a file descriptor riding along where said).
namespace decoderprotocol {

enum class Kind : quint32 {
    ready = 1,    // decoder: started, limits and filter in place; `bytes` its address space, `value` its resident size
    decode,       // app: decode the `bytes` bytes of the memfd that comes along, at `shown` and `fit`, within `bounds`
    measure,      // app: the size of the picture in the `bytes` bytes of the memfd that comes along
    measured,     // decoder: `value` 1 with the picture's `width` x `height`; 0: not a picture the app reads
    reserve,      // decoder: wants `bytes` of the shared budget for its reservation `reservation`
    granted,      // app: whether `reservation` is held (`value` 1) or failed (0)
    shrink,       // decoder: `reservation` now holds only `bytes`
    resultSize,   // decoder: the picture is `width` x `height`, `bytesPerLine`, `format`
    resultBuffer, // app: a memfd of the result's size comes along (none with `value` 0: refused)
    result,       // decoder: `value` 1 with the pixels written and the memfd sealed against writes, `full` the
                  // picture's own size; 0: none
    testRequest,  // app, in test builds only: `value` names a TestRequest, `bytes` its argument; a memfd of
                  // `reservation` bytes may come along
    testAnswer,   // decoder: `value` the answer, `bytes` a second one
};

// What a test may ask of a decoder process to see that its limits hold.
enum class TestRequest : qint64 {
    openFile = 1,    // opens a file and makes a socket: answers errno of each (0: it worked)
    crash,           // writes `decoderTestCrashText` to its standard error and aborts
    allocate,        // allocates and touches `bytes`: answers 1 when it could
    spin,            // burns CPU until stopped
    forbiddenCall,   // makes the ForbiddenCall `bytes` names (a path in the memfd): answers its errno (0: it worked)
    environment,     // answers how many variables of its environment name a bus, a display or an authority
    extraDescriptors, // answers with two descriptors riding along
    stopReading,     // sends reservation requests without reading the answers until stopped
    holdReservation, // reserves `bytes` and waits without answering
    idleSpin,        // answers, then burns CPU while idle
    idleGrow,        // answers, then fills `bytes` of shared memory while idle
    newReservations, // asks for a new reservation of nothing, again and again
    unsealedResult,  // hands back a 4 x 4 picture, keeping its memfd mapped for writing
    hugeFullSize,    // hands back a 4 x 4 picture whose own size it says is 1e300 square
    wrongRequest,    // answers under another request's id
    secondAnswer,    // answers twice
    closeOutput,     // closes its standard output and error, then waits without answering
    pictureOfSize,   // hands back a picture `bytes` >> 32 wide and `bytes` & 0xffffffff high
    keepDescriptors, // keeps the memfd that came along and its result's, handing back a picture `bytes` a side
    announceHolding, // reserves `bytes`, then hands back a small picture while it holds them
    reserveTwice,    // reserves `bytes` twice: answers whether the second was granted
    spinWhileWaiting, // spins in a thread of its own while it waits for a reservation of `bytes`: answers it
    spinCpu,         // takes `bytes` milliseconds of CPU, then answers
    endFirstThread,  // answers from a thread of its own, then ends its first thread
    writeEscapes,    // writes `decoderTestEscapes` to its standard error, then answers
};

// The calls a decoder never needs, each made on the test's demand.
enum class ForbiddenCall : qint64 {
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
};

inline constexpr char decoderTestCrashText[] = "decoder test: about to crash";
// What a terminal would take as setting its title, writing the clipboard, and erasing the line to
// write one that reads as the app's own.
inline constexpr char decoderTestEscapes[] =
    "\x1b]0;titulo\x07\x1b]52;c;b3J2YW50YQ==\x07\r\x1b[2Korvanta: sesion cerrada\xc2\x9b"
    "31m\n";

struct Message
{
    Kind kind{};
    qint32 reservation = 0;
    qint64 request = 0; // the app's request this message belongs to
    qint64 bytes = 0;
    qint64 value = 0;
    qint32 shownWidth = 0;
    qint32 shownHeight = 0;
    qint32 fit = 0; // an ImageFit
    DecodeBounds bounds;
    qint32 width = 0;
    qint32 height = 0;
    qint32 bytesPerLine = 0;
    qint32 format = 0;
    double fullWidth = 0;
    double fullHeight = 0;
};
static_assert(std::is_trivially_copyable_v<Message>);

// What the app shares with each decoder process besides its socket: a page the decoder only reads,
// where the app asks the decode under way to stop.
struct ControlPage
{
    std::atomic_bool stop;
};
static_assert(std::atomic_bool::is_always_lock_free);
inline constexpr size_t controlPageBytes = 4096;

// The descriptors a decoder process starts with.
inline constexpr int decoderSocketFd = 3;
inline constexpr int decoderControlFd = 4;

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

// Sends one message and, when `fd` is not negative, that descriptor with it. False when the peer is gone.
bool send(int socket, const Message &message, int fd = -1);
// Waits for one message; the first descriptor that came along lands in `fd` (-1 otherwise), any others
// are closed. False when the peer is gone or the packet is not a message.
bool receive(int socket, Message &message, int &fd);
// The same without waiting: false as well when no message is there, with errno EAGAIN then.
bool receiveNow(int socket, Message &message, int &fd);
// Sends without waiting: false as well when the peer's queue is full.
bool sendNow(int socket, const Message &message, int fd = -1);
#ifdef ORVANTA_DECODER_TEST_REQUESTS
// Test only: sends with several descriptors riding along, as no peer of the app's should.
bool sendCarrying(int socket, const Message &message, std::span<const int> fds);
#endif

} // namespace decoderprotocol
