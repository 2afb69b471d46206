#include "imaging/DecoderOutput.h"

#include "core/StandardErrorLog.h"
#include "imaging/DecoderLimits.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace {

// A line longer than this is passed on in pieces.
constexpr size_t longestLine = 4096;

// How many characters each byte is written as: itself, a backslash doubled, or `\xNN`.
constexpr std::array<unsigned char, 256> writtenLengths = [] {
    std::array<unsigned char, 256> lengths{};
    for (int byte = 0; byte < 256; ++byte)
        lengths[size_t(byte)] = byte == '\\' ? 2 : byte == '\t' || (byte >= 0x20 && byte < 0x7f) ? 1 : 4;
    return lengths;
}();

// `bytes` as escapedDecoderOutput() writes them, at the end of `text`. Plain pointers: a flood of
// output is read at far less than it cost to write, even unoptimised.
void appendEscaped(std::string &text, std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    const unsigned char *lengths = writtenLengths.data();
    const auto *at = reinterpret_cast<const unsigned char *>(bytes.data());
    const unsigned char *end = at + bytes.size();
    while (at < end) {
        // A run shown as it is goes in at once.
        const unsigned char *run = at;
        while (run < end && lengths[*run] == 1)
            ++run;
        text.append(reinterpret_cast<const char *>(at), size_t(run - at));
        if (run == end)
            break;
        if (*run == '\\')
            text += "\\\\";
        else
            text.append({'\\', 'x', digits[*run >> 4], digits[*run & 0xf]});
        at = run + 1;
    }
}

// How many bytes of `bytes` fit in `room` characters once written.
size_t bytesFitting(std::string_view bytes, size_t room)
{
    const unsigned char *lengths = writtenLengths.data();
    const auto *begin = reinterpret_cast<const unsigned char *>(bytes.data());
    const unsigned char *at = begin;
    for (const unsigned char *end = begin + bytes.size(); at < end && lengths[*at] <= room; ++at)
        room -= lengths[*at];
    return size_t(at - begin);
}

} // namespace

std::string escapedDecoderOutput(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    appendEscaped(text, bytes);
    return text;
}

DecoderOutput::~DecoderOutput()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void DecoderOutput::open(int fd, pid_t pid)
{
    m_fd = fd;
    m_pid = pid;
}

bool DecoderOutput::overflowed() const
{
    return m_read > decoderOutputLoggedBytes;
}

// In pieces of at most a pipe's atomic size, each with the prefix, an escape never cut in two; the
// pieces of one line follow each other.
void DecoderOutput::writeLine(std::string_view line)
{
    const std::string prefix = "orvanta-decoder[" + std::to_string(m_pid) + "]: ";
    const size_t room = standarderror::pieceBytes - prefix.size() - 1;
    const std::lock_guard held(standarderror::lock());
    std::string piece = prefix;
    size_t at = 0;
    do {
        const size_t end = at + bytesFitting(line.substr(at), room);
        appendEscaped(piece, line.substr(at, end - at));
        piece += '\n';
        standarderror::writeHoldingLock(piece);
        piece.resize(prefix.size());
        at = end;
    } while (at < line.size());
}

// Up to decoderOutputLoggedBytes of it; the rest is read and dropped so that the process never waits
// on the pipe. A read takes as much as a pipe holds.
void DecoderOutput::relay(bool ended)
{
    static thread_local char chunk[64 * 1024];
    while (m_fd >= 0) {
        const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0) {
            ::close(std::exchange(m_fd, -1));
            break;
        }
        if (got < 0)
            break;
        if (m_read < decoderOutputLoggedBytes)
            m_partialLine.append(chunk, size_t(std::min<qint64>(got, decoderOutputLoggedBytes - m_read)));
        m_read += got;
        size_t end;
        while ((end = m_partialLine.find('\n')) != std::string::npos) {
            writeLine(std::string_view(m_partialLine).substr(0, end));
            m_partialLine.erase(0, end + 1);
        }
        if (m_partialLine.size() > longestLine) {
            writeLine(m_partialLine);
            m_partialLine.clear();
        }
        // A live child past its bound is for the caller to end, not to be read without end.
        if (overflowed() && !ended)
            break;
    }
    if (ended && !m_partialLine.empty()) {
        writeLine(m_partialLine);
        m_partialLine.clear();
    }
    if (ended && overflowed())
        writeLine(std::to_string(m_read - decoderOutputLoggedBytes) + " bytes more of its output not shown");
}
