#pragma once

#include <QImage>
#include <QImageIOHandler>
#include <QRect>
#include <QSize>

#include <vector>

// Scales a picture down while its rows arrive, so that only the result is ever held whole: each
// pixel of the result is the mean of the source pixels that fall in it. Decoders that produce rows
// feed it directly; a picture already held whole goes through it row by row, which spares the
// whole-size conversion Qt's own scaling makes of grey, palette and 16-bit images.
class ImageRowScaler
{
public:
    // Only `region` of the source (all of it when empty) makes the result: the rows and columns
    // outside it are passed over as they arrive. `target` no larger than the region on either
    // side. The result is turned by `turn` (mirror and flip first, then a quarter turn clockwise)
    // as its rows are written, so a turned picture is never held twice; a quarter turn swaps the
    // result's sides. It is written into `into` when given (new, so zero; 4 bytes a pixel, rows of
    // the result's width one after the other), else allocated. Invalid when the result cannot be allocated or
    // the region is not in the source.
    ImageRowScaler(QSize source, QSize target, bool alpha,
                   QImageIOHandler::Transformations turn = QImageIOHandler::TransformationNone, QRect region = {},
                   uchar *into = nullptr);

    bool isValid() const { return !m_image.isNull(); }
    // The next row: source.width() premultiplied ARGB pixels. Rows past the source's height are ignored.
    void addRow(const QRgb *row);
    // The result (premultiplied ARGB, or RGB32 without alpha); rows never added stay transparent black.
    QImage take();

    // `region` of `image` (all of it when empty) scaled to `target` through a scaler, into `into`
    // when given; null when the result cannot be allocated.
    static QImage scaled(const QImage &image, QSize target, QRect region = {}, uchar *into = nullptr);

    // The middle of a picture of `source` pixels cut to the shape of `shape`, as a tile that the
    // picture fills shows it; at least `least` (no larger than `source`) on either side.
    static QRect centredCrop(QSize source, QSize shape, QSize least = {});

private:
    void flush(int y);

    QSize m_source;
    QRect m_region;
    QSize m_target;
    QImage m_image;
    // Where result pixel (x, y) of the unturned target lands: m_origin + x * m_stepX + y * m_stepY.
    qsizetype m_origin = 0;
    qsizetype m_stepX = 1;
    qsizetype m_stepY = 0;
    std::vector<int> m_column;      // target column of each source column of the region
    std::vector<int> m_columnWidth; // source columns in each target column
    std::vector<quint64> m_sums;    // four channels per target column of the band being added
    int m_sourceY = 0;
    int m_bandRows = 0;
};
