/*
 * Paints the plan at its target size, choosing at each paint between one whole scaled copy and
 * tiles. Tiles are filled through drawScaled, handed to the tile cache on construction. Nothing is
 * painted until both a source and a target size are set.
 */
#include "plans/PlanImageCache.h"

#include <QPainter>

PlanImageCache::PlanImageCache()
    : m_tiles([this](QPainter &painter, const QRect &area) { drawScaled(painter, area); })
{
}

void PlanImageCache::setSource(const QImage &source, const QImage &scaled)
{
    m_source = source;
    // A copy made for another size, say before a zoom step, is dropped, and paint makes its own.
    m_scaled = !scaled.isNull() && scaled.size() == m_target ? scaled : QImage();
    m_tiles.clear();
    m_scaleCount = 0;
}

QImage PlanImageCache::scaledDown(const QImage &source, QSize target)
{
    return source.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

bool PlanImageCache::scalesWhole(QSize source, QSize target)
{
    // Equal sizes count as whole; one axis larger than the source is enough for tiles.
    return !target.isEmpty() && target.width() <= source.width() && target.height() <= source.height();
}

void PlanImageCache::setTargetSize(const QSize &size)
{
    if (size == m_target)
        return;
    m_target = size;
    m_scaled = QImage();
    m_tiles.setSize(size);
}

void PlanImageCache::paint(QPainter &painter, const QRect &exposed)
{
    if (m_source.isNull() || m_target.isEmpty())
        return;
    const QRect area = exposed & QRect(QPoint(0, 0), m_target);
    if (area.isEmpty())
        return;
    if (scalesWhole(m_source.size(), m_target)) {
        if (m_scaled.isNull()) {
            m_scaled = scaledDown(m_source, m_target);
            ++m_scaleCount;
        }
        painter.drawImage(area.topLeft(), m_scaled, area);
        return;
    }
    // No tiles yet means a new pass begins; later tiles of that pass are not counted.
    if (m_tiles.tileCount() == 0)
        ++m_scaleCount;
    m_tiles.paint(painter, area);
}

void PlanImageCache::drawScaled(QPainter &painter, const QRect &area) const
{
    // Maps the tile back onto the source: at three times the width, x 300 reads from source x 100.
    // paint has already ruled out an empty source.
    const double sx = double(m_target.width()) / m_source.width();
    const double sy = double(m_target.height()) / m_source.height();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(area), m_source, QRectF(area.x() / sx, area.y() / sy, area.width() / sx, area.height() / sy));
}
