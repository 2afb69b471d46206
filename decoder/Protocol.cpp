/*
 * Carries one fixed-size Message a packet over a socket, with file descriptors attached as
 * SCM_RIGHTS data. The public functions only choose the flags and the span of descriptors;
 * sendWith and receiveWith do the work and retry when a signal interrupts them. A receive either
 * yields a whole message with its descriptors, or fails with what it took closed and errno telling
 * why.
 */
#include "decoder/Protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

namespace decoderprotocol {

namespace {

// The most descriptors one message is read with; more are dropped by the system.
constexpr size_t maxCarried = 8;

bool sendWith(int socket, const Message &message, std::span<const int> fds, int flags)
{
    iovec part{const_cast<Message *>(&message), sizeof message};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    // Aligned as a cmsghdr because the CMSG macros read and write headers in place.
    alignas(cmsghdr) char control[CMSG_SPACE(maxCarried * sizeof(int))] = {};
    if (!fds.empty() && fds.size() <= maxCarried) {
        header.msg_control = control;
        // The buffer length counts the padding after the data (CMSG_SPACE), while cmsg_len below
        // must not (CMSG_LEN).
        header.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
        cmsghdr *rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
        std::memcpy(CMSG_DATA(rights), fds.data(), fds.size() * sizeof(int));
    }
    ssize_t sent;
    // MSG_NOSIGNAL makes a vanished peer an EPIPE error instead of a SIGPIPE that would end the
    // process.
    do
        sent = ::sendmsg(socket, &header, MSG_NOSIGNAL | flags);
    while (sent < 0 && errno == EINTR);
    return sent == ssize_t(sizeof message);
}

bool receiveWith(int socket, Message &message, std::span<int> fds, int flags)
{
    // Set before anything can fail, since the cleanup below closes whatever is not negative.
    for (int &fd : fds)
        fd = -1;
    iovec part{&message, sizeof message};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    // Room for a few: whatever the peer attached and fits is installed here, and each must be closed.
    alignas(cmsghdr) char control[CMSG_SPACE(maxCarried * sizeof(int))] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got;
    // Close-on-exec is set as the descriptors are installed, leaving no moment in which an exec
    // could inherit them.
    do
        got = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC | flags);
    while (got < 0 && errno == EINTR);
    size_t descriptors = 0;
    // After a failed recvmsg the header says nothing about control data, so the walk is skipped.
    for (cmsghdr *part = got >= 0 && header.msg_controllen > 0 ? CMSG_FIRSTHDR(&header) : nullptr; part;
         part = CMSG_NXTHDR(&header, part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS || part->cmsg_len < CMSG_LEN(0))
            continue;
        const size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t at = 0; at < count; ++at) {
            int each;
            std::memcpy(&each, CMSG_DATA(part) + at * sizeof(int), sizeof each);
            // Surplus descriptors are closed but still counted. With two arriving for a span of
            // one, the first is stored, the second closed, and the count of 2 fails the message
            // below, which closes the first as well.
            if (descriptors < fds.size())
                fds[descriptors] = each;
            else
                ::close(each);
            ++descriptors;
        }
    }
    // The length alone is not enough: a longer packet also fills the buffer exactly, and only
    // MSG_TRUNC tells it apart.
    const bool whole = got == ssize_t(sizeof message) && !(header.msg_flags & (MSG_TRUNC | MSG_CTRUNC))
                       && descriptors <= fds.size();
    if (!whole) {
        for (int &fd : fds) {
            if (fd >= 0)
                ::close(std::exchange(fd, -1));
        }
    }
    // What the caller tells apart: nothing there yet (EAGAIN), or the peer gone or broken.
    if (got == 0)
        errno = ECONNRESET;
    else if (got > 0 && !whole)
        errno = EPROTO;
    return whole;
}

} // namespace

bool send(int socket, const Message &message, std::span<const int> fds)
{
    return sendWith(socket, message, fds, 0);
}

bool sendNow(int socket, const Message &message, int fd)
{
    return sendWith(socket, message, fd >= 0 ? std::span<const int>(&fd, 1) : std::span<const int>(), MSG_DONTWAIT);
}

bool receive(int socket, Message &message, std::span<int> fds)
{
    return receiveWith(socket, message, fds, 0);
}

bool receive(int socket, Message &message, int &fd)
{
    return receiveWith(socket, message, std::span<int>(&fd, 1), 0);
}

bool receiveNow(int socket, Message &message, int &fd)
{
    return receiveWith(socket, message, std::span<int>(&fd, 1), MSG_DONTWAIT);
}

} // namespace decoderprotocol
