#include "imaging/QtReaderPlan.h"

namespace {

// Little-endian fields of a header; zero past the end (every caller checks the length first).
quint32 littleEndian(const QByteArray &bytes, qsizetype at, int width)
{
    quint32 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | (at + i < bytes.size() ? quint8(bytes[at + i]) : 0);
    return value;
}

quint8 byteAt(const QByteArray &bytes, qsizetype at)
{
    return at < bytes.size() ? quint8(bytes[at]) : 0;
}

// Qt's GIF reader allocates the logical screen when it meets the first frame's descriptor (the
// frame's extent when a side of the screen is zero), and a second picture of up to the screen's
// size when that frame's disposal restores the previous image. It would take the frame's extent
// for a screen over ten times the frame and 163,840 on a side, more than a GIF can declare; its
// reported size takes it from 2,000, so it is not asked. The walk to the
// first descriptor is the reader's own: a graphic control or application extension's first block
// is read whole even when it is empty.
std::optional<QtReaderPlan> gifPlan(const QByteArray &bytes)
{
    constexpr qsizetype screenDescriptorEnd = 13;
    if (bytes.size() < screenDescriptorEnd)
        return std::nullopt;
    int screenWidth = int(littleEndian(bytes, 6, 2));
    int screenHeight = int(littleEndian(bytes, 8, 2));
    const quint8 screenFlags = byteAt(bytes, 10);
    qsizetype at = screenDescriptorEnd;
    if (screenFlags & 0x80)
        at += 3 * (2 << (screenFlags & 0x7));
    constexpr int restoreImage = 3;
    bool restores = false;
    while (at < bytes.size()) {
        const quint8 introducer = byteAt(bytes, at++);
        if (introducer == ',') {
            if (at + 9 > bytes.size())
                return std::nullopt;
            const int left = int(littleEndian(bytes, at, 2));
            const int top = int(littleEndian(bytes, at + 2, 2));
            const int width = int(littleEndian(bytes, at + 4, 2));
            const int height = int(littleEndian(bytes, at + 6, 2));
            if (screenWidth == 0)
                screenWidth = left + width;
            if (screenHeight == 0)
                screenHeight = top + height;
            const QSize size(screenWidth, screenHeight);
            if (size.isEmpty())
                return std::nullopt;
            const qint64 picture = qint64(screenWidth) * screenHeight * 4;
            return QtReaderPlan{"gif", size, restores ? 2 * picture : picture};
        }
        if (introducer != '!' || at >= bytes.size())
            return std::nullopt;
        const quint8 label = byteAt(bytes, at++);
        if (label == 0xf9 || label == 0xff) {
            const quint8 first = byteAt(bytes, at);
            if (label == 0xf9) {
                // An empty first block leaves the reader with whatever it read last: anything.
                const int disposal = (byteAt(bytes, at + 1) >> 2) & 0x7;
                restores = first == 0 || disposal == restoreImage;
            }
            at += 1 + first;
        }
        for (;;) {
            if (at >= bytes.size())
                return std::nullopt;
            const quint8 block = byteAt(bytes, at++);
            if (block == 0)
                break;
            at += block;
        }
    }
    return std::nullopt;
}

// Qt's WebP reader keeps a copy of the file and decodes into a picture of its own; libwebp holds
// the whole picture once more for a lossless one (or an alpha plane for a lossy one with alpha) and
// some rows. An animated file is drawn onto a canvas that the reader allocates when asked for its
// size, and each frame is decoded beside it.
std::optional<QtReaderPlan> webpPlan(const QByteArray &bytes)
{
    if (bytes.size() < 30 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WEBP")
        return std::nullopt;
    const QByteArray chunk = bytes.mid(12, 4);
    QSize size;
    int bytesPerPixel = 8;
    if (chunk == "VP8 ") {
        if (littleEndian(bytes, 23, 3) != 0x2a019d)
            return std::nullopt;
        size = QSize(int(littleEndian(bytes, 26, 2) & 0x3fff), int(littleEndian(bytes, 28, 2) & 0x3fff));
        bytesPerPixel = 4;
    } else if (chunk == "VP8L") {
        if (byteAt(bytes, 20) != 0x2f)
            return std::nullopt;
        const quint32 sides = littleEndian(bytes, 21, 4);
        size = QSize(int(sides & 0x3fff) + 1, int(sides >> 14 & 0x3fff) + 1);
    } else if (chunk == "VP8X") {
        size = QSize(int(littleEndian(bytes, 24, 3)) + 1, int(littleEndian(bytes, 27, 3)) + 1);
        constexpr quint8 animation = 0x02;
        if (byteAt(bytes, 20) & animation)
            bytesPerPixel = 16; // canvas, frame, libwebp's copy of a lossless frame, a conversion to draw it
    } else {
        return std::nullopt;
    }
    if (size.isEmpty())
        return std::nullopt;
    const qint64 rows = qint64(size.width()) * 128;
    return QtReaderPlan{"webp", size, qint64(size.width()) * size.height() * bytesPerPixel + rows + bytes.size()};
}

} // namespace

std::optional<QtReaderPlan> qtReaderPlan(const QByteArray &bytes)
{
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return gifPlan(bytes);
    if (bytes.startsWith("RIFF"))
        return webpPlan(bytes);
    return std::nullopt;
}
