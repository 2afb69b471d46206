// Writes the seeds of fuzz_decode_image into the directory it is given: small files of the shapes
// that cost a decoder more than their pixels (text chunks, wide 1-bit rows, a long zlib tail,
// refinement scans, EXIF orientations), of GIF and WebP files, still and animated, and of formats
// that are refused unread (SVG, svgz, BMP). The fuzzer grows them; each stays a few KB here
// so that the suite's replay is quick.
//
//   build/fuzz/fuzz/decode_image_seeds fuzz/corpus/decode_image

#include "support/HugeImages.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QtEndian>

#include <zlib.h>

#include <cstdio>

namespace {

QByteArray chunk(const char *type, const QByteArray &data)
{
    const QByteArray typed = QByteArray(type) + data;
    QByteArray out(4, '\0');
    qToBigEndian(quint32(data.size()), out.data());
    out += typed;
    char crc[4];
    qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size()))), crc);
    return out + QByteArray(crc, 4);
}

// A PNG of `width` × `height` declared, `depth` bits of `colour` type, whose image data is `idat`.
QByteArray png(quint32 width, quint32 height, int depth, int colour, const QByteArray &idat,
               const QByteArray &before = {}, bool interlaced = false)
{
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = char(depth);
    header[9] = char(colour);
    header[12] = interlaced ? 1 : 0;
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + before + chunk("IDAT", idat)
           + chunk("IEND", {});
}

// `rows` rows of filter type 0 and `rowBytes` zero bytes each.
QByteArray zeroRows(qint64 rowBytes, int rows)
{
    return QByteArray(1 + rowBytes, '\0').repeated(rows);
}

QByteArray jpeg(const QImage &image)
{
    return encodedImage(image, "JPEG");
}

// An APP1 segment with an EXIF orientation, in either byte order, right after the start of image.
QByteArray withOrientation(const QByteArray &bytes, int orientation, bool bigEndian)
{
    QByteArray tiff = bigEndian ? QByteArray("MM\0\x2a\0\0\0\x08", 8) : QByteArray("II\x2a\0\x08\0\0\0", 8);
    const auto put16 = [&](int value) {
        char out[2];
        bigEndian ? qToBigEndian(quint16(value), out) : qToLittleEndian(quint16(value), out);
        tiff += QByteArray(out, 2);
    };
    const auto put32 = [&](quint32 value) {
        char out[4];
        bigEndian ? qToBigEndian(value, out) : qToLittleEndian(value, out);
        tiff += QByteArray(out, 4);
    };
    put16(1);      // one entry
    put16(0x0112); // orientation
    put16(3);      // SHORT
    put32(1);
    put16(orientation);
    put16(0);
    put32(0);      // no next directory
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    char length[2];
    qToBigEndian(quint16(payload.size() + 2), length);
    segment += QByteArray(length, 2) + payload;
    return bytes.left(2) + segment + bytes.mid(2);
}

