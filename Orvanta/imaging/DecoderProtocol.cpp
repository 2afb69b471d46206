/*
 * Moves one Message per packet over a socket, with an optional descriptor attached as SCM_RIGHTS
 * control data; the struct's raw bytes are the wire format, so both ends need the same layout.
 */
#include "imaging/DecoderProtocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace decoderprotocol {

bool send(int socket, const Message &message, int fd)
{
    iovec part{const_cast<Message *>(&message), sizeof message};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr *rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
    }
    // With MSG_NOSIGNAL a vanished peer gives EPIPE, and so false, instead of a SIGPIPE that could
    // end the process.
    ssize_t sent;
    do
        sent = ::sendmsg(socket, &header, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == ssize_t(sizeof message);
}

bool receive(int socket, Message &message, int &fd)
{
    fd = -1;
    iovec part{&message, sizeof message};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got;
    do
        got = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    // A failed call leaves msg_controllen at the buffer's size, so control data is read only once
    // bytes arrived.
    for (cmsghdr *part = got > 0 ? CMSG_FIRSTHDR(&header) : nullptr; part; part = CMSG_NXTHDR(&header, part)) {
        if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_RIGHTS && part->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&fd, CMSG_DATA(part), sizeof fd);
    }
    // An oversized packet also fills the struct exactly, so the count alone would pass it;
    // MSG_TRUNC tells them apart.
    const bool whole = got == ssize_t(sizeof message) && !(header.msg_flags & (MSG_TRUNC | MSG_CTRUNC));
    // On false the caller gets no descriptor to close.
    if (!whole && fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    return whole;
}

} // namespace decoderprotocol
