// Plan images: fetched without credentials, measured in pixels, failures as the plan screens
// expect them.

#include "imaging/BoundedDecode.h"
#include "ui/RemoteImageLoader.h"
#include "support/APIErrorPrinters.h"
#include "support/HugeImages.h"
#include "support/RecordingServer.h"
#include "support/StreamingServer.h"
#include "support/TaskRunner.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtEndian>
#include <QTest>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

QImage filled(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(Qt::darkCyan);
    return image;
}

qsizetype markerAt(const QByteArray &jpeg, uchar marker)
{
    for (qsizetype at = 2; at + 4 < jpeg.size();) {
        if (uchar(jpeg.at(at + 1)) == marker)
            return at;
        at += 2 + ((uchar(jpeg.at(at + 2)) << 8) | uchar(jpeg.at(at + 3)));
    }
    qFatal("no marker %x", marker);
}

// Behind the start of the image: a restart marker, which has no length, two stray bytes, and a
// comment whose length, read from the stray bytes, looks like a baseline frame header. A walk
// that reads a length after every marker jumps from the restart marker straight to that "frame".
QByteArray behindStandaloneMarkers(const QByteArray &jpeg)
{
    const QByteArray trick("\xFF\xD0\x00\x04\xFF\xFE\xFF\xC0", 8);
    return jpeg.left(2) + trick + QByteArray(0xFFC0 - 2, '\0') + jpeg.mid(2);
}

// A sequential JPEG whose first scan carries only the first component: libjpeg then keeps the
// whole picture's coefficients until the other components' scans came.
QByteArray nonInterleaved(const QByteArray &jpeg)
{
    const qsizetype sos = markerAt(jpeg, 0xDA);
    const int length = (uchar(jpeg.at(sos + 2)) << 8) | uchar(jpeg.at(sos + 3));
    const int components = uchar(jpeg.at(sos + 4));
    QByteArray scan("\xFF\xDA\x00\x08\x01", 5);
    scan += jpeg.mid(sos + 5, 2);                         // the first component and its tables
    scan += jpeg.mid(sos + 5 + 2 * components, 3);        // spectral selection and approximation
    return jpeg.left(sos) + scan + jpeg.mid(sos + 2 + length);
}

// The bounds of a decode scaled down 8 times a side: a plan of 8192 × 8192 becomes one of
// 1024 × 1024, so the paths of huge pictures run on pictures of a few hundred pixels. What the
// decoders keep whatever the picture's size (libpng's and libjpeg's own state, up to 1 MB) does
// not shrink with it: room for that is added to the scaled bound.
constexpr int scale = 8;
constexpr int limitSide = 8192 / scale;

DecodeBounds smallBounds()
{
    DecodeBounds bounds;
    constexpr qint64 area = qint64(scale) * scale;
    bounds.pixels = remoteImageMaxPixels / area;
    bounds.heldBytes = remoteImageMaxDecodeBytes / area + 1088 * 1024;
    bounds.work = remoteImageMaxDecodeWork / area;
    bounds.budget = bounds.heldBytes;
    return bounds;
}

QByteArray svgDocument(const QByteArray &body, QSize size = QSize(120, 60))
{
    return "<svg xmlns='http://www.w3.org/2000/svg' width='" + QByteArray::number(size.width()) + "' height='"
           + QByteArray::number(size.height()) + "'>" + body + "</svg>";
}

// Three bands of `size`, red, green and blue, side by side across a wide picture or one above the
// other down a tall one: the green one is the middle a square tile shows.
QImage bands(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    const bool wide = size.width() > size.height();
    const int third = (wide ? size.width() : size.height()) / 3;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const int band = (wide ? x : y) / third;
            image.setPixel(x, y, band == 0 ? qRgb(220, 0, 0) : band == 1 ? qRgb(0, 220, 0) : qRgb(0, 0, 220));
        }
    }
    return image;
}

// The times a file is opened or read, as the kernel reports them while the counter lives.
class FileUseCounter
{
public:
    explicit FileUseCounter(const QString &path)
        : m_inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_inotify >= 0 && inotify_add_watch(m_inotify, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS) < 0) {
            close(m_inotify);
            m_inotify = -1;
        }
    }
    ~FileUseCounter()
    {
        if (m_inotify >= 0)
            close(m_inotify);
    }
    FileUseCounter(const FileUseCounter &) = delete;
    FileUseCounter &operator=(const FileUseCounter &) = delete;

    bool isValid() const { return m_inotify >= 0; }
    int uses()
    {
        alignas(inotify_event) char events[4096];
        for (ssize_t got; (got = read(m_inotify, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < got; at += ssize_t(sizeof(inotify_event)) + reinterpret_cast<inotify_event *>(events + at)->len)
                ++m_uses;
        }
        return m_uses;
    }

private:
    int m_inotify;
    int m_uses = 0;
};

