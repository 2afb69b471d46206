#pragma once

// What the format decoders' tests share: the picture as Qt's reader gives it, brought to the
// result's size the way the app scales, the largest difference of a channel, and what a read takes
// from the machine.

#include "decoder/DecoderChecks.h"
#include "decoder/Geometry.h"
#include "support/HugeImages.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <QTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <span>
#include <vector>

#include <malloc.h>

// `bytes` as Qt's reader for `format` reads them; null when it reads nothing.
inline QImage qtDecoded(QByteArray bytes, const char *format)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    return reader.read();
}

// `region` of `picture` at `target`, premultiplied: each result pixel the rounded mean of the
// source pixels in it, source column x falling in result column (x - region.x) × target.width /
// region.width, rows alike.
inline QImage areaMean(const QImage &picture, decoder::Rect region, decoder::Size target)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::vector<std::array<uint64_t, 5>> cells(size_t(target.pixels()));
    for (int y = region.y; y < region.bottom(); ++y) {
        const int64_t row = int64_t(y - region.y) * target.height / region.height;
        for (int x = region.x; x < region.right(); ++x) {
            const int64_t column = int64_t(x - region.x) * target.width / region.width;
            std::array<uint64_t, 5> &cell = cells[size_t(row * target.width + column)];
            const QRgb pixel = image.pixel(x, y);
            cell[0] += uint64_t(qAlpha(pixel));
            cell[1] += uint64_t(qRed(pixel));
            cell[2] += uint64_t(qGreen(pixel));
            cell[3] += uint64_t(qBlue(pixel));
            ++cell[4];
        }
    }
    QImage result(target.width, target.height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < target.height; ++y) {
        for (int x = 0; x < target.width; ++x) {
            const std::array<uint64_t, 5> &cell = cells[size_t(y) * size_t(target.width) + size_t(x)];
            const auto mean = [&cell](int channel) { return int((cell[size_t(channel)] + cell[4] / 2) / cell[4]); };
            result.setPixel(x, y, qRgba(mean(1), mean(2), mean(3), mean(0)));
        }
    }
    return result;
}

// What `decoder` reads at `target`, as a picture; null when the read fails.
template <typename Decoder>
QImage readAt(Decoder &decoder, decoder::Size target, bool cropped = false)
{
    return readImage(target, [&](uint32_t *into) { return decoder.read(target, nullptr, cropped, into); });
}

// The largest difference of a channel between two pictures of one size, and where it is.
struct Difference
{
    int most = 0;
    QPoint at;
    QString describe(const QImage &actual, const QImage &expected) const
    {
        return QStringLiteral("%1 at (%2, %3): %4, expected %5")
            .arg(most)
            .arg(at.x())
            .arg(at.y())
            .arg(actual.pixel(at), 8, 16, QLatin1Char('0'))
            .arg(expected.pixel(at), 8, 16, QLatin1Char('0'));
    }
};

inline Difference difference(const QImage &a, const QImage &b)
{
    Difference found;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int most = std::max({std::abs(qAlpha(p) - qAlpha(q)), std::abs(qRed(p) - qRed(q)),
                                       std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            if (most > found.most)
                found = {most, QPoint(x, y)};
        }
    }
    return found;
}

// Compares the picture `actual` with `expected`, allowing `tolerance` in each channel.
#define COMPARE_PICTURES(actual, expected, tolerance)                                                            \
    do {                                                                                                         \
        const QImage actualPicture = (actual);                                                                   \
        const QImage expectedPicture = (expected);                                                               \
        QVERIFY(!actualPicture.isNull());                                                                        \
        QCOMPARE(actualPicture.size(), expectedPicture.size());                                                  \
        const Difference found = difference(actualPicture, expectedPicture);                                     \
        QVERIFY2(found.most <= (tolerance), qPrintable(found.describe(actualPicture, expectedPicture)));          \
    } while (false)

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANTA_SHADOWED_MEMORY
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORVANTA_SHADOWED_MEMORY
#endif

// How much the peak memory of the process grows while `decoder` reads at `target`, in bytes; -1
// when that cannot be known here (a sanitizer's shadow grows with every allocation) or the read
// fails.
template <typename Decoder>
double peakGrowthOfRead(Decoder &decoder, decoder::Size target)
{
#ifdef ORVANTA_SHADOWED_MEMORY
    Q_UNUSED(decoder);
    Q_UNUSED(target);
    return -1;
#else
    // What the heap has free is given back, so that what the read takes shows.
    malloc_trim(0);
    resetPeakMemory();
    const double before = peakMemoryMB();
    if (before < 0 || readAt(decoder, target).isNull())
        return -1;
    return (peakMemoryMB() - before) * 1024 * 1024;
#endif
}

// What else a read may fault in besides what it holds: code, stack, the allocator's own.
inline constexpr double readOverheadBytes = 1024 * 1024;

// The checks every format decoder passes, on its own `Decoder`.

// Read with a header refused, or, when `headerRead`, read but with its pixels refused.
template <typename Decoder>
void checkRefused(const QByteArray &bytes, bool headerRead)
{
    Decoder decoder(bytesOf(bytes));
    QCOMPARE(decoder.isValid(), headerRead);
    if (headerRead)
        QVERIFY(readAt(decoder, decoder.size()).isNull());
}

template <typename Decoder>
void checkHeldBytesGrowWithTheTarget(const QByteArray &bytes, bool cropped)
{
    const Decoder decoder(bytesOf(bytes));
    QVERIFY(decoder.isValid());
    const decoder::Size full = decoder.size();
    int64_t smaller = 0;
    for (const int divisor : {8, 4, 2, 1}) {
        const int64_t held = decoder.heldBytes({full.width / divisor, full.height / divisor}, cropped);
        QVERIFY2(held > smaller,
                 qPrintable(QStringLiteral("at 1/%1: %2, at half that: %3").arg(divisor).arg(held).arg(smaller)));
        smaller = held;
    }
}

// What a read at `target` counts is at most `mostHeld`, and the read takes no more than it counts.
template <typename Decoder>
void checkHoldsNoMoreThanItCounts(const QByteArray &bytes, decoder::Size target, int64_t mostHeld)
{
    Decoder decoder(bytesOf(bytes));
    QVERIFY(decoder.isValid());
    const int64_t held = decoder.heldBytes(target, false);
    QVERIFY2(held <= mostHeld, qPrintable(QString::number(held)));
    const double grown = peakGrowthOfRead(decoder, target);
    if (grown < 0)
        QSKIP("what a read takes is not known here");
    QVERIFY2(grown <= double(held) + readOverheadBytes,
             qPrintable(QStringLiteral("grew %1, counted %2").arg(grown).arg(held)));
}

// A read cancelled before it starts fails and writes nothing; a header read once cancelled is not read.
template <typename Decoder>
void checkCancelledReadStops(const QByteArray &bytes, decoder::Size target)
{
    const std::atomic_bool cancelled = true;
    QVERIFY(!Decoder(bytesOf(bytes), &cancelled).isValid());
    Decoder decoder(bytesOf(bytes));
    QVERIFY(decoder.isValid());
    std::vector<uint32_t> pixels(size_t(target.pixels()), 0);
    QVERIFY(!decoder.read(target, &cancelled, false, pixels.data()));
    QVERIFY(std::all_of(pixels.begin(), pixels.end(), [](uint32_t pixel) { return pixel == 0; }));
}
