#include "support/HugeImages.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>

namespace {

void appendChunk(QByteArray &png, const char *type, const QByteArray &data)
{
    const QByteArray typed = QByteArray(type) + data;
    char length[4];
    qToBigEndian(quint32(data.size()), length);
    char crc[4];
    qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size()))), crc);
    png += QByteArray(length, 4) + typed + QByteArray(crc, 4);
}

// A zlib stream of runs of identical rows. After a full flush deflate starts afresh, so a block
// of identical rows compresses to the same bytes every time: each run costs one block's work
// however many rows it holds, and a picture of billions of pixels is made in moments.
class RowRuns
{
public:
    void add(const QByteArray &row, qint64 count)
    {
        if (count <= 0)
            return;
        const qint64 perBlock = std::max<qint64>(1, std::min<qint64>(count, (4 << 20) / row.size()));
        const QByteArray block = deflatedOnce(row.repeated(perBlock), Z_BEST_SPEED, -15, Z_FULL_FLUSH);
        for (qint64 i = 0; i < count / perBlock; ++i)
            m_data += block;
        m_adler = repeatedAdler(m_adler, adler32(1, reinterpret_cast<const Bytef *>(row.constData()), uInt(row.size())),
                                row.size(), count);
        if (const qint64 rest = count % perBlock)
            m_data += deflatedOnce(row.repeated(rest), Z_BEST_SPEED, -15, Z_FULL_FLUSH);
    }

    QByteArray finish() const
    {
        char adler[4];
        qToBigEndian(quint32(m_adler), adler);
        // The zlib header, the blocks, an empty final block, the checksum.
        return QByteArray("\x78\x01", 2) + m_data + QByteArray("\x03\x00", 2) + QByteArray(adler, 4);
    }

private:
    static uLong repeatedAdler(uLong adler, uLong rowAdler, qint64 rowSize, qint64 count)
    {
        for (; count > 0; --count)
            adler = adler32_combine(adler, rowAdler, z_off_t(rowSize));
        return adler;
    }

    QByteArray m_data;
    uLong m_adler = 1;
};

} // namespace

QByteArray zlibStream(const QByteArray &bytes)
{
    return deflatedOnce(bytes, Z_BEST_COMPRESSION, MAX_WBITS, Z_FINISH);
}

QByteArray gzipped(const QByteArray &bytes)
{
    return deflatedOnce(bytes, Z_BEST_COMPRESSION, 16 + MAX_WBITS, Z_FINISH);
}

QByteArray hugePng(QSize size, PngLayout layout)
{
    // Rows of filter type 0, the top half black and the bottom half grey.
    const int bytesPerPixel = layout == PngLayout::grey || layout == PngLayout::palette ? 1 : layout == PngLayout::rgb16 ? 6 : 3;
    RowRuns rows;
    const auto addRows = [&](int width, int firstY, int stepY) {
        if (width <= 0 || firstY >= size.height())
            return;
        const QByteArray dark = QByteArray(1, '\0') + QByteArray(qsizetype(width) * bytesPerPixel, '\0');
        const QByteArray light = QByteArray(1, '\0') + QByteArray(qsizetype(width) * bytesPerPixel, '\x80');
        const qint64 all = (size.height() - firstY + stepY - 1) / stepY;
        const qint64 top = std::max<qint64>(0, (size.height() / 2 - firstY + stepY - 1) / stepY);
        rows.add(dark, std::min(top, all));
        rows.add(light, all - std::min(top, all));
    };
    if (layout == PngLayout::interlaced) {
        struct Pass { int x, y, dx, dy; };
        for (const Pass pass : {Pass{0, 0, 8, 8}, Pass{4, 0, 8, 8}, Pass{0, 4, 4, 8}, Pass{2, 0, 4, 4}, Pass{0, 2, 2, 4},
                                Pass{1, 0, 2, 2}, Pass{0, 1, 1, 2}})
            addRows((size.width() - pass.x + pass.dx - 1) / pass.dx, pass.y, pass.dy);
    } else {
        addRows(size.width(), 0, 1);
    }

    QByteArray header(13, '\0');
    qToBigEndian(quint32(size.width()), header.data());
    qToBigEndian(quint32(size.height()), header.data() + 4);
    header[8] = layout == PngLayout::rgb16 ? 16 : 8; // bit depth
    header[9] = layout == PngLayout::grey ? 0 : layout == PngLayout::palette ? 3 : 2; // grey, palette or RGB
    header[12] = layout == PngLayout::interlaced ? 1 : 0;
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    if (layout == PngLayout::palette) {
        QByteArray palette;
        for (int i = 0; i < 256; ++i)
            palette += QByteArray(3, char(i));
        appendChunk(png, "PLTE", palette);
    }
    appendChunk(png, "IDAT", rows.finish());
    appendChunk(png, "IEND", QByteArray());
    return png;
}

