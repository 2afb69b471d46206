// The pictures of the task screens, the list's thumbnails and the detail's media tiles, against
// a server sending a small file that declares a huge picture: read no larger than they are shown
// (a very wide one only its middle, as the square shows it), and refused, with the placeholder,
// when they cannot be read small.
#include "support/HugeImages.h"
#include "support/RecordingServer.h"
#include "tasks/MediaTile.h"
#include "tasks/ThumbnailCache.h"

#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

class tst_TaskPictures : public QObject
{
    Q_OBJECT

private slots:
    void readAtTheSizeShown_data()
    {
        QTest::addColumn<QString>("consumer");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("shows");
        QTest::addColumn<int>("kept"); // the side of the square image the tile keeps; 0: the tile's own

        const QByteArray huge = hugePng(QSize(9000, 9000)); // 324 MB once decoded whole
        const QByteArray unreadable = hugePng(QSize(10000, 10000), PngLayout::interlaced); // held whole: 400 MB
        const QByteArray wide = hugePng(QSize(1'000'000, 67)); // 268 MB once decoded whole, 67 rows cover the tile
        for (const QString &consumer : {u"thumbnail"_s, u"media tile"_s}) {
            QTest::addRow("%s, huge", qPrintable(consumer)) << consumer << huge << true << 0;
            QTest::addRow("%s, too large to read small", qPrintable(consumer)) << consumer << unreadable << false << 0;
        }
        // The thumbnail is cut to its 48 points; the media tile's 96 are more than the picture's height.
        QTest::newRow("thumbnail, very wide") << u"thumbnail"_s << wide << true << 0;
        QTest::newRow("media tile, very wide") << u"media tile"_s << wide << true << 67;
    }

    void readAtTheSizeShown()
    {
        QFETCH(QString, consumer);
        QFETCH(QByteArray, file);
        QFETCH(bool, shows);
        QFETCH(int, kept);
        RecordingServer server;
        server.setDefaultReply(RecordingServer::Reply::text(200, file, "image/png"));
        const QUrl url = server.url(u"/media/1.png"_s);
        QWidget screen;
        resetPeakMemory();
        const double before = peakMemoryMB();

        if (consumer == u"thumbnail"_s) {
            ThumbnailCache cache(&screen, QSize(48, 48));
            QVERIFY(!cache.thumbnail(url));
            QTRY_COMPARE_WITH_TIMEOUT(cache.running(), 0, 60'000);
            QCOMPARE(cache.hasFailed(url), !shows);
            if (shows)
                QCOMPARE(cache.thumbnail(url)->deviceIndependentSize().toSize(), QSize(48, 48));
        } else {
            auto tile = std::make_unique<MediaTile>(url, url, &screen);
            QTRY_VERIFY_WITH_TIMEOUT(tile->state() != MediaTile::State::loading, 60'000);
            QCOMPARE(tile->state(), shows ? MediaTile::State::loaded : MediaTile::State::failed);
            const int side = kept ? kept : qCeil(MediaTile::side * tile->devicePixelRatioF());
            QCOMPARE(tile->image().size(), shows ? QSize(side, side) : QSize(0, 0));
        }
        const double grown = peakMemoryMB() - before;
        QVERIFY2(grown < 60, qPrintable(u"peak grew by %1 MB"_s.arg(grown)));
    }
};

QTEST_MAIN(tst_TaskPictures)
#include "tst_TaskPictures.moc"
