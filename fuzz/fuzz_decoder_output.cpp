// What a decoder process writes is shown as ASCII text: nothing but printable ASCII and tab
// survives, nothing grows beyond four bytes a byte, every printable byte but the backslash is shown
// as it is, and the text reads back to exactly the bytes written.

#include "imaging/DecoderOutput.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool isPrintable(unsigned char byte)
{
    return byte == '\t' || (byte >= 0x20 && byte < 0x7f);
}

// The bytes that `text` reads back to.
std::string unescaped(std::string_view text)
{
    std::string bytes;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\') {
            bytes += text[at];
        } else if (at + 1 < text.size() && text[at + 1] == '\\') {
            bytes += '\\';
            ++at;
        } else {
            if (at + 3 >= text.size() || text[at + 1] != 'x')
                std::abort();
            bytes += char(std::strtol(std::string(text.substr(at + 2, 2)).c_str(), nullptr, 16));
            at += 3;
        }
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view written(reinterpret_cast<const char *>(data), size);
    const std::string shown = escapedDecoderOutput(written);
    if (shown.size() > 4 * written.size())
        std::abort();
    for (const char each : shown) {
        if (!isPrintable(static_cast<unsigned char>(each)))
            std::abort();
    }
    if (unescaped(shown) != written)
        std::abort();
    // Every printable byte but the backslash is shown as it is: the text is as long as the bytes
    // written, three more for each byte escaped and one more for each backslash.
    size_t expected = 0;
    for (const char each : written) {
        const auto byte = static_cast<unsigned char>(each);
        expected += byte == '\\' ? 2 : isPrintable(byte) ? 1 : 4;
    }
    if (shown.size() != expected)
        std::abort();
    return 0;
}
