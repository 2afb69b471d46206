/*
 * Shrinks a picture, or a region of it, by averaging blocks of source pixels, and can turn it on
 * the way. The constructor makes the image, the map from source to target columns and the steps
 * that place each pixel; addRow then sums rows, and flush writes a target row once its last source
 * row is in. Rows are known only by their count, so they must come from the top in order, those
 * above the region included. take hands the image over at the end.
 */
#include "imaging/ImageRowScaler.h"

#include <cmath>

ImageRowScaler::ImageRowScaler(QSize source, QSize target, bool alpha, QImageIOHandler::Transformations turn,
                               QRect region, uchar *into)
    : m_source(source)
    , m_region(region.isEmpty() ? QRect(QPoint(0, 0), source) : region)
    , m_target(target)
{
    // A target no larger than the region gives each target column and row at least one source
    // pixel, so flush does not divide by zero.
    if (source.isEmpty() || target.isEmpty() || !QRect(QPoint(0, 0), source).contains(m_region)
        || target.width() > m_region.width() || target.height() > m_region.height())
        return;
    const bool quarter = turn.testFlag(QImageIOHandler::TransformationRotate90);
    const QSize result = quarter ? target.transposed() : target;
    const QImage::Format format = alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    // A buffer handed in is used in place, without padding between rows: it needs width * height *
    // 4 bytes of the turned size and must outlive the image.
    m_image = into ? QImage(into, result.width(), result.height(), qsizetype(result.width()) * 4, format)
                   : QImage(result, format);
    if (m_image.isNull())
        return;
    // A buffer handed in is new, and zero already.
    if (!into)
        m_image.fill(0);
    const bool mirror = turn.testFlag(QImageIOHandler::TransformationMirror);
    const bool flip = turn.testFlag(QImageIOHandler::TransformationFlip);
    // Counted in pixels, not bytes, because origin and steps are added to a QRgb pointer.
    const qsizetype line = m_image.bytesPerLine() / qsizetype(sizeof(QRgb));
    const qsizetype lastX = target.width() - 1;
    const qsizetype lastY = target.height() - 1;
    if (!quarter) {
        m_origin = (flip ? lastY * line : 0) + (mirror ? lastX : 0);
        m_stepX = mirror ? -1 : 1;
        m_stepY = flip ? -line : line;
    } else {
        // After the mirror and the flip, (x, y) goes to column lastY - y of row x.
        m_origin = (mirror ? lastX * line : 0) + (flip ? 0 : lastY);
        // A target 3 wide and 2 high, only turned, gives 2 columns and 3 rows: (0, 0) lands in
        // column 1 of row 0, (2, 1) in column 0 of row 2.
        m_stepX = mirror ? -line : line;
        m_stepY = flip ? 1 : -1;
    }
    const int columns = m_region.width();
    m_column.resize(size_t(columns));
    m_columnWidth.assign(size_t(target.width()), 0);
    for (int x = 0; x < columns; ++x) {
        // Ten columns into four fall as 0 0 0 1 1 2 2 2 3 3, so the widths are 3, 2, 3 and 2.
        m_column[size_t(x)] = int(qint64(x) * target.width() / columns);
        ++m_columnWidth[size_t(m_column[size_t(x)])];
    }
    m_sums.assign(size_t(target.width()) * 4, 0);
}

void ImageRowScaler::addRow(const QRgb *row)
{
    if (!isValid() || m_sourceY >= m_source.height())
        return;
    // The count goes on for rows outside the region too; `y` is negative above it.
    const int y = m_sourceY++ - m_region.top();
    const int rows = m_region.height();
    if (y < 0 || y >= rows)
        return;
    quint64 *sums = m_sums.data();
    row += m_region.left();
    for (int x = 0; x < m_region.width(); ++x) {
        const QRgb pixel = row[x];
        quint64 *at = sums + size_t(m_column[size_t(x)]) * 4;
        at[0] += qBlue(pixel);
        at[1] += qGreen(pixel);
        at[2] += qRed(pixel);
        at[3] += qAlpha(pixel);
    }
    ++m_bandRows;
    const int height = m_target.height();
    // A band ends where the next row falls to another target row: five rows into two are written
    // after rows 2 and 4.
    if (y + 1 == rows || qint64(y + 1) * height / rows != qint64(y) * height / rows)
        flush(int(qint64(y) * height / rows));
}

void ImageRowScaler::flush(int y)
{
    QRgb *out = reinterpret_cast<QRgb *>(m_image.bits()) + m_origin + y * m_stepY;
    const bool alpha = m_image.hasAlphaChannel();
    for (int x = 0; x < m_target.width(); ++x) {
        quint64 *at = m_sums.data() + size_t(x) * 4;
        const quint64 count = quint64(m_columnWidth[size_t(x)]) * quint64(m_bandRows);
        // Half the count rounds to the nearest: a sum of 7 over 4 pixels gives 2.
        const auto mean = [count](quint64 sum) { return int((sum + count / 2) / count); };
        out[x * m_stepX] = qRgba(mean(at[2]), mean(at[1]), mean(at[0]), alpha ? mean(at[3]) : 255);
        at[0] = at[1] = at[2] = at[3] = 0;
    }
    m_bandRows = 0;
}

QImage ImageRowScaler::take()
{
    return std::move(m_image);
}

QImage ImageRowScaler::scaled(const QImage &image, QSize target, QRect region, uchar *into)
{
    ImageRowScaler scaler(image.size(), target, image.hasAlphaChannel(), QImageIOHandler::TransformationNone, region,
                          into);
    if (!scaler.isValid())
        return {};
    const bool direct = image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGB32;
    // The rows past the region are not even converted.
    const int end = region.isEmpty() ? image.height() : region.bottom() + 1;
    // Starts at 0 even when the region lies lower, as addRow finds its place by counting.
    for (int y = 0; y < end; ++y) {
        if (direct) {
            scaler.addRow(reinterpret_cast<const QRgb *>(image.constScanLine(y)));
            continue;
        }
        // One row converted at a time, never the whole picture.
        QImage row(image.constScanLine(y), image.width(), 1, image.bytesPerLine(), image.format());
        // The one-row view has no colour table of its own, and indexed pixels need it to convert.
        row.setColorTable(image.colorTable());
        const QImage converted = row.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (converted.isNull())
            return {};
        scaler.addRow(reinterpret_cast<const QRgb *>(converted.constScanLine(0)));
    }
    return scaler.take();
}

QRect ImageRowScaler::centredCrop(QSize source, QSize shape, QSize least)
{
    QSize size = source;
    if (!shape.isEmpty()) {
        // Compared in whole numbers: which side of the source is cut.
        if (qint64(source.width()) * shape.height() > qint64(source.height()) * shape.width())
            size.setWidth(int(std::llround(double(source.height()) * shape.width() / shape.height())));
        else
            size.setHeight(int(std::llround(double(source.width()) * shape.height() / shape.width())));
    }
    // The source bounds come last and win over `least`, which in turn may break the shape. For
    // 4000x3000 and a square shape the crop is 3000x3000 at x 500.
    size = size.expandedTo(least).expandedTo(QSize(1, 1)).boundedTo(source);
    return QRect(QPoint((source.width() - size.width()) / 2, (source.height() - size.height()) / 2), size);
}
