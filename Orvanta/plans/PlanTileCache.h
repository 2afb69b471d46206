#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>

class QPainter;

// A picture drawn on demand in tiles of device pixels, so that a repaint only copies pixels: the
// plan's finished picture (plan, zones and pins) and the plan image scaled up.
//
// Tiles are drawn the first time they are painted, the missing ones of a paint together in one
// pass: a zone is costly to draw and often spans several tiles. Only the tiles near what was
// painted last are kept, as at high zoom the whole picture would take hundreds of megabytes. A
// change to a small area redraws just that area in the kept tiles.
class PlanTileCache
{
public:
    static constexpr int tileSize = 256;
    // About 64 MB of tiles: several screens' worth even on a large high-density display.
    static constexpr int maxTiles = 256;

    // Draws the picture's part inside `area` with `painter`, which is in device pixels with its
    // origin at the picture's top-left corner and clipped to `area`; the area is transparent.
    using Draw = std::function<void(QPainter &painter, const QRect &area)>;

    explicit PlanTileCache(Draw draw);

    // The picture's size in device pixels; a new size drops every tile.
    void setSize(const QSize &size);
    QSize size() const { return m_size; }
    void clear();
    // Draws `area` (device pixels) again in the tiles that are kept.
    void redraw(const QRect &area);

    // Paints the part of the picture inside `exposed` (device pixels) with `painter`, which must
    // be in device pixels too with its origin at the picture's top-left corner.
    void paint(QPainter &painter, const QRect &exposed);

    int tileCount() const { return int(m_tiles.size()); }
    qsizetype byteCount() const;

private:
    struct Tile
    {
        QImage image;
        quint64 lastUse = 0;
    };

    QRect tileRect(const QPoint &index) const;
    QImage drawn(const QRect &area) const;
    void fill(const QList<QPoint> &missing);
    void evict();

    Draw m_draw;
    QSize m_size;
    QHash<QPoint, Tile> m_tiles;
    quint64 m_paints = 0;
};