QByteArray progressiveJpeg(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setProgressiveScanWrite(true);
    if (!writer.write(image))
        qFatal("cannot write a progressive JPEG");
    return bytes;
}

// A JPEG whose frame header declares `size`; its data stays that of the small picture.
QByteArray declaringSize(QByteArray jpeg, QSize size)
{
    for (qsizetype at = 2; at + 9 < jpeg.size();) {
        const uchar marker = uchar(jpeg.at(at + 1));
        if (marker == 0xC0 || marker == 0xC2) {
            qToBigEndian(quint16(size.height()), jpeg.data() + at + 5);
            qToBigEndian(quint16(size.width()), jpeg.data() + at + 7);
            return jpeg;
        }
        at += 2 + ((uchar(jpeg.at(at + 2)) << 8) | uchar(jpeg.at(at + 3)));
    }
    qFatal("no frame header");
}

QByteArray withScans(const QByteArray &jpeg, int scans)
{
    const qsizetype end = jpeg.lastIndexOf("\xFF\xD9");
    const qsizetype last = jpeg.lastIndexOf("\xFF\xDA");
    const int present = int(jpeg.count("\xFF\xDA"));
    return jpeg.left(end) + jpeg.mid(last, end - last).repeated(std::max(1, scans - present + 1)) + jpeg.mid(end);
}

void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double peakMemoryMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() / 1024.0;
    }
    return -1;
}

QByteArray deflatedOnce(const QByteArray &bytes, int level, int windowBits, int flush)
{
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&stream, uLong(bytes.size())) + 64), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, flush);
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

namespace {

void appendLittleEndian16(QByteArray &bytes, int value)
{
    bytes += char(value & 0xff);
    bytes += char(value >> 8 & 0xff);
}

// `data` as GIF sub-blocks of at most 255 bytes, closed by an empty one.
QByteArray subBlocks(const QByteArray &data)
{
    QByteArray blocks;
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        blocks += char(block.size());
        blocks += block;
    }
    return blocks + '\0';
}

// The image data of `indices`: its least code size and its codes. A clear code before every two
// pixels keeps the table from growing, so every code is one bit wider than the least code size.
QByteArray lzwCoded(const QByteArray &indices, int minimumCodeSize)
{
    const int clear = 1 << minimumCodeSize;
    QByteArray data;
    quint32 bits = 0;
    int pending = 0;
    const auto code = [&](int value) {
        bits |= quint32(value) << pending;
        pending += minimumCodeSize + 1;
        while (pending >= 8) {
            data += char(bits & 0xff);
            bits >>= 8;
            pending -= 8;
        }
    };
    for (qsizetype pixel = 0; pixel < indices.size(); ++pixel) {
        if (pixel % 2 == 0)
            code(clear);
        code(quint8(indices[pixel]));
    }
    code(clear + 1);
    if (pending > 0)
        data += char(bits & 0xff);
    return char(minimumCodeSize) + subBlocks(data);
}

void appendImageDescriptor(QByteArray &gif, QRect frame, int flags)
{
    gif += ',';
    appendLittleEndian16(gif, frame.x());
    appendLittleEndian16(gif, frame.y());
    appendLittleEndian16(gif, frame.width());
    appendLittleEndian16(gif, frame.height());
    gif += char(flags);
}

// The bits of a colour table that holds `colours`: it holds 2 << bits.
int tableBits(qsizetype colours)
{
    int bits = 0;
    while ((qsizetype(2) << bits) < colours)
        ++bits;
    return bits;
}

QByteArray colourTable(const QList<QRgb> &colours)
{
    QByteArray table;
    for (int i = 0; i < 2 << tableBits(colours.size()); ++i) {
        const QRgb colour = i < colours.size() ? colours[i] : 0;
        table += char(qRed(colour));
        table += char(qGreen(colour));
        table += char(qBlue(colour));
    }
    return table;
}

} // namespace

