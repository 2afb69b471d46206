#pragma once

#include "imaging/RemoteImageLoader.h"

#include <QtGlobal>

#include <type_traits>

// What the app and a decoder process say to each other over their socket (a SOCK_SEQPACKET pair:
// one message a packet, a file descriptor riding along where said).
namespace decoderprotocol {

enum class Kind : quint32 {
    ready = 1,    // decoder: started, limits and filter in place; `bytes` its data size, `value` its resident size
    decode,       // app: decode the `bytes` bytes of the memfd that comes along, at `shown` and `fit`, within `bounds`
    reserve,      // decoder: wants `bytes` of the shared budget for its reservation `reservation`
    granted,      // app: whether `reservation` is held (`value` 1) or failed (0)
    shrink,       // decoder: `reservation` now holds only `bytes`
    resultSize,   // decoder: the picture is `width` x `height`, `bytesPerLine`, `format`
    resultBuffer, // app: a memfd of the result's size comes along (none with `value` 0: refused)
    result,       // decoder: `value` 1 with the pixels written, `full` the picture's own size; 0: none
    testRequest,  // app, in test builds only: `value` names a TestRequest, `bytes` its argument
    testAnswer,   // decoder: `value` the answer, `bytes` a second one
};

// What a test may ask of a decoder process to see that its limits hold.
enum class TestRequest : qint64 {
    openFile = 1, // opens a file and makes a socket: answers errno of each (0: it worked)
    crash,        // aborts
    allocate,     // allocates and touches `bytes`: answers 1 when it could
    spin,         // burns CPU until stopped
};

struct Message
{
    Kind kind{};
    qint32 reservation = 0;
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
// Waits for one message; a descriptor that came along lands in `fd` (-1 otherwise). False when the
// peer is gone or the packet is not a message.
bool receive(int socket, Message &message, int &fd);

} // namespace decoderprotocol
