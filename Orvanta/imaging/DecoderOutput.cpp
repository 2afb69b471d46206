#include "imaging/DecoderOutput.h"

#include "imaging/DecoderLimits.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <utility>

namespace {

// A line longer than this is passed on in pieces.
constexpr size_t longestLine = 4096;

void escapeByte(std::string &text, unsigned char byte)
{
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    text += escaped;
}

// Characters other than the control characters that act on what a terminal or log viewer shows,
// inclusive and in order: every format character (bidi marks, embeddings, overrides and isolates
// reorder the text around them; most of the others show as nothing), the line and paragraph
// separators, and what Unicode has renderers show as nothing, including the code points it keeps
// for more of those.
struct CodeRange
{
    char32_t first;
    char32_t last;
};
constexpr CodeRange hiddenOrReordering[] = {
    {0x00ad, 0x00ad},   // soft hyphen
    {0x034f, 0x034f},   // combining grapheme joiner
    {0x0600, 0x0605},   // Arabic signs spanning the number after them
    {0x061c, 0x061c},   // Arabic letter mark
    {0x06dd, 0x06dd},   // Arabic end of ayah
    {0x070f, 0x070f},   // Syriac abbreviation mark
    {0x0890, 0x0891},   // Arabic pound and piastre marks above
    {0x08e2, 0x08e2},   // Arabic disputed end of ayah
    {0x115f, 0x1160},   // Hangul fillers
    {0x17b4, 0x17b5},   // Khmer inherent vowels
    {0x180b, 0x180f},   // Mongolian variation selectors and vowel separator
    {0x200b, 0x200f},   // zero width space, non-joiner, joiner; left-to-right and right-to-left marks
    {0x2028, 0x202e},   // line and paragraph separators; bidi embeddings, pop, overrides
    {0x2060, 0x206f},   // word joiner, invisible operators, bidi isolates, deprecated format characters
    {0x3164, 0x3164},   // Hangul filler
    {0xfe00, 0xfe0f},   // variation selectors
    {0xfeff, 0xfeff},   // zero width no-break space (byte order mark)
    {0xffa0, 0xffa0},   // halfwidth Hangul filler
    {0xfff0, 0xfffb},   // unassigned, then interlinear annotation characters
    {0x110bd, 0x110bd}, // Kaithi number sign
    {0x110cd, 0x110cd}, // Kaithi number sign above
    {0x13430, 0x1343f}, // Egyptian hieroglyph format controls
    {0x1bca0, 0x1bca3}, // shorthand format controls
    {0x1d173, 0x1d17a}, // musical symbol format controls
    {0xe0000, 0xe0fff}, // tags, variation selectors supplement, unassigned
};

constexpr bool inOrder()
{
    for (size_t at = 0; at < std::size(hiddenOrReordering); ++at) {
        if (hiddenOrReordering[at].first > hiddenOrReordering[at].last)
            return false;
        if (at > 0 && hiddenOrReordering[at - 1].last >= hiddenOrReordering[at].first)
            return false;
    }
    return true;
}
static_assert(inOrder(), "the search below needs the ranges in order");

// The length of the UTF-8 sequence at `at` of a character that is shown as it is, or 0.
size_t printableSequence(std::string_view bytes, size_t at)
{
    const auto byte = [&](size_t index) { return static_cast<unsigned char>(bytes[index]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    char32_t code = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (size_t index = at + 1; index < at + length; ++index) {
        if ((byte(index) & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (byte(index) & 0x3f);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)
        || isEscapedInDecoderOutput(code))
        return 0;
    return length;
}

} // namespace

bool isEscapedInDecoderOutput(char32_t code)
{
    if ((code < 0x20 && code != '\t') || (code >= 0x7f && code <= 0x9f))
        return true;
    const auto after = std::upper_bound(std::begin(hiddenOrReordering), std::end(hiddenOrReordering), code,
                                        [](char32_t each, const CodeRange &range) { return each < range.first; });
    return after != std::begin(hiddenOrReordering) && code <= std::prev(after)->last;
}

std::string escapedDecoderOutput(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte == '\\') {
            text += "\\\\";
            ++at;
        } else if (byte == '\t' || (byte >= 0x20 && byte < 0x7f)) {
            text += char(byte);
            ++at;
        } else if (const size_t length = byte >= 0x80 ? printableSequence(bytes, at) : 0) {
            text.append(bytes.substr(at, length));
            at += length;
        } else {
            escapeByte(text, byte);
            ++at;
        }
    }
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

void DecoderOutput::writeLine(std::string_view line)
{
    const std::string text =
        "orvanta-decoder[" + std::to_string(m_pid) + "]: " + escapedDecoderOutput(line) + "\n";
    for (size_t at = 0; at < text.size();) {
        const ssize_t written = ::write(STDERR_FILENO, text.data() + at, text.size() - at);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        at += size_t(written);
    }
}

// Up to decoderOutputLoggedBytes of it; the rest is read and dropped so that the process never waits
// on the pipe.
void DecoderOutput::relay(bool ended)
{
    char chunk[16384];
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
        if (m_logged < decoderOutputLoggedBytes)
            m_partialLine.append(chunk, size_t(std::min<qint64>(got, decoderOutputLoggedBytes - m_logged)));
        m_logged += got;
        size_t end;
        while ((end = m_partialLine.find('\n')) != std::string::npos) {
            writeLine(std::string_view(m_partialLine).substr(0, end));
            m_partialLine.erase(0, end + 1);
        }
        if (m_partialLine.size() > longestLine) {
            writeLine(m_partialLine);
            m_partialLine.clear();
        }
    }
    if (ended && !m_partialLine.empty()) {
        writeLine(m_partialLine);
        m_partialLine.clear();
    }
    if (ended && m_logged > decoderOutputLoggedBytes)
        writeLine(std::to_string(m_logged - decoderOutputLoggedBytes) + " bytes more of its output not shown");
}
