/*
 * Keeps a picture as square tiles keyed by column and row, so that a repaint copies stored pixels
 * and runs the draw callback just for what is absent. A paint stamps the tiles it finds with its
 * own number, has the absent ones drawn and stored, copies them all to the target, and then trims
 * the store by those stamps. A redraw patches stored tiles in place and leaves absent ones to a
 * later paint. Both clip to the size set beforehand.
 */
#include "plans/PlanTileCache.h"

#include <QPainter>

#include <algorithm>
#include <vector>

namespace {

// The most pixels drawn in one pass (64 MB): past it the missing tiles are drawn a row at a time.
constexpr qint64 maxPassPixels = qint64(PlanTileCache::maxTiles) * PlanTileCache::tileSize * PlanTileCache::tileSize;

} // namespace

PlanTileCache::PlanTileCache(Draw draw)
    : m_draw(std::move(draw))
{
}

void PlanTileCache::setSize(const QSize &size)
{
    if (size == m_size)
        return;
    m_size = size;
    m_tiles.clear();
}

void PlanTileCache::clear()
{
    m_tiles.clear();
}

qsizetype PlanTileCache::byteCount() const
{
    qsizetype bytes = 0;
    for (const Tile &tile : m_tiles)
        bytes += tile.image.sizeInBytes();
    return bytes;
}

QRect PlanTileCache::tileRect(const QPoint &index) const
{
    // Tiles at the right and bottom edges are cut to the picture: at a width of 600, column 2
    // starts at 512 and is 88 wide.
    return QRect(QPoint(index.x() * tileSize, index.y() * tileSize), QSize(tileSize, tileSize))
           & QRect(QPoint(0, 0), m_size);
}

QImage PlanTileCache::drawn(const QRect &area) const
{
    QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Shifted first, so that the clip and the callback both work in picture coordinates.
    painter.translate(-area.topLeft());
    painter.setClipRect(area);
    m_draw(painter, area);
    return image;
}

void PlanTileCache::redraw(const QRect &area)
{
    const QRect within = area & QRect(QPoint(0, 0), m_size);
    if (within.isEmpty())
        return;
    QImage image;
    for (auto it = m_tiles.begin(); it != m_tiles.end(); ++it) {
        const QRect rect = tileRect(it.key());
        const QRect part = rect & within;
        if (part.isEmpty())
            continue;
        // Drawn once, when the first stored tile touching the area turns up; with none, the
        // callback isn't run.
        if (image.isNull())
            image = drawn(within);
        QPainter painter(&it->image);
        // Source mode replaces the old pixels even where the new ones are transparent; blending
        // would leave a removed pin visible.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(part.topLeft() - rect.topLeft(), image, part.translated(-within.topLeft()));
    }
}

void PlanTileCache::fill(const QList<QPoint> &missing)
{
    QRect bounds;
    for (const QPoint &index : missing)
        bounds |= tileRect(index);
    if (qint64(bounds.width()) * bounds.height() > maxPassPixels && bounds.height() > tileSize) {
        // Too large for one pass: a row of tiles at a time.
        QHash<int, QList<QPoint>> rows;
        for (const QPoint &index : missing)
            rows[index.y()].append(index);
        for (const QList<QPoint> &row : std::as_const(rows))
            fill(row);
        return;
    }
    const QImage image = drawn(bounds);
    // Each tile gets its own copy of its pixels, stamped with the current paint so that evict()
    // spares it.
    for (const QPoint &index : missing)
        m_tiles.insert(index, Tile{image.copy(tileRect(index).translated(-bounds.topLeft())), m_paints});
}

void PlanTileCache::paint(QPainter &painter, const QRect &exposed)
{
    const QRect area = exposed & QRect(QPoint(0, 0), m_size);
    if (area.isEmpty())
        return;
    const QPoint first(area.left() / tileSize, area.top() / tileSize);
    // right() and bottom() are inclusive: a width of 256 from 0 ends in column 0, a width of 257
    // in column 1.
    const QPoint last(area.right() / tileSize, area.bottom() / tileSize);
    if ((last.x() - first.x() + 1) * (last.y() - first.y() + 1) > maxTiles) {
        // More than the whole budget (a grab of the whole plan at high zoom): drawn, not kept.
        painter.save();
        // Intersecting keeps the caller's own clip in force.
        painter.setClipRect(area, Qt::IntersectClip);
        m_draw(painter, area);
        painter.restore();
        return;
    }
    ++m_paints;
    QList<QPoint> missing;
    for (int ty = first.y(); ty <= last.y(); ++ty) {
        for (int tx = first.x(); tx <= last.x(); ++tx) {
            if (auto found = m_tiles.find(QPoint(tx, ty)); found != m_tiles.end())
                found->lastUse = m_paints;
            else
                missing.append(QPoint(tx, ty));
        }
    }
    if (!missing.isEmpty())
        fill(missing);
    for (int ty = first.y(); ty <= last.y(); ++ty) {
        for (int tx = first.x(); tx <= last.x(); ++tx) {
            const QRect rect = tileRect(QPoint(tx, ty));
            const QRect part = rect & area;
            painter.drawImage(part.topLeft(), m_tiles.value(QPoint(tx, ty)).image, part.translated(-rect.topLeft()));
        }
    }
    // Trimmed after the copying, which needs every tile in range present.
    evict();
}

void PlanTileCache::evict()
{
    if (m_tiles.size() <= maxTiles)
        return;
    // The least recently painted go first; the tiles of the last paint stay.
    std::vector<std::pair<quint64, QPoint>> uses;
    uses.reserve(size_t(m_tiles.size()));
    for (auto it = m_tiles.cbegin(); it != m_tiles.cend(); ++it) {
        // A paint covers at most maxTiles tiles, so dropping older ones is enough: 250 old and 20
        // new lose the 14 oldest.
        if (it->lastUse != m_paints)
            uses.emplace_back(it->lastUse, it.key());
    }
    std::sort(uses.begin(), uses.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[use, index] : uses) {
        if (m_tiles.size() <= maxTiles)
            break;
        m_tiles.remove(index);
    }
}