// A download started with its screen `owner`, followed from outside.
struct Load
{
    bool done = false;
    std::optional<APIError> error;
    std::optional<RemoteImage> image;
};

void start(QUrl url, QObject *owner, QSize shown, std::shared_ptr<Load> load)
{
    [](QUrl url, QObject *owner, QSize shown, std::shared_ptr<Load> load) -> QCoro::Task<> {
        try {
            load->image = co_await loadRemoteImage(url, owner, shown);
        } catch (const APIError &e) {
            load->error = e;
        }
        load->done = true;
    }(url, owner, shown, load);
}

} // namespace

class tst_RemoteImageLoader : public QObject
{
    Q_OBJECT

private slots:
    void measuresInPixels_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSizeF>("size");
        QTest::newRow("png") << encodedImage(filled(320, 200), "PNG") << QSizeF(320, 200);
        QImage highResolution = filled(300, 150);
        highResolution.setDotsPerMeterX(5669); // 144 dots per inch
        highResolution.setDotsPerMeterY(5669);
        QTest::newRow("png at 144 dpi") << encodedImage(highResolution, "PNG") << QSizeF(300, 150);
        QTest::newRow("jpeg") << encodedImage(filled(64, 48), "JPEG") << QSizeF(64, 48);
        QTest::newRow("grey jpeg") << encodedImage(filled(64, 48, QImage::Format_Grayscale8), "JPEG") << QSizeF(64, 48);
        QTest::newRow("gif") << craftedGif({QSize(30, 20), QRect(0, 0, 30, 20)}) << QSizeF(30, 20);
        if (QImageWriter::supportedImageFormats().contains("webp"))
            QTest::newRow("webp") << encodedImage(filled(40, 90), "WEBP") << QSizeF(40, 90);
        // Just within the pixel limit: read whole, not smaller.
        QTest::newRow("large scan") << hugePng(QSize(1280, 816)) << QSizeF(1280, 816);
    }

    void measuresInPixels()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSizeF, size);
        const ScopedDecodeBounds bounds(smallBounds());
        RecordingServer server;
        server.enqueue(RecordingServer::Reply::text(200, bytes, "image/png"));
        const TaskOutcome<RemoteImage> outcome = runTask(loadRemoteImage(server.url(QStringLiteral("/media/maps/7.png"))));
        QVERIFY(outcome.finished);
        QVERIFY2(!outcome.error, outcome.error ? qPrintable(outcome.error->message) : "");
        QCOMPARE(outcome.value->size, size);
        QCOMPARE(QSizeF(outcome.value->image.size()), size);

        const RecordedRequest r = server.lastRequest();
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.path, QStringLiteral("/media/maps/7.png"));
        QVERIFY(!r.hasHeader("Authorization"));
        QVERIFY(!r.hasHeader("Accept"));
    }

    // Qt's allocation limit is process-wide: set once as the application starts, on its thread,
    // never by a decode running on another.
    void readerLimitIsSetOnceAtStartUp()
    {
        const int atStartUp = int(remoteImageMaxPixels * 4 / (1024 * 1024));
        QCOMPARE(QImageReader::allocationLimit(), atStartUp);
        QImageReader::setAllocationLimit(atStartUp + 1);
        const auto restore = qScopeGuard([atStartUp] { QImageReader::setAllocationLimit(atStartUp); });
        RecordingServer server;
        server.enqueue(RecordingServer::Reply::text(200, craftedGif({QSize(30, 20), QRect(0, 0, 30, 20)}), "image/gif"));
        const TaskOutcome<RemoteImage> outcome = runTask(loadRemoteImage(server.url(QStringLiteral("/media/1.gif"))));
        QVERIFY(outcome.value);
        QCOMPARE(QImageReader::allocationLimit(), atStartUp + 1);
    }

    // A picture is decoded just large enough to cover what it fills, scaled while it is read:
    // never whole and then scaled, so a small file declaring a huge picture costs little.
    void decodesAtTheShownSize_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<QSize>("decoded");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<bool>("realBounds");
        QTest::addColumn<double>("peakMB"); // most the decode may add to the process; 0: not checked

        // Over the pixel limit, as 9000 × 9000 is over 8192 × 8192.
        const QSize huge(1152, 1152);
        QTest::newRow("huge png, thumbnail") << hugePng(huge) << QSize(24, 24) << QSize(24, 24) << QSizeF(huge) << false << 0.0;
        QTest::newRow("wide png covers the square") << hugePng(QSize(200, 100)) << QSize(30, 30) << QSize(60, 30)
                                                    << QSizeF(200, 100) << false << 0.0;
        QTest::newRow("huge png, plan: the limit") << hugePng(huge) << QSize() << QSize(limitSide, limitSide) << QSizeF(huge)
                                                   << false << 0.0;
        QTest::newRow("small picture is not enlarged") << encodedImage(filled(40, 30), "PNG") << QSize(96, 96) << QSize(40, 30)
                                                       << QSizeF(40, 30) << false << 0.0;
        QTest::newRow("jpeg") << encodedImage(filled(400, 200), "JPEG") << QSize(50, 50) << QSize(100, 50) << QSizeF(400, 200)
                              << false << 0.0;
        QTest::newRow("jpeg declaring a huge size") << declaringSize(encodedImage(filled(64, 64), "JPEG"), QSize(1500, 1500))
                                                    << QSize(24, 24) << QSize(24, 24) << QSizeF(1500, 1500) << false << 0.0;
        // The real bounds: a 12000 × 12000 JPEG made a thumbnail, read at an eighth, costs little.
        QTest::newRow("jpeg declaring a huge size, real bounds")
            << declaringSize(encodedImage(filled(64, 64), "JPEG"), QSize(12000, 12000)) << QSize(96, 96) << QSize(96, 96)
            << QSizeF(12000, 12000) << true << 60.0;
        // Read whole, then scaled: allowed while the whole picture is within the limit.
        QTest::newRow("grey png") << hugePng(QSize(150, 100), PngLayout::grey) << QSize(24, 24) << QSize(36, 24)
                                  << QSizeF(150, 100) << false << 0.0;
        QTest::newRow("interlaced png") << hugePng(QSize(150, 100), PngLayout::interlaced) << QSize(24, 24) << QSize(36, 24)
                                        << QSizeF(150, 100) << false << 0.0;
        QTest::newRow("progressive jpeg") << progressiveJpeg(filled(400, 200)) << QSize(50, 50) << QSize(100, 50)
                                          << QSizeF(400, 200) << false << 0.0;
        if (QImageWriter::supportedImageFormats().contains("webp"))
            QTest::newRow("webp") << encodedImage(filled(150, 50), "WEBP") << QSize(10, 10) << QSize(30, 10)
                                  << QSizeF(150, 50) << false << 0.0;
        // Qt's reader reports 10 × 40 before reading, and returns its whole screen.
        QTest::newRow("gif whose screen is wider than ten frames")
            << craftedGif({QSize(3000, 40), QRect(0, 0, 10, 10)}) << QSize(24, 24) << QSize(1800, 24) << QSizeF(3000, 40)
            << false << 0.0;

        // Kept at 8 bits a channel, read row by row at the shown size whatever the file's layout.
        const QSize square(768, 768);
        QTest::newRow("16-bit png, plan") << hugePng(square, PngLayout::rgb16) << QSize() << square << QSizeF(square) << false
                                          << 0.0;
        QTest::newRow("16-bit png, thumbnail") << hugePng(square, PngLayout::rgb16) << QSize(24, 24) << QSize(24, 24)
                                               << QSizeF(square) << false << 0.0;
        QTest::newRow("palette png, plan") << hugePng(huge, PngLayout::palette) << QSize() << QSize(limitSide, limitSide)
                                           << QSizeF(huge) << false << 0.0;
        const QSize limit(limitSide, limitSide);
        QTest::newRow("grey png at the limit, thumbnail") << hugePng(limit, PngLayout::grey) << QSize(24, 24) << QSize(24, 24)
                                                          << QSizeF(limit) << false << 0.0;
        QTest::newRow("grey png over the limit, thumbnail") << hugePng(huge, PngLayout::grey) << QSize(24, 24) << QSize(24, 24)
                                                            << QSizeF(huge) << false << 0.0;
        // libjpeg scales by eighths (1152 at 7/8 is 1008, 2112 at 4/8 is 1056), then the rest is
        // scaled row by row.
        const QByteArray small = encodedImage(filled(64, 64), "JPEG");
        for (const int side : {1152, 2048, 2112})
            QTest::addRow("baseline jpeg plan of %d", side) << declaringSize(small, QSize(side, side)) << QSize()
                                                            << limit << QSizeF(side, side) << false << 0.0;
        // The coefficients of the whole picture are held, and counted.
        QTest::newRow("progressive jpeg at the limit, thumbnail")
            << declaringSize(progressiveJpeg(filled(64, 64)), limit) << QSize(24, 24) << QSize(24, 24) << QSizeF(limit)
            << false << 0.0;
    }

    void decodesAtTheShownSize()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, shown);
        QFETCH(QSize, decoded);
        QFETCH(QSizeF, size);
        QFETCH(bool, realBounds);
        QFETCH(double, peakMB);
        std::optional<ScopedDecodeBounds> bounds;
        if (!realBounds)
            bounds.emplace(smallBounds());
        RecordingServer server;
        server.enqueue(RecordingServer::Reply::text(200, bytes, "image/png"));
        resetPeakMemory();
        const double before = peakMemoryMB();
        const TaskOutcome<RemoteImage> outcome =
            runTask(loadRemoteImage(server.url(QStringLiteral("/media/1.png")), nullptr, shown), std::chrono::seconds(60));
        const double peak = peakMemoryMB();
        QVERIFY(outcome.finished);
        QVERIFY2(!outcome.error, outcome.error ? qPrintable(outcome.error->message) : "");
        QCOMPARE(outcome.value->image.size(), decoded);
        QCOMPARE(outcome.value->size, size);
        if (peakMB > 0 && before > 0)
            QVERIFY2(peak - before < peakMB, qPrintable(QStringLiteral("peak grew by %1 MB").arg(peak - before)));
    }

    // A tile keeps only what it shows: the middle of the picture, cut to the tile's shape, decoded
    // at the tile's size (a picture smaller than the tile is not enlarged).
    void tileKeepsTheMiddle_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<QSize>("decoded");
        QTest::addColumn<QSizeF>("size");
        QTest::newRow("wide png") << encodedImage(bands(QSize(300, 100)), "PNG") << QSize(24, 24) << QSize(24, 24)
                                  << QSizeF(300, 100);
        QTest::newRow("tall png") << encodedImage(bands(QSize(100, 300)), "PNG") << QSize(24, 24) << QSize(24, 24)
                                  << QSizeF(100, 300);
        QTest::newRow("wide png, wide tile") << encodedImage(bands(QSize(900, 100)), "PNG") << QSize(60, 20)
                                             << QSize(60, 20) << QSizeF(900, 100);
        QTest::newRow("jpeg") << encodedImage(bands(QSize(600, 200)), "JPEG", 95) << QSize(24, 24) << QSize(24, 24)
                              << QSizeF(600, 200);
        // libjpeg reads it at an eighth: the middle still covers the tile.
        QTest::newRow("large jpeg") << encodedImage(bands(QSize(2400, 800)), "JPEG", 95) << QSize(24, 24) << QSize(24, 24)
                                    << QSizeF(2400, 800);
        if (QImageWriter::supportedImageFormats().contains("webp"))
            QTest::newRow("webp") << encodedImage(bands(QSize(300, 100)), "WEBP", 100) << QSize(24, 24) << QSize(24, 24)
                                  << QSizeF(300, 100);
        QTest::newRow("picture smaller than the tile") << encodedImage(bands(QSize(90, 30)), "PNG") << QSize(96, 96)
                                                       << QSize(30, 30) << QSizeF(90, 30);
    }

    void tileKeepsTheMiddle()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, shown);
        QFETCH(QSize, decoded);
        QFETCH(QSizeF, size);
        const ScopedDecodeBounds bounds(smallBounds());
        const std::optional<RemoteImage> image = decodeImage(bytes, shown, nullptr, ImageFit::crop);
        QVERIFY(image);
        QCOMPARE(image->image.size(), decoded);
        QCOMPARE(image->size, size);
        // Green all over, a lossy format's blur at the band's edges aside.
        const QImage &tile = image->image;
        const bool wide = size.width() > size.height();
        for (int y = 0; y < tile.height(); ++y) {
            for (int x = 0; x < tile.width(); ++x) {
                const int across = wide ? x : y;
                const int side = wide ? tile.width() : tile.height();
                if (across < side / 8 || across >= side - side / 8)
                    continue;
                const QRgb pixel = tile.pixel(x, y);
                QVERIFY2(qGreen(pixel) > 150 && qRed(pixel) < 60 && qBlue(pixel) < 60,
                         qPrintable(QStringLiteral("%1, %2: %3").arg(x).arg(y).arg(pixel, 8, 16)));
            }
        }
    }

    // A picture of 1,000,000 × 67 (268 MB whole) in a tile of 96: the decode keeps its middle
    // 67 × 67 and holds no more than a few of its rows besides.
    void tileOfAVeryWidePictureHoldsTheTile()
    {
        const QByteArray wide = hugePng(QSize(1'000'000, 67));
        const ScopedDecodeBounds counted(decodeBounds());
        const std::optional<RemoteImage> image = decodeImage(wide, QSize(96, 96), nullptr, ImageFit::crop);
        QVERIFY(image);
        QCOMPARE(image->size, QSizeF(1'000'000, 67));
        QCOMPARE(image->image.size(), QSize(67, 67));
        QVERIFY2(DecodeReservation::mostReserved() < 32 * 1024 * 1024,
                 qPrintable(QString::number(DecodeReservation::mostReserved())));
    }

    // A plan that cannot be held whole within the bound is shown at the largest scale that fits,
    // its shape kept: the image is smaller, its size stays the plan's.
    void planTooLargeToHoldIsShownSmaller_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("leastSide"); // the longer side of the result is at least this

        // Held whole (4 MB), about 1 MB is left for the result: about 500 a side.
        QTest::newRow("interlaced png") << hugePng(QSize(limitSide, limitSide), PngLayout::interlaced)
                                        << QSize(limitSide, limitSide) << 400;
        QTest::newRow("wide interlaced png") << hugePng(QSize(2 * limitSide, limitSide / 2), PngLayout::interlaced)
                                             << QSize(2 * limitSide, limitSide / 2) << 800;
        // Its coefficients (3 MB) and the whole result do not fit together.
        QTest::newRow("progressive jpeg") << declaringSize(progressiveJpeg(filled(64, 64)), QSize(limitSide, limitSide))
                                          << QSize(limitSide, limitSide) << 600;
        QTest::newRow("baseline jpeg with a first scan of one component")
            << nonInterleaved(declaringSize(encodedImage(filled(64, 64), "JPEG"), QSize(limitSide, limitSide)))
            << QSize(limitSide, limitSide) << 600;
    }

    void planTooLargeToHoldIsShownSmaller()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        QFETCH(int, leastSide);
        const ScopedDecodeBounds bounds(smallBounds());
        const std::optional<RemoteImage> image = decodeImage(bytes);
        QVERIFY(image);
        QCOMPARE(image->size, QSizeF(size));
        const QSize decoded = image->image.size();
        QVERIFY2(decoded.width() < size.width() && decoded.height() < size.height(), qPrintable(QStringLiteral("%1 x %2").arg(decoded.width()).arg(decoded.height())));
        QVERIFY2(std::max(decoded.width(), decoded.height()) >= leastSide, qPrintable(QString::number(decoded.width())));
        // The shape kept to within a pixel.
        QVERIFY(std::abs(double(decoded.width()) / size.width() * size.height() - decoded.height()) <= 1);
    }

    // A picture that cannot be scaled while it is read and is larger than the limit is refused
    // before anything is decoded.
    void refusesWhatCannotBeReadSmall_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("shown");
        // Held whole, the picture alone is over the bound.
        QTest::newRow("interlaced png, thumbnail") << hugePng(QSize(1280, 1280), PngLayout::interlaced) << QSize(24, 24);
        QTest::newRow("interlaced png, plan") << hugePng(QSize(1280, 1280), PngLayout::interlaced) << QSize();
        const QSize large(1500, 1500);
        QTest::newRow("progressive jpeg, thumbnail") << declaringSize(progressiveJpeg(filled(64, 64)), large) << QSize(24, 24);
        // Held whole as coefficients however the header is dressed.
        QTest::newRow("progressive jpeg behind standalone markers, thumbnail")
            << behindStandaloneMarkers(declaringSize(progressiveJpeg(filled(64, 64)), large)) << QSize(24, 24);
        QTest::newRow("baseline jpeg with a first scan of one component, thumbnail")
            << nonInterleaved(declaringSize(encodedImage(filled(64, 64), "JPEG"), large)) << QSize(24, 24);
        QTest::newRow("progressive jpeg of 600 scans") << withScans(progressiveJpeg(filled(64, 64)), 600) << QSize(24, 24);

        // Formats the app never shows, whose readers know no size before they read and keep copies
        // of their own: a PNG's rows dressed as an animation of 20 × 200000 pixels.
        QTest::newRow("mng") << QByteArray("\x8aMNG\r\n\x1a\n", 8) + hugePng(QSize(20, 200000)).mid(8) << QSize(24, 24);
    }

    void refusesWhatCannotBeReadSmall()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, shown);
        const ScopedDecodeBounds bounds(smallBounds());
        RecordingServer server;
        server.enqueue(RecordingServer::Reply::text(200, bytes, "image/png"));
        const TaskOutcome<RemoteImage> outcome =
            runTask(loadRemoteImage(server.url(QStringLiteral("/media/1.png")), nullptr, shown), std::chrono::seconds(60));
        QVERIFY(outcome.finished);
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind, APIError::Kind::transport);
        QCOMPARE(outcome.error->message, QStringLiteral("No se pudo decodificar la imagen."));
        QCOMPARE(DecodeReservation::reserved(), 0);
    }

    // Pictures from outside are read as PNG, JPEG, GIF or WebP only, told from their first bytes;
    // whatever else they are is refused before any reader of Qt's sees them, as a plan and as a
    // thumbnail.
    void refusesFormatsOtherThanTheFour_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray svg = svgDocument("<rect width='120' height='60' fill='teal'/>");
        QTest::newRow("svg") << svg;
        QTest::newRow("svgz") << gzipped(svg);
        QTest::newRow("svg after a byte order mark and blank lines") << "\xEF\xBB\xBF\n\n" + svg;
        QTest::newRow("svg embedding a png") << svgDocument("<image width='120' height='60' href='data:image/png;base64,"
                                                            + encodedImage(filled(120, 60), "PNG").toBase64() + "'/>");
        QTest::newRow("svgz embedding a png") << gzipped(svgDocument("<image width='120' height='60' href='data:image/png;base64,"
                                                                     + encodedImage(filled(120, 60), "PNG").toBase64() + "'/>"));
        QTest::newRow("bmp") << encodedImage(filled(30, 20), "BMP");
        // Little- and big-endian TIFF headers before a picture's first directory.
        QTest::newRow("tiff") << QByteArray("II*\0\x08\0\0\0", 8) + QByteArray(64, '\0');
        QTest::newRow("big-endian tiff") << QByteArray("MM\0*\0\0\0\x08", 8) + QByteArray(64, '\0');
        QTest::newRow("ppm") << encodedImage(filled(30, 20), "PPM");
        QTest::newRow("xpm") << encodedImage(filled(30, 20), "XPM");
        QTest::newRow("nothing") << QByteArray();
    }

    void refusesFormatsOtherThanTheFour()
    {
        QFETCH(QByteArray, bytes);
        for (const QSize shown : {QSize(24, 24), QSize()})
            QVERIFY(!decodeImage(bytes, shown));
        QCOMPARE(DecodeReservation::reserved(), 0);
        QVERIFY(!pictureSize(bytes));
    }

    // An SVG whose picture names a file on this computer: the file is never opened, let alone shown.
    void neverOpensAFileAPictureNames()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("private.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(encodedImage(filled(40, 40), "PNG"));
        file.close();
        FileUseCounter counter(path);
        QVERIFY(counter.isValid());
        for (const QByteArray &link : {QFile::encodeName(path), "file://" + QFile::encodeName(path)}) {
            const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                                   "width='40' height='40'><image width='40' height='40' xlink:href='"
                                   + link + "'/></svg>";
            const bool shown = decodeImage(svg, QSize(24, 24)).has_value() || decodeImage(svg).has_value();
            QCOMPARE(counter.uses(), 0);
            QVERIFY(!shown);
        }
        // The counter sees a use.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(counter.uses() > 0);
    }

    // The decodes running at once share one budget: one that would take it past the budget waits
    // until another gives its room back, and leaves when its screen goes while it waits.
    void decodesShareOneBudget_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("decoded");
        QTest::addColumn<qint64>("heldElsewhere"); // by another decode, out of the budget
        QTest::addColumn<bool>("waits");
        QTest::addColumn<bool>("ownerGoes");
        const qint64 budget = smallBounds().budget;
        // Holds 100 × 100 × 4 bytes, a few rows and libpng's own state: about 1.1 MB.
        const QByteArray png = encodedImage(filled(100, 100), "PNG");
        const QSize square(100, 100);
        QTest::newRow("fits beside another") << png << square << budget / 2 << false << false;
        QTest::newRow("waits for the room") << png << square << budget - 1024 << true << false;
        QTest::newRow("whole budget held") << png << square << budget << true << false;
        QTest::newRow("leaves when its screen goes") << png << square << budget << true << true;
        // Reported as 10 × 300 before reading, read into its whole screen (2.4 MB), then written row
        // by row into its result (as much again).
        QTest::newRow("gif waits for the room of its screen")
            << craftedGif({QSize(2000, 300), QRect(0, 0, 10, 10)}) << QSize(2000, 300) << budget - 1024 * 1024 << true
            << false;
    }

    void decodesShareOneBudget()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, decoded);
        QFETCH(qint64, heldElsewhere);
        QFETCH(bool, waits);
        QFETCH(bool, ownerGoes);
        const ScopedDecodeBounds bounds(smallBounds());
        RecordingServer server;
        server.enqueue(RecordingServer::Reply::text(200, bytes, "image/png"));
        auto other = std::make_optional<DecodeReservation>(heldElsewhere);
        QVERIFY(other->isHeld());
        auto owner = std::make_unique<QObject>();
        const auto load = std::make_shared<Load>();
        start(server.url(QStringLiteral("/media/1.png")), owner.get(), QSize(), load);
        if (waits) {
            QTRY_COMPARE_WITH_TIMEOUT(DecodeReservation::waiting(), 1, 30'000);
            QVERIFY(!load->done);
            QCOMPARE(DecodeReservation::reserved(), heldElsewhere);
            if (ownerGoes) {
                owner.reset();
                QTRY_VERIFY_WITH_TIMEOUT(load->done, 30'000);
                QVERIFY(load->error);
                QCOMPARE(DecodeReservation::waiting(), 0);
                QCOMPARE(DecodeReservation::reserved(), heldElsewhere);
                return;
            }
            other.reset();
        }
        QTRY_VERIFY_WITH_TIMEOUT(load->done, 30'000);
        QVERIFY2(!load->error, load->error ? qPrintable(load->error->message) : "");
        QCOMPARE(load->image->image.size(), decoded);
        QCOMPARE(DecodeReservation::reserved(), other ? heldElsewhere : 0);
    }

    // Two decodes that together are over the budget take turns: the second waits while the first
    // holds its room.
    void decodesOverTheBudgetTakeTurns()
    {
        DecodeBounds small = smallBounds();
        const QByteArray png = encodedImage(filled(200, 200), "PNG"); // holds 160 KB, rows and 1 MB of libpng's
        small.budget = 2 * 1024 * 1024;
        const ScopedDecodeBounds bounds(small);
        RecordingServer server;
        server.enqueue(RecordingServer::Reply::text(200, png, "image/png"));
        server.enqueue(RecordingServer::Reply::text(200, png, "image/png"));
        // Held until both wait, so that they start together; with it neither fits.
        auto gate = std::make_optional<DecodeReservation>(small.budget - 1024 * 1024);
        const auto first = std::make_shared<Load>();
        const auto second = std::make_shared<Load>();
        start(server.url(QStringLiteral("/media/1.png")), nullptr, QSize(), first);
        start(server.url(QStringLiteral("/media/2.png")), nullptr, QSize(), second);
        QTRY_COMPARE_WITH_TIMEOUT(DecodeReservation::waiting(), 2, 30'000);
        gate.reset();
        QTRY_VERIFY_WITH_TIMEOUT(first->done && second->done, 30'000);
        QVERIFY(DecodeReservation::mostReserved() <= small.budget);
        QVERIFY(DecodeReservation::mostReserved() > small.budget / 2);
        QVERIFY(first->image && second->image);
        QCOMPARE(DecodeReservation::reserved(), 0);
    }

    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<APIError::Kind>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("404") << 404 << QByteArray() << APIError::Kind::notFound << "Recurso no encontrado.";
        QTest::newRow("404 with a message") << 404 << QByteArray(R"({"error":"Plano borrado"})") << APIError::Kind::notFound
                                            << "Plano borrado";
        QTest::newRow("401 is a status like any other") << 401 << QByteArray() << APIError::Kind::unauthorized
                                                        << "Sesión no válida o caducada.";
        QTest::newRow("HTML page") << 200 << QByteArray("<html><body>Login</body></html>") << APIError::Kind::transport
                                   << "No se pudo decodificar la imagen.";
        QTest::newRow("empty body") << 200 << QByteArray() << APIError::Kind::transport << "No se pudo decodificar la imagen.";
        QTest::newRow("truncated png") << 200 << encodedImage(filled(64, 64), "PNG").left(40) << APIError::Kind::transport
                                       << "No se pudo decodificar la imagen.";
    }

    void failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(APIError::Kind, kind);
        QFETCH(QString, message);
        RecordingServer server;
        server.enqueue(body.isEmpty() ? RecordingServer::Reply::empty(status) : RecordingServer::Reply::text(status, body, "text/html"));
        const TaskOutcome<RemoteImage> outcome = runTask(loadRemoteImage(server.url(QStringLiteral("/media/x.png"))));
        QVERIFY(outcome.finished);
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind, kind);
        QCOMPARE(outcome.error->message, message);
    }

    // A screen that goes takes its downloads with it: the reply is aborted, nothing is decoded.
    void ownerGoneAbortsTheDownload()
    {
        RecordingServer server;
        // Never answered: short of the loader's minute-long time-out, only an abort ends the download.
        server.enqueue(RecordingServer::Reply::text(200, encodedImage(filled(64, 64), "PNG"), "image/png").held());
        auto owner = std::make_unique<QObject>();
        bool done = false;
        std::optional<APIError> error;
        [](QUrl url, QObject *screen, bool &finished, std::optional<APIError> &failure) -> QCoro::Task<> {
            try {
                co_await loadRemoteImage(url, screen);
            } catch (const APIError &e) {
                failure = e;
            }
            finished = true;
        }(server.url(QStringLiteral("/media/plan.png")), owner.get(), done, error);
        QVERIFY(server.waitForRequests(1));
        owner.reset();
        QTRY_VERIFY_WITH_TIMEOUT(done, 30'000);
        QVERIFY(error);
        QCOMPARE(error->kind, APIError::Kind::transport);
    }

    // A decode under way stops when its screen goes: a picture that takes seconds to inflate frees
    // its worker thread soon after its owner is destroyed.
    void ownerGoneStopsTheDecode()
    {
        RecordingServer server;
        // Within every bound, just: seconds of rows.
        server.enqueue(RecordingServer::Reply::text(200, hugePng(QSize(17000, 17000)), "image/png"));
        QThreadPool *pool = imageDecodePool();
        QTRY_COMPARE(pool->activeThreadCount(), 0);
        auto owner = std::make_unique<QObject>();
        bool done = false;
        std::optional<APIError> error;
        [](QUrl url, QObject *screen, bool &finished, std::optional<APIError> &failure) -> QCoro::Task<> {
            try {
                co_await loadRemoteImage(url, screen, QSize(96, 96));
            } catch (const APIError &e) {
                failure = e;
            }
            finished = true;
        }(server.url(QStringLiteral("/media/huge.png")), owner.get(), done, error);
        QTRY_VERIFY_WITH_TIMEOUT(pool->activeThreadCount() > 0, 30'000);
        owner.reset();
        QTRY_VERIFY_WITH_TIMEOUT(done, 10'000);
        QVERIFY(error);
        QCOMPARE(error->kind, APIError::Kind::transport);
        QTRY_COMPARE_WITH_TIMEOUT(pool->activeThreadCount(), 0, 10'000);
    }

    void networkFailureKeepsTheSystemText()
    {
        QUrl url;
        {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url = QUrl(QStringLiteral("http://127.0.0.1:%1/media/x.png").arg(closed.serverPort()));
        }
        const TaskOutcome<RemoteImage> outcome = runTask(loadRemoteImage(url));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind, APIError::Kind::transport);
        QVERIFY(!outcome.error->message.isEmpty());
        QVERIFY(outcome.error->message != QLatin1StringView("No se pudo decodificar la imagen."));
        QCOMPARE(outcome.error->status, 0);
    }

    // A plan may be large, but a download never grows without bound: it ends as soon as its
    // length or its bytes pass the cap, not once everything has been buffered.
    void oversizedDownloadFailsBeforeItPilesUp_data()
    {
        QTest::addColumn<qint64>("announced"); // Content-Length; -1: none, the body grows without end
        QTest::addColumn<qint64>("cap");       // 0: the loader's default

        constexpr qint64 megabyte = 1024 * 1024;
        QTest::newRow("length over the cap") << 4 * megabyte + 1 << 4 * megabyte;
        QTest::newRow("length over the default cap") << remoteImageMaxBytes + 1 << qint64(0);
        QTest::newRow("no length, grows past the cap") << qint64(-1) << 4 * megabyte;
    }

    void oversizedDownloadFailsBeforeItPilesUp()
    {
        QFETCH(qint64, announced);
        QFETCH(qint64, cap);

        StreamingServer server(announced < 0 ? std::nullopt : std::optional(announced));
        QVERIFY(server.isListening());
        const QUrl url = server.url(QStringLiteral("/media/maps/huge.png"));
        // An announced body never comes: a loader waiting for it would not end within the limit, or
        // end in its own time-out rather than this error.
        const TaskOutcome<RemoteImage> outcome =
            runTask(cap > 0 ? loadRemoteImage(url, nullptr, {}, cap) : loadRemoteImage(url), std::chrono::seconds(20));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.error, std::optional(APIError::replyTooLarge()));
        QTRY_VERIFY(server.clientHungUp());
        QVERIFY(server.bytesSent() < StreamingServer::streamLimit);
    }

    void imageUpToTheCapLoads_data()
    {
        QTest::addColumn<qint64>("slack"); // cap minus file size
        QTest::addColumn<bool>("loads");
        QTest::newRow("exactly the cap") << qint64(0) << true;
        QTest::newRow("one byte over") << qint64(-1) << false;
    }

    void imageUpToTheCapLoads()
    {
        QFETCH(qint64, slack);
        QFETCH(bool, loads);
        const QByteArray png = encodedImage(filled(600, 400), "PNG");
        RecordingServer server;
        server.enqueue(RecordingServer::Reply::text(200, png, "image/png"));
        const TaskOutcome<RemoteImage> outcome =
            runTask(loadRemoteImage(server.url(QStringLiteral("/media/maps/3.png")), nullptr, {}, png.size() + slack));
        QVERIFY(outcome.finished);
        if (loads) {
            QVERIFY2(!outcome.error, outcome.error ? qPrintable(outcome.error->message) : "");
            QCOMPARE(outcome.value->size, QSizeF(600, 400));
        } else {
            QCOMPARE(outcome.error, std::optional(APIError::replyTooLarge()));
        }
    }

    // Only http and https: a URL from a server reply must not make the client read local files.
    void otherSchemesAreRefused_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("file") << QUrl::fromLocalFile(QStringLiteral(__FILE__));
        QTest::newRow("qrc") << QUrl(QStringLiteral("qrc:/icons/plan.png"));
        QTest::newRow("data") << QUrl(QStringLiteral("data:image/png;base64,iVBORw0KGgo="));
        QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://example.com/p.png"));
        QTest::newRow("empty") << QUrl();
    }

    void otherSchemesAreRefused()
    {
        QFETCH(QUrl, url);
        const TaskOutcome<RemoteImage> outcome = runTask(loadRemoteImage(url));
        QVERIFY(outcome.finished);
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind, APIError::Kind::transport);
        QCOMPARE(outcome.error->message, QStringLiteral("URL de petición inválida."));
    }
};

QTEST_GUILESS_MAIN(tst_RemoteImageLoader)
#include "tst_RemoteImageLoader.moc"
