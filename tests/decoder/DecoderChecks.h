#pragma once

// What the decoder library's tests share: its sizes and regions readable in a failed comparison and
// usable in a table of cases, a picture to decode, and results seen as images.

#include "decoder/Geometry.h"

#include <QByteArray>
#include <QImage>
#include <QMetaType>
#include <QTest>

#include <cstdint>
#include <span>

namespace decoder {

inline char *toString(const Size &size)
{
    return QTest::toString(QStringLiteral("%1 x %2").arg(size.width).arg(size.height));
}

inline char *toString(const Rect &rect)
{
    return QTest::toString(
        QStringLiteral("%1 x %2 at (%3, %4)").arg(rect.width).arg(rect.height).arg(rect.x).arg(rect.y));
}

} // namespace decoder

Q_DECLARE_METATYPE(decoder::Rect)
Q_DECLARE_METATYPE(decoder::Size)

inline std::span<const uint8_t> bytesOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())};
}

// A picture with detail everywhere, so that a pixel out of place shows (and each scan of a JPEG
// carries data).
inline QImage photo(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x * 7 % 256, y * 5 % 256, (x * y) % 256));
    }
    return image;
}

// What `read` writes into a zeroed buffer of `size` pixels, as an image of the same words (an
// opaque result's alpha included); null when it fails.
template <typename Read>
QImage readImage(decoder::Size size, const Read &read)
{
    QImage image(size.width, size.height, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    return read(reinterpret_cast<uint32_t *>(image.bits())) ? image : QImage();
}
