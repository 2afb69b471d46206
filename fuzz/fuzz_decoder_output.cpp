// What a decoder process writes is shown as text: no control character but tab and no byte that is
// not UTF-8 survives, every character of UTF-8 does, nothing grows beyond four bytes a byte, and
// the text reads back to exactly the bytes written.

#include "imaging/DecoderOutput.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string unescaped(std::string_view text)
{
    std::string bytes;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\') {
            bytes += text[at];
            continue;
        }
        if (at + 1 < text.size() && text[at + 1] == '\\') {
            bytes += '\\';
            ++at;
            continue;
        }
        if (at + 3 >= text.size() || text[at + 1] != 'x')
            std::abort();
        bytes += char(std::strtol(std::string(text.substr(at + 2, 2)).c_str(), nullptr, 16));
        at += 3;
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
        const auto byte = static_cast<unsigned char>(each);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f)
            std::abort();
    }
    const QString text = QString::fromUtf8(shown.data(), qsizetype(shown.size()));
    if (text.toUtf8() != QByteArray(shown.data(), qsizetype(shown.size())))
        std::abort();
    for (const QChar character : text) {
        if (character.unicode() >= 0x80 && character.unicode() <= 0x9f)
            std::abort();
    }
    if (unescaped(shown) != written)
        std::abort();
    return 0;
}
