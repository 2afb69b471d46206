// What a decoder process writes is shown as text: no byte that is not UTF-8 survives, nor any
// character that acts on a terminal instead of showing (a control character but tab, a format or
// separator character, one shown as nothing), nothing grows beyond four bytes a byte, and the text
// reads back to exactly the bytes written. Nothing else is escaped: every other character survives.

#include "imaging/DecoderOutput.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The bytes that `text` reads back to; each run of `\xNN` escapes in it also goes to `escapedRuns`.
std::string unescaped(std::string_view text, std::vector<std::string> &escapedRuns)
{
    std::string bytes;
    bool inRun = false;
    for (size_t at = 0; at < text.size(); ++at) {
        const bool escapedByte = text[at] == '\\' && !(at + 1 < text.size() && text[at + 1] == '\\');
        if (escapedByte && !inRun)
            escapedRuns.emplace_back();
        inRun = escapedByte;
        if (text[at] != '\\') {
            bytes += text[at];
            continue;
        }
        if (!escapedByte) {
            bytes += '\\';
            ++at;
            continue;
        }
        if (at + 3 >= text.size() || text[at + 1] != 'x')
            std::abort();
        const char byte = char(std::strtol(std::string(text.substr(at + 2, 2)).c_str(), nullptr, 16));
        bytes += byte;
        escapedRuns.back() += byte;
        at += 3;
    }
    return bytes;
}

// Whether `bytes` is the UTF-8 of one character that is shown as it is. Most are not UTF-8 at all:
// ruled out first, without allocating, to keep the target fast.
bool isShownCharacter(QByteArrayView bytes)
{
    if (!bytes.isValidUtf8())
        return false;
    const QString character = QString::fromUtf8(bytes);
    const QList<uint> codes = character.toUcs4();
    return character.toUtf8() == bytes && codes.size() == 1 && !isEscapedInDecoderOutput(codes.front());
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
    for (const char32_t code : text.toUcs4()) {
        if (isEscapedInDecoderOutput(code))
            std::abort();
    }
    std::vector<std::string> escapedRuns;
    if (unescaped(shown, escapedRuns) != written)
        std::abort();
    // No escaped byte starts a character that is shown. Checking within the run is enough: the byte
    // after a run is never a UTF-8 continuation byte, and a character's inner bytes always are.
    for (const std::string &run : escapedRuns) {
        for (size_t at = 0; at < run.size(); ++at) {
            for (size_t length = 1; length <= 4 && at + length <= run.size(); ++length) {
                if (isShownCharacter(QByteArrayView(run.data() + at, qsizetype(length))))
                    std::abort();
            }
        }
    }
    return 0;
}