QByteArray craftedGif(const GifShape &shape)
{
    QByteArray gif("GIF89a");
    appendLittleEndian16(gif, shape.screen.width());
    appendLittleEndian16(gif, shape.screen.height());
    gif += QByteArray("\x80\x00\x00", 3);          // a table of two colours, no background
    gif += QByteArray("\x00\x00\x00\xff\xff\xff", 6); // black, white
    if (!shape.comment.isEmpty())
        gif += QByteArray("\x21\xfe", 2) + subBlocks(shape.comment);
    if (shape.emptyControlBlock)
        gif += QByteArray("\x21\xf9\x00\x00", 4);
    else if (shape.disposal >= 0)
        gif += QByteArray("\x21\xf9\x04", 3) + char(shape.disposal << 2) + QByteArray(4, '\0');
    appendImageDescriptor(gif, shape.frame, 0);
    QByteArray indices(qsizetype(shape.frame.width()) * shape.frame.height(), '\0');
    for (qsizetype pixel = 1; pixel < indices.size(); pixel += 2)
        indices[pixel] = 1;
    gif += lzwCoded(indices, 2);
    gif += ';';
    return gif;
}

QByteArray gifOf(QSize screen, const QList<QRgb> &palette, int background, const QList<GifFrame> &frames)
{
    QByteArray gif("GIF89a");
    appendLittleEndian16(gif, screen.width());
    appendLittleEndian16(gif, screen.height());
    gif += char(palette.isEmpty() ? 0 : 0x80 | tableBits(palette.size()));
    gif += char(background);
    gif += '\0';
    if (!palette.isEmpty())
        gif += colourTable(palette);
    for (const GifFrame &frame : frames) {
        if (frame.transparent >= 0)
            gif += QByteArray("\x21\xf9\x04\x01\x00\x00", 6) + char(frame.transparent) + '\0';
        const int local = frame.palette.isEmpty() ? 0 : 0x80 | tableBits(frame.palette.size());
        appendImageDescriptor(gif, frame.rect, local | (frame.interlaced ? 0x40 : 0));
        if (local)
            gif += colourTable(frame.palette);
        // An interlaced frame stores every eighth row from the first, every eighth from the fifth,
        // every fourth from the third, then every second from the second.
        QByteArray stored;
        const qsizetype width = frame.rect.width();
        struct Pass { int first, step; };
        const QList<Pass> passes = frame.interlaced ? QList<Pass>{{0, 8}, {4, 8}, {2, 4}, {1, 2}} : QList<Pass>{{0, 1}};
        for (const Pass pass : passes) {
            for (int y = pass.first; y < frame.rect.height(); y += pass.step)
                stored += frame.indices.mid(y * width, width);
        }
        int most = 0;
        for (const char index : stored)
            most = std::max(most, int(quint8(index)));
        gif += lzwCoded(stored, std::max(2, tableBits(most + 1) + 1));
    }
    gif += ';';
    return gif;
}

QByteArray encodedImage(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        qFatal("cannot write %s: %s", format, qPrintable(writer.errorString()));
    return bytes;
}

namespace {

QByteArray webpChunk(const char *type, QByteArray data)
{
    QByteArray out = QByteArray(type, 4) + QByteArray(4, '\0');
    qToLittleEndian(quint32(data.size()), out.data() + 4);
    if (data.size() % 2)
        data += '\0';
    return out + data;
}

QByteArray littleEndian24(int value)
{
    const char bytes[3] = {char(value & 0xff), char(value >> 8 & 0xff), char(value >> 16 & 0xff)};
    return QByteArray(bytes, 3);
}

} // namespace

QByteArray animatedWebp(const QImage &frame, QSize canvas, QPoint at, int quality)
{
    // The picture's chunks: a lossy one with alpha keeps its alpha chunk, not its extended header.
    QByteArray frameChunk = encodedImage(frame, "WEBP", quality).mid(12);
    if (frameChunk.startsWith("VP8X"))
        frameChunk = frameChunk.mid(8 + 10);
    const QByteArray extended = QByteArray("\x12\0\0\0", 4) + littleEndian24(canvas.width() - 1)
                                + littleEndian24(canvas.height() - 1);
    const QByteArray animation("\0\0\0\0\0\0", 6); // no background, looping forever
    const QByteArray placed = littleEndian24(at.x() / 2) + littleEndian24(at.y() / 2)
                              + littleEndian24(frame.width() - 1) + littleEndian24(frame.height() - 1)
                              + littleEndian24(100) + '\0' + frameChunk;
    const QByteArray body = QByteArray("WEBP") + webpChunk("VP8X", extended) + webpChunk("ANIM", animation)
                            + webpChunk("ANMF", placed);
    QByteArray riff = QByteArray("RIFF") + QByteArray(4, '\0');
    qToLittleEndian(quint32(body.size()), riff.data() + 4);
    return riff + body;
}

