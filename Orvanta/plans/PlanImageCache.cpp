#include "plans/PlanImageCache.h"

#include <QPainter>

void PlanImageCache::setSource(const QImage &source)
{
    m_source = source;
    m_scaled = QImage();
    m_tiles.clear();
    m_scaleCount = 0;
}

void PlanImageCache::setTargetSize(const QSize &size)
{
    if (size == m_target)
        return;
    m_target = size;
    m_scaled = QImage();
    m_tiles.clear();
}

void PlanImageCache::paint(QPainter &painter, const QRect &exposed)
{
    if (m_source.isNull() || m_target.isEmpty())
        return;
    const QRect area = exposed & QRect(QPoint(0, 0), m_target);
    if (area.isEmpty())
        return;
    if (m_target.width() <= m_source.width() && m_target.height() <= m_source.height()) {
        if (m_scaled.isNull()) {
            m_scaled = m_source.scaled(m_target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            ++m_scaleCount;
        }
        painter.drawImage(area.topLeft(), m_scaled, area);
        return;
    }
    for (int ty = area.top() / tileSize; ty <= area.bottom() / tileSize; ++ty) {
        for (int tx = area.left() / tileSize; tx <= area.right() / tileSize; ++tx) {
            const QImage &image = tile({tx, ty});
            const QRect tileRect(QPoint(tx * tileSize, ty * tileSize), image.size());
            const QRect part = tileRect & area;
            painter.drawImage(part.topLeft(), image, part.translated(-tileRect.topLeft()));
        }
    }
}

const QImage &PlanImageCache::tile(const QPoint &index)
{
    if (const auto found = m_tiles.constFind(index); found != m_tiles.constEnd())
        return *found;
    if (m_tiles.isEmpty())
        ++m_scaleCount;
    const QRect rect = QRect(QPoint(index.x() * tileSize, index.y() * tileSize), QSize(tileSize, tileSize))
                       & QRect(QPoint(0, 0), m_target);
    const double sx = double(m_target.width()) / m_source.width();
    const double sy = double(m_target.height()) / m_source.height();
    QImage image(rect.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, rect.width(), rect.height()), m_source,
                      QRectF(rect.x() / sx, rect.y() / sy, rect.width() / sx, rect.height() / sy));
    painter.end();
    return *m_tiles.insert(index, image);
}
