// The floor bench_decoder_process holds the decoder children against: the least a JPEG tile
// decoded in a process of its own costs here. A fork server of libjpeg and libc alone, without
// confinement, limits or watch, started by the bench with its channel as descriptor 3 (see
// JpegFloorProtocol.h). For each request it forks a child, which decodes the picture at 1/8 scale,
// averages its centred square into the tile and exits; once the child is reaped it answers. It
// exits when the bench closes the channel.

#include "JpegFloorProtocol.h"

#include <cstdio>

#include <jpeglib.h>

#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace jpegfloor;

namespace {

constexpr int maxInFlight = 64;
constexpr int maxSide = 4096;

[[noreturn]] void decodeFailed(j_common_ptr)
{
    _exit(1);
}

// Runs in the child, which exits right after: nothing is freed or unmapped.
bool decodeTile(int jpegFd, int tileFd, int side)
{
    struct stat jpegStatus;
    if (side < 1 || side > maxSide || fstat(jpegFd, &jpegStatus) != 0 || jpegStatus.st_size <= 0)
        return false;
    const size_t tileBytes = size_t(side) * size_t(side) * 4;
    void *jpeg = mmap(nullptr, size_t(jpegStatus.st_size), PROT_READ, MAP_SHARED, jpegFd, 0);
    void *tile = mmap(nullptr, tileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, tileFd, 0);
    if (jpeg == MAP_FAILED || tile == MAP_FAILED)
        return false;

    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    errors.error_exit = decodeFailed;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, static_cast<const unsigned char *>(jpeg), static_cast<unsigned long>(jpegStatus.st_size));
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = 8;
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);

    const unsigned width = info.output_width;
    const unsigned height = info.output_height;
    const unsigned square = std::min(width, height);
    const unsigned tileSide = unsigned(side);
    if (square < tileSide)
        return false;
    const unsigned left = (width - square) / 2;
    const unsigned top = (height - square) / 2;
    // Each decoded pixel of the square falls into one tile pixel, whose value is their mean.
    auto *row = static_cast<JSAMPLE *>(malloc(size_t(width) * 4));
    auto *sums = static_cast<std::uint32_t *>(calloc(size_t(side) * 4, sizeof(std::uint32_t)));
    auto *columns = static_cast<std::uint32_t *>(calloc(size_t(side), sizeof(std::uint32_t)));
    if (!row || !sums || !columns)
        return false;
    for (unsigned x = 0; x < square; ++x)
        ++columns[x * tileSide / square];
    auto *out = static_cast<unsigned char *>(tile);
    unsigned rows = 0;
    while (info.output_scanline < height) {
        const unsigned y = info.output_scanline;
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            return false;
        if (y < top || y >= top + square)
            continue;
        const unsigned tileY = (y - top) * tileSide / square;
        const JSAMPLE *pixel = row + size_t(left) * 4;
        for (unsigned x = 0; x < square; ++x, pixel += 4) {
            std::uint32_t *sum = sums + size_t(x * tileSide / square) * 4;
            for (int channel = 0; channel < 4; ++channel)
                sum[channel] += pixel[channel];
        }
        ++rows;
        if ((y + 1 - top) * tileSide / square == tileY)
            continue;
        unsigned char *tileRow = out + size_t(tileY) * tileSide * 4;
        for (unsigned x = 0; x < tileSide; ++x) {
            const std::uint32_t count = columns[x] * rows;
            for (int channel = 0; channel < 4; ++channel)
                tileRow[x * 4 + channel] = static_cast<unsigned char>((sums[x * 4 + channel] + count / 2) / count);
        }
        memset(sums, 0, size_t(side) * 4 * sizeof(std::uint32_t));
        rows = 0;
    }
    jpeg_finish_decompress(&info);
    return true;
}

std::int64_t cpuNanoseconds()
{
    std::int64_t total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        for (const timeval &spent : {usage.ru_utime, usage.ru_stime})
            total += std::int64_t(spent.tv_sec) * 1'000'000'000 + std::int64_t(spent.tv_usec) * 1000;
    }
    return total;
}

bool answer(std::uint64_t id, bool decoded)
{
    const Answer said{id, decoded ? 1 : 0, cpuNanoseconds()};
    return send(channelFd, &said, sizeof said, MSG_NOSIGNAL) == ssize_t(sizeof said);
}

// One request and its two descriptors (-1 where one is missing); false once the bench is gone.
bool receive(Request &request, int (&fds)[2])
{
    fds[0] = fds[1] = -1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)];
    iovec data{&request, sizeof request};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received;
    do
        received = recvmsg(channelFd, &message, MSG_CMSG_CLOEXEC);
    while (received < 0 && errno == EINTR);
    if (received <= 0)
        return false;
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t at = 0; at < count; ++at) {
            int fd;
            memcpy(&fd, CMSG_DATA(header) + at * sizeof fd, sizeof fd);
            if (at < 2 && fds[at] < 0)
                fds[at] = fd;
            else
                close(fd);
        }
    }
    if (received != ssize_t(sizeof request) || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)))
        request.side = 0;
    return true;
}

struct Decoding
{
    pid_t pid;
    int pidfd;
    std::uint64_t id;
};

} // namespace

int main()
{
    Decoding decoding[maxInFlight];
    int count = 0;
    if (!answer(0, true))
        return 1;
    for (;;) {
        pollfd watched[1 + maxInFlight];
        watched[0] = {channelFd, short(count < maxInFlight ? POLLIN : 0), 0};
        for (int at = 0; at < count; ++at)
            watched[1 + at] = {decoding[at].pidfd, POLLIN, 0};
        if (poll(watched, nfds_t(1 + count), -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        // From the last: the one moved into a finished one's place was looked at already.
        for (int at = count; at-- > 0;) {
            if (!watched[1 + at].revents)
                continue;
            int status = 0;
            pid_t reaped;
            do
                reaped = waitpid(decoding[at].pid, &status, 0);
            while (reaped < 0 && errno == EINTR);
            close(decoding[at].pidfd);
            const std::uint64_t id = decoding[at].id;
            decoding[at] = decoding[--count];
            if (!answer(id, reaped > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0))
                return 0;
        }
        if (!watched[0].revents || count == maxInFlight)
            continue;
        Request request;
        int fds[2];
        if (!receive(request, fds))
            return 0;
        const pid_t child = fork();
        if (child == 0) {
            close(channelFd);
            _exit(decodeTile(fds[0], fds[1], request.side) ? 0 : 1);
        }
        for (const int fd : fds) {
            if (fd >= 0)
                close(fd);
        }
        const int pidfd = child > 0 ? int(syscall(SYS_pidfd_open, child, 0)) : -1;
        if (pidfd >= 0) {
            decoding[count++] = {child, pidfd, request.id};
            continue;
        }
        if (child > 0)
            waitpid(child, nullptr, 0);
        if (!answer(request.id, false))
            return 0;
    }
}
