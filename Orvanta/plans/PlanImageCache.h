#pragma once

#include <QHash>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

class QPainter;

// The plan image at its displayed size, scaled once per zoom step instead of at every paint.
//
// Shown smaller than the source (the usual case) the whole image is scaled down once, with area
// averaging, into one image no larger than the source. Shown larger, a whole upscaled copy could
// take hundreds of megabytes at high zoom, so it is scaled in tiles, each made the first time it
// is painted and kept until the size changes again. Either way a paint only copies pixels.
class PlanImageCache
{
public:
    static constexpr int tileSize = 512;

    void setSource(const QImage &source);
    const QImage &source() const { return m_source; }
    // The size the image is displayed at, in device pixels; a new size drops the scaled copy.
    void setTargetSize(const QSize &size);
    QSize targetSize() const { return m_target; }

    // Paints the part of the displayed image inside `exposed` (device pixels, origin at the
    // image's top-left corner) with `painter`, which must be in device pixels too.
    void paint(QPainter &painter, const QRect &exposed);

    // How many scaling passes ran since the source was set (the tests check it stays one per size).
    int scaleCount() const { return m_scaleCount; }

private:
    const QImage &tile(const QPoint &index);

    QImage m_source;
    QSize m_target;
    QImage m_scaled; // the whole image, when it is shown no larger than the source
    QHash<QPoint, QImage> m_tiles;
    int m_scaleCount = 0;
};
