#include "imaging/ImageRowScaler.h"

ImageRowScaler::ImageRowScaler(QSize source, QSize target, bool alpha, QImageIOHandler::Transformations turn)
    : m_source(source)
    , m_target(target)
{
    if (source.isEmpty() || target.isEmpty() || target.width() > source.width() || target.height() > source.height())
        return;
    const bool quarter = turn.testFlag(QImageIOHandler::TransformationRotate90);
    m_image = QImage(quarter ? target.transposed() : target, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (m_image.isNull())
        return;
    m_image.fill(0);
    const bool mirror = turn.testFlag(QImageIOHandler::TransformationMirror);
    const bool flip = turn.testFlag(QImageIOHandler::TransformationFlip);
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
        m_stepX = mirror ? -line : line;
        m_stepY = flip ? 1 : -1;
    }
    m_column.resize(size_t(source.width()));
    m_columnWidth.assign(size_t(target.width()), 0);
    for (int x = 0; x < source.width(); ++x) {
        m_column[size_t(x)] = int(qint64(x) * target.width() / source.width());
        ++m_columnWidth[size_t(m_column[size_t(x)])];
    }
    m_sums.assign(size_t(target.width()) * 4, 0);
}

void ImageRowScaler::addRow(const QRgb *row)
{
    if (!isValid() || m_sourceY >= m_source.height())
        return;
    quint64 *sums = m_sums.data();
    for (int x = 0; x < m_source.width(); ++x) {
        const QRgb pixel = row[x];
        quint64 *at = sums + size_t(m_column[size_t(x)]) * 4;
        at[0] += qBlue(pixel);
        at[1] += qGreen(pixel);
        at[2] += qRed(pixel);
        at[3] += qAlpha(pixel);
    }
    ++m_bandRows;
    ++m_sourceY;
    const int height = m_target.height();
    const bool last = m_sourceY == m_source.height();
    if (last || qint64(m_sourceY) * height / m_source.height() != qint64(m_sourceY - 1) * height / m_source.height())
        flush();
}

void ImageRowScaler::flush()
{
    const int y = int(qint64(m_sourceY - 1) * m_target.height() / m_source.height());
    QRgb *out = reinterpret_cast<QRgb *>(m_image.bits()) + m_origin + y * m_stepY;
    const bool alpha = m_image.hasAlphaChannel();
    for (int x = 0; x < m_target.width(); ++x) {
        quint64 *at = m_sums.data() + size_t(x) * 4;
        const quint64 count = quint64(m_columnWidth[size_t(x)]) * quint64(m_bandRows);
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

QImage ImageRowScaler::scaled(const QImage &image, QSize target)
{
    ImageRowScaler scaler(image.size(), target, image.hasAlphaChannel());
    if (!scaler.isValid())
        return {};
    const bool direct = image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGB32;
    for (int y = 0; y < image.height(); ++y) {
        if (direct) {
            scaler.addRow(reinterpret_cast<const QRgb *>(image.constScanLine(y)));
            continue;
        }
        // One row converted at a time, never the whole picture.
        QImage row(image.constScanLine(y), image.width(), 1, image.bytesPerLine(), image.format());
        row.setColorTable(image.colorTable());
        const QImage converted = row.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (converted.isNull())
            return {};
        scaler.addRow(reinterpret_cast<const QRgb *>(converted.constScanLine(0)));
    }
    return scaler.take();
}