QByteArray svg(const QByteArray &body)
{
    return "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'>" + body + "</svg>";
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    int written = 0;
    const auto write = [&](const char *name, const QByteArray &bytes) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", name);
        ++written;
    };

    // Text, profile and unknown chunks beside a 1 × 1 picture.
    const QByteArray onePixel = zlibStream(zeroRows(1, 1));
    const QByteArray spaces(4096, ' ');
    write("png_text_chunks.png",
          png(1, 1, 8, 0, onePixel,
              chunk("zTXt", QByteArray("Comment\0\0", 9) + zlibStream(spaces)).repeated(4)
                  + chunk("iTXt", QByteArray("Comment\0\1\0\0\0", 12) + zlibStream(spaces))
                  + chunk("tEXt", QByteArray("Title\0", 6) + spaces.left(256))
                  + chunk("iCCP", QByteArray("icc\0\0", 5) + zlibStream(spaces))
                  + chunk("sPLT", QByteArray("grey\0\x08", 6) + QByteArray(6, '\0').repeated(16))
                  + chunk("orVa", spaces.left(64))));
    // Wide 1-bit rows: a hundred thousand pixels a row, a few bytes each once compressed.
    write("png_wide_1bit.png", png(100'000, 16, 1, 0, zlibStream(zeroRows(12'500, 16))));
    write("png_wide_1bit_cut.png", png(100'000, 1'000'000, 1, 0, zlibStream(zeroRows(12'500, 16))));
    // The picture's one row, then a long zlib tail of zeros in the same stream.
    write("png_zlib_tail.png", png(1, 1, 8, 0, zlibStream(zeroRows(1, 1) + QByteArray(1 << 20, '\0'))));
    write("png_interlaced_large.png", png(4096, 4096, 8, 2, zlibStream(zeroRows(3 * 4096 / 8, 64)), {}, true));

    // Progressive refinement scans over a picture declaring more than its data.
    const QImage grey = [] {
        QImage image(64, 64, QImage::Format_Grayscale8);
        image.fill(90);
        return image;
    }();
    const QImage colour = [] {
        QImage image(48, 32, QImage::Format_RGB32);
        image.fill(qRgb(200, 40, 90));
        return image;
    }();
    write("jpeg_refinement_scans.jpg", withScans(declaringSize(progressiveJpeg(grey), QSize(1600, 1600)), 60));
    write("jpeg_progressive_declaring_12800.jpg", declaringSize(progressiveJpeg(grey), QSize(12800, 12800)));
    for (int orientation = 1; orientation <= 8; ++orientation) {
        write(qPrintable(QStringLiteral("jpeg_orientation_%1_le.jpg").arg(orientation)),
              withOrientation(jpeg(colour), orientation, false));
    }
    write("jpeg_orientation_6_be.jpg", withOrientation(jpeg(colour), 6, true));
    write("jpeg_orientation_8_progressive.jpg", withOrientation(progressiveJpeg(colour), 8, false));

    // Refused unread: SVG, plain and inflated from an svgz, and BMP.
    write("svgz_huge_comment.svgz", gzipped(svg("<!--" + QByteArray(1 << 20, ' ') + "-->")));
    write("svg_many_elements.svg", svg(QByteArray("<rect width='3' height='2'/>").repeated(120)));
    write("svgz_many_elements.svgz", gzipped(svg(QByteArray("<rect/>").repeated(20'000))));
    write("svg_text.svg", svg("<text x='4' y='20'>" + QByteArray("plano ").repeated(40) + "<tspan>b</tspan></text>"));
    write("svg_nested_groups.svg", svg(QByteArray("<g>").repeated(200) + "<circle r='4'/>" + QByteArray("</g>").repeated(200)));
    write("bmp_rgb.bmp", encodedImage(colour, "BMP"));
    write("bmp_palette.bmp", encodedImage(colour.convertToFormat(QImage::Format_Indexed8), "BMP"));
    write("bmp_mono.bmp", encodedImage(colour.convertToFormat(QImage::Format_Mono), "BMP"));

    // A GIF whose screen is larger than its frame or that restores the previous picture, WebP
    // lossy, lossless and animated.
    write("gif.gif", craftedGif({QSize(40, 30), QRect(0, 0, 40, 30)}));
    write("gif_screen_past_its_frame.gif", craftedGif({QSize(3000, 40), QRect(4, 4, 10, 10), 1}));
    write("gif_restoring.gif", craftedGif({QSize(40, 30), QRect(5, 5, 20, 20), 3, false, "orvanta"}));
    write("webp_lossy.webp", encodedImage(colour, "WEBP", 80));
    write("webp_lossless.webp", encodedImage(colour.convertToFormat(QImage::Format_ARGB32), "WEBP", 100));
    write("webp_animated.webp", animatedWebp(colour.convertToFormat(QImage::Format_ARGB32), QSize(120, 80), QPoint(10, 20)));
    std::printf("wrote %d seeds\n", written);
    return 0;
}
