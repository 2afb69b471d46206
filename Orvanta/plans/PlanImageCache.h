#pragma once

#include "plans/PlanTileCache.h"

#include <QImage>
#include <QRect>
#include <QSize>

class QPainter;

// The plan image at its displayed size, scaled once per zoom step instead of at every paint.
//
// Shown smaller than the source (the usual case) the whole image is scaled down once, with area
// averaging, into one image no larger than the source. Shown larger, a whole upscaled copy could
// take hundreds of megabytes at high zoom, so it is scaled in tiles (PlanTileCache), each made the
// first time it is painted and dropped once it is far from what is painted. Either way a paint
// only copies pixels.
class PlanImageCache
{
public:
    PlanImageCache();

    // `scaled`, when given, is `source` already scaled down (scaledDown) to the size it is going to
    // be displayed at, made away from the GUI thread; it is kept if that is the target size.
    void setSource(const QImage &source, const QImage &scaled = {});
    const QImage &source() const { return m_source; }
    // The size the image is displayed at, in device pixels; a new size drops the scaled copy.
    void setTargetSize(const QSize &size);
    QSize targetSize() const { return m_target; }

    // Paints the part of the displayed image inside `exposed` (device pixels, origin at the
    // image's top-left corner) with `painter`, which must be in device pixels too.
    void paint(QPainter &painter, const QRect &exposed);

    // `source` at `target`, no larger than it, as it is displayed: the one scaling pass of a zoom step.
    static QImage scaledDown(const QImage &source, QSize target);
    // Whether a source of `source` pixels shown at `target` is scaled whole (scaledDown), rather
    // than scaled up in tiles.
    static bool scalesWhole(QSize source, QSize target);

    // How many scaling passes ran since the source was set (the tests check it stays one per size,
    // and none for a source that came with its scaled copy).
    int scaleCount() const { return m_scaleCount; }
    // The memory the scaled copy takes.
    qsizetype byteCount() const { return m_scaled.sizeInBytes() + m_tiles.byteCount(); }

private:
    void drawScaled(QPainter &painter, const QRect &area) const;

    QImage m_source;
    QSize m_target;
    QImage m_scaled; // the whole image, when it is shown no larger than the source
    PlanTileCache m_tiles;
    int m_scaleCount = 0;
};
