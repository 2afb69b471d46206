// The tiles of a picture drawn on demand: drawn once in one pass, a small change redrawn in place,
// a new size drawn anew, and memory bounded however far the picture is scrolled.
#include "plans/PlanTileCache.h"

#include <QPainter>
#include <QTest>

class tst_PlanTileCache : public QObject
{
    Q_OBJECT

private slots:
    void drawsOnceAndRedrawsOnlyWhatChanged()
    {
        QColor colour = Qt::red;
        QList<QRect> drawn;
        PlanTileCache cache([&](QPainter &painter, const QRect &area) {
            drawn.append(area);
            painter.fillRect(QRect(-100000, -100000, 200000, 200000), colour); // the clip keeps it to the area
        });
        const QSize size(1000, 600);
        cache.setSize(size);
        QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
        const auto paintAll = [&] {
            canvas.fill(Qt::black);
            QPainter painter(&canvas);
            cache.paint(painter, QRect(QPoint(0, 0), size));
        };
        paintAll();
        paintAll();
        QCOMPARE(drawn, QList<QRect>{QRect(QPoint(0, 0), size)}); // every tile in one pass, once
        QCOMPARE(canvas.pixelColor(999, 599), QColor(Qt::red));

        colour = Qt::blue;
        cache.redraw(QRect(250, 250, 20, 20)); // across four tiles
        QCOMPARE(drawn.last(), QRect(250, 250, 20, 20));
        paintAll();
        QCOMPARE(drawn.size(), 2);
        QCOMPARE(canvas.pixelColor(250, 250), QColor(Qt::blue));
        QCOMPARE(canvas.pixelColor(269, 269), QColor(Qt::blue));
        QCOMPARE(canvas.pixelColor(249, 249), QColor(Qt::red));
        QCOMPARE(canvas.pixelColor(270, 270), QColor(Qt::red));

        // A partial paint copies only its own rectangle.
        canvas.fill(Qt::black);
        {
            QPainter painter(&canvas);
            cache.paint(painter, QRect(10, 10, 20, 20));
        }
        QCOMPARE(canvas.pixelColor(5, 5), QColor(Qt::black));
        QCOMPARE(canvas.pixelColor(15, 15), QColor(Qt::red));

        cache.setSize(size + QSize(0, 1));
        QCOMPARE(cache.tileCount(), 0);
        paintAll();
        QCOMPARE(drawn.size(), 3);
        QCOMPARE(canvas.pixelColor(5, 5), QColor(Qt::blue));
    }

    void keepsAtMostItsBudgetWhileScrolling()
    {
        int draws = 0;
        PlanTileCache cache([&](QPainter &painter, const QRect &area) {
            ++draws;
            painter.fillRect(area, Qt::white);
        });
        const QSize size(30000, 20000);
        cache.setSize(size);
        QImage view(1200, 800, QImage::Format_ARGB32_Premultiplied);
        QRect visible;
        for (int y = 0; y + view.height() <= size.height(); y += 1500) {
            for (int x = 0; x + view.width() <= size.width(); x += 500) {
                visible = QRect(QPoint(x, y), view.size());
                QPainter painter(&view);
                painter.translate(-visible.topLeft());
                cache.paint(painter, visible);
                QVERIFY(cache.tileCount() <= PlanTileCache::maxTiles);
            }
        }
        QVERIFY(cache.byteCount() <= qsizetype(PlanTileCache::maxTiles) * PlanTileCache::tileSize * PlanTileCache::tileSize * 4);
        // What was painted last is still there.
        const int before = draws;
        QPainter painter(&view);
        painter.translate(-visible.topLeft());
        cache.paint(painter, visible);
        QCOMPARE(draws, before);

        // A paint larger than the whole budget is drawn and not kept.
        QImage small(300, 200, QImage::Format_ARGB32_Premultiplied);
        cache.clear();
        QPainter whole(&small);
        whole.scale(0.01, 0.01);
        cache.paint(whole, QRect(QPoint(0, 0), size));
        QCOMPARE(cache.tileCount(), 0);
    }
};

QTEST_MAIN(tst_PlanTileCache)
#include "tst_PlanTileCache.moc"
