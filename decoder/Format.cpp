/*
 * Matches a file's leading bytes against fixed signatures, the first match deciding; nothing past
 * the signature is examined, so a damaged picture still gets a format here.
 */
#include "decoder/Format.h"

#include <algorithm>
#include <string_view>

namespace decoder {

namespace {

bool hasAt(std::span<const uint8_t> bytes, size_t offset, std::string_view text)
{
    // The length test comes first, so short input is no match instead of a read past its end.
    return bytes.size() >= offset + text.size()
           && std::equal(text.begin(), text.end(), bytes.begin() + offset,
                         [](char expected, uint8_t byte) { return uint8_t(expected) == byte; });
}

} // namespace

Format sniffedFormat(std::span<const uint8_t> bytes)
{
    using namespace std::string_view_literals;
    if (hasAt(bytes, 0, "\x89PNG\r\n\x1a\n"sv))
        return Format::png;
    if (hasAt(bytes, 0, "\xff\xd8"sv))
        return Format::jpeg;
    if (hasAt(bytes, 0, "GIF87a"sv) || hasAt(bytes, 0, "GIF89a"sv))
        return Format::gif;
    // Bytes 4 to 7 hold the RIFF length and are skipped.
    if (hasAt(bytes, 0, "RIFF"sv) && hasAt(bytes, 8, "WEBP"sv))
        return Format::webp;
    return Format::other;
}

} // namespace decoder
