#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

// How a PNG is laid out: 8-bit RGB, grey, interlaced RGB (seven passes over the whole picture,
// which the decoder holds whole), 16-bit RGB, or a palette of greys.
enum class PngLayout { rgb, grey, interlaced, rgb16, palette };

// A PNG of `size` pixels, black above and grey below, that weighs little however large it declares
// itself: its rows are compressed while they are made, so neither the test nor the file holds the
// picture.
QByteArray hugePng(QSize size, PngLayout layout = PngLayout::rgb);

// `bytes` compressed whole: as a zlib stream (as a PNG keeps its data), or as gzip (an svgz).
// `bytes` deflated in one call, ending with `flush`; `windowBits` as deflateInit2 takes them (raw,
// zlib or gzip).
QByteArray deflatedOnce(const QByteArray &bytes, int level, int windowBits, int flush);
QByteArray zlibStream(const QByteArray &bytes);
QByteArray gzipped(const QByteArray &bytes);

// `image` written as `format` by Qt's writer, at `quality` (-1: the writer's default).
QByteArray encodedImage(const QImage &image, const char *format, int quality = -1);
// An animated WebP of one `frame` placed at `at` (even coordinates) on a `canvas`, written at
// `quality` (100: lossless): Qt's reader draws its frames onto a canvas of its own.
QByteArray animatedWebp(const QImage &frame, QSize canvas, QPoint at, int quality = 100);
// A lossless WebP of `size` (at most 16384 a side) whose entropy image uses `groups` groups of
// Huffman codes (at most 65,536, one for each 4 x 4 block at most): libwebp builds the tables of
// every group before it reads a pixel. Each group takes 20 bits, each block 16; the picture is black.
QByteArray webpOfHuffmanGroups(QSize size, int groups);

// `image` as a progressive JPEG.
QByteArray progressiveJpeg(const QImage &image);
// The JPEG `jpeg` with a frame header declaring `size`; its data stays that of the small picture.
QByteArray declaringSize(QByteArray jpeg, QSize size);
// A progressive JPEG whose last scan is repeated until there are `scans`: each scan goes over the
// whole picture.
QByteArray withScans(const QByteArray &jpeg, int scans);

// A GIF of two colours whose logical screen is `screen` and whose one frame covers `frame`, its
// pixels alternating. Before the frame: a comment when `comment` is not empty, and a graphic
// control extension naming `disposal` when that is not negative (an empty first block when
// `emptyControlBlock`, after which a reader knows no disposal).
struct GifShape
{
    QSize screen;
    QRect frame;
    int disposal = -1;
    bool emptyControlBlock = false;
    QByteArray comment;
};
QByteArray craftedGif(const GifShape &shape);

// A frame of a GIF: where it lies on the screen, its colour indices (a byte a pixel, rows top
// down), whether they are stored interlaced, its own colour table when `palette` is not empty,
// and the transparent index its graphic control block names (none when negative).
struct GifFrame
{
    QRect rect;
    QByteArray indices;
    bool interlaced = false;
    QList<QRgb> palette;
    int transparent = -1;
};
// A GIF of `screen` with the colour table `palette` (none when empty; padded with black to a
// power of two) and the background index `background`, whose frames are `frames`.
QByteArray gifOf(QSize screen, const QList<QRgb> &palette, int background, const QList<GifFrame> &frames);

// The process's peak memory (resident) since the last resetPeakMemory(), in megabytes; Linux only
// (-1 elsewhere). resetPeakMemory() starts the count again from what is resident now.
void resetPeakMemory();
double peakMemoryMB();