namespace {

// Bits as a lossless WebP stream holds them: each value's lowest bit first.
class LsbBits
{
public:
    void put(quint32 value, int bits)
    {
        m_pending |= quint64(value) << m_count;
        m_count += bits;
        for (; m_count >= 8; m_count -= 8, m_pending >>= 8)
            m_bytes += char(m_pending & 0xff);
    }

    QByteArray bytes() const { return m_count > 0 ? m_bytes + char(m_pending & 0xff) : m_bytes; }

private:
    QByteArray m_bytes;
    quint64 m_pending = 0;
    int m_count = 0;
};

// A Huffman code of the one symbol `symbol`, in the stream's short form.
void oneSymbolCode(LsbBits &bits, int symbol)
{
    bits.put(1, 1); // short form
    bits.put(0, 1); // one symbol
    const bool wide = symbol > 1;
    bits.put(wide ? 1 : 0, 1);
    bits.put(quint32(symbol), wide ? 8 : 1);
}

// A Huffman code giving every byte 8 bits, in the stream's normal form: the code of code lengths
// has the one length 8, and 256 symbols are read with it.
void byteCode(LsbBits &bits)
{
    bits.put(0, 1); // normal form
    bits.put(12 - 4, 4); // code length code lengths given: 17, 18, 0 to 5, 16, 6, 7, 8
    for (int i = 0; i < 12; ++i)
        bits.put(i == 11 ? 1 : 0, 3);
    bits.put(1, 1); // the number of symbols read is given
    bits.put(3, 3); // in 8 bits
    bits.put(256 - 2, 8);
}

// A byte as byteCode() codes it: the stream reads codes from their first bit on.
quint32 byteSymbol(int value)
{
    quint32 reversed = 0;
    for (int bit = 0; bit < 8; ++bit)
        reversed |= quint32(value >> bit & 1) << (7 - bit);
    return reversed;
}

} // namespace

QByteArray webpOfHuffmanGroups(QSize size, int groups)
{
    LsbBits bits;
    bits.put(0x2f, 8);
    bits.put(quint32(size.width() - 1), 14);
    bits.put(quint32(size.height() - 1), 14);
    bits.put(0, 1); // no alpha
    bits.put(0, 3); // version
    bits.put(0, 1); // no transform
    bits.put(0, 1); // no colour cache
    bits.put(1, 1); // an entropy image names the groups
    bits.put(0, 3); // one entropy pixel for each 4 x 4 block
    // The entropy image: no colour cache, one group of codes whose green and red (the group's
    // number) take a byte each; its pixels name the groups in turn, so that every group is used.
    bits.put(0, 1);
    byteCode(bits);      // green
    byteCode(bits);      // red
    oneSymbolCode(bits, 0); // blue
    oneSymbolCode(bits, 0); // alpha
    oneSymbolCode(bits, 0); // distance
    const int pixels = ((size.width() + 3) / 4) * ((size.height() + 3) / 4);
    for (int pixel = 0; pixel < pixels; ++pixel) {
        const int group = pixel % groups;
        bits.put(byteSymbol(group & 0xff), 8);
        bits.put(byteSymbol(group >> 8), 8);
    }
    // The groups: five codes each, of the one symbol 0, so the picture's pixels take no bits.
    for (int group = 0; group < groups; ++group) {
        for (int code = 0; code < 5; ++code)
            oneSymbolCode(bits, 0);
    }
    const QByteArray body = QByteArray("WEBP") + webpChunk("VP8L", bits.bytes() + QByteArray(8, '\0'));
    QByteArray riff = QByteArray("RIFF") + QByteArray(4, '\0');
    qToLittleEndian(quint32(body.size()), riff.data() + 4);
    return riff + body;
}
