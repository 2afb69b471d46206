#pragma once

#include <QImage>
#include <QSize>

#include <vector>

// Scales a picture down while its rows arrive, so that only the result is ever held whole: each
// pixel of the result is the mean of the source pixels that fall in it. Decoders that produce rows
// feed it directly; a picture already held whole goes through it row by row, which spares the
// whole-size conversion Qt's own scaling makes of grey, palette and 16-bit images.
class ImageRowScaler
{
public:
    // `target` no larger than `source` on either side. Invalid when the result cannot be allocated.
    ImageRowScaler(QSize source, QSize target, bool alpha);

    bool isValid() const { return !m_image.isNull(); }
    // The next row: source.width() premultiplied ARGB pixels. Rows past the source's height are ignored.
    void addRow(const QRgb *row);
    // The result (premultiplied ARGB, or RGB32 without alpha); rows never added stay transparent black.
    QImage take();

    // `image` scaled to `target` through a scaler; null when the result cannot be allocated.
    static QImage scaled(const QImage &image, QSize target);

private:
    void flush();

    QSize m_source;
    QImage m_image;
    std::vector<int> m_column;      // target column of each source column
    std::vector<int> m_columnWidth; // source columns in each target column
    std::vector<quint64> m_sums;    // four channels per target column of the band being added
    int m_sourceY = 0;
    int m_bandRows = 0;
};
