#include "support/HugeImages.h"

#include <QFile>
#include <QtEndian>

#include <zlib.h>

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

// Deflates rows one at a time into `out`.
class RowCompressor
{
public:
    RowCompressor() { deflateInit(&m_stream, Z_BEST_SPEED); }
    ~RowCompressor() { deflateEnd(&m_stream); }

    void add(const QByteArray &row, int flush = Z_NO_FLUSH)
    {
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(row.constData()));
        m_stream.avail_in = uInt(row.size());
        char buffer[16384];
        do {
            m_stream.next_out = reinterpret_cast<Bytef *>(buffer);
            m_stream.avail_out = sizeof buffer;
            deflate(&m_stream, flush);
            out.append(buffer, qsizetype(sizeof buffer - m_stream.avail_out));
        } while (m_stream.avail_out == 0);
    }
    void finish() { add(QByteArray(), Z_FINISH); }

    QByteArray out;

private:
    z_stream m_stream{};
};

} // namespace

QByteArray hugePng(QSize size, PngLayout layout)
{
    // Rows of filter type 0, the top half black and the bottom half grey.
    const int channels = layout == PngLayout::grey ? 1 : 3;
    RowCompressor compressor;
    const auto addRows = [&](int width, int firstY, int stepY) {
        if (width <= 0)
            return;
        const QByteArray black = QByteArray(1, '\0') + QByteArray(qsizetype(width) * channels, '\0');
        const QByteArray grey = QByteArray(1, '\0') + QByteArray(qsizetype(width) * channels, '\x80');
        for (int y = firstY; y < size.height(); y += stepY)
            compressor.add(y < size.height() / 2 ? black : grey);
    };
    if (layout == PngLayout::interlaced) {
        struct Pass { int x, y, dx, dy; };
        for (const Pass pass : {Pass{0, 0, 8, 8}, Pass{4, 0, 8, 8}, Pass{0, 4, 4, 8}, Pass{2, 0, 4, 4}, Pass{0, 2, 2, 4},
                                Pass{1, 0, 2, 2}, Pass{0, 1, 1, 2}})
            addRows((size.width() - pass.x + pass.dx - 1) / pass.dx, pass.y, pass.dy);
    } else {
        addRows(size.width(), 0, 1);
    }
    compressor.finish();

    QByteArray header(13, '\0');
    qToBigEndian(quint32(size.width()), header.data());
    qToBigEndian(quint32(size.height()), header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = channels == 1 ? 0 : 2; // grey or RGB
    header[12] = layout == PngLayout::interlaced ? 1 : 0;
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressor.out);
    appendChunk(png, "IEND", QByteArray());
    return png;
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
