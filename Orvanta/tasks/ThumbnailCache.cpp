/*
 * Hands out square thumbnails from memory and loads missing ones in the background, a limited
 * number at once. A URL goes from m_waiting to m_running and then to m_images or m_failed, and
 * each finished load starts the next. thumbnail() never blocks; thumbnailReady() tells when to ask
 * again.
 */
#include "tasks/ThumbnailCache.h"

#include "ui/RemoteImageLoader.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QGuiApplication>
#include <QImage>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Room for about three thousand thumbnails of 48 points at twice the pixels.
constexpr int cacheKilobytes = 100 * 1024;

// Fills the square with the image, its aspect ratio kept and the overflow cropped from the middle.
QImage cropToSquare(const QImage &image, QSize size)
{
    // For a square of 96, an image of 200 by 100 becomes 192 by 96, and the copy starts at x 48.
    const QImage scaled = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2, size.width(),
                       size.height());
}

} // namespace

ThumbnailCache::ThumbnailCache(QObject *screen, QSize size, int maxConcurrent, QObject *parent)
    : QObject(parent)
    , m_screen(screen)
    , m_size(size)
    , m_maxConcurrent(std::max(1, maxConcurrent))
    , m_images(cacheKilobytes)
{
}

std::optional<QPixmap> ThumbnailCache::thumbnail(const QUrl &url)
{
    if (const QPixmap *image = m_images.object(url))
        return *image;
    // A failed URL is not tried again for the life of the cache, while one evicted from m_images
    // is loaded anew.
    if (m_failed.contains(url) || m_running.contains(url) || m_waiting.contains(url))
        return std::nullopt;
    m_waiting.append(url);
    startNext();
    return std::nullopt;
}

void ThumbnailCache::keepOnly(const QSet<QUrl> &shown)
{
    // Loads already running go on.
    m_waiting.removeIf([&](const QUrl &url) { return !shown.contains(url); });
}

void ThumbnailCache::startNext()
{
    while (m_running.size() < m_maxConcurrent && !m_waiting.isEmpty()) {
        const QUrl url = m_waiting.takeFirst();
        m_running.insert(url);
        fetch(url);
    }
}

void ThumbnailCache::fetch(QUrl url)
{
    // Fire and forget: the body catches its own failures and checks that the cache still lives.
    [](QPointer<ThumbnailCache> self, QUrl url, QObject *screen, QSize size, qreal ratio) -> QCoro::Task<> {
        std::optional<QImage> square;
        try {
            const QSize pixels = size * ratio;
            const RemoteImage remote = co_await loadRemoteImage(url, screen, pixels, remoteImageMaxBytes, ImageFit::crop);
            // Scaling runs on a worker thread and yields a QImage; the pixmap is made after it.
            if (self)
                square = co_await QtConcurrent::run(cropToSquare, remote.image, pixels);
        } catch (...) {
        }
        // Checked again, as the cache may have died during either wait.
        if (!self)
            co_return;
        self->m_running.remove(url);
        if (square && !square->isNull()) {
            auto *pixmap = new QPixmap(QPixmap::fromImage(*square));
            pixmap->setDevicePixelRatio(ratio);
            // The cost is in kilobytes, at least 1 so that tiny images count too.
            self->m_images.insert(url, pixmap, std::max<qsizetype>(1, square->sizeInBytes() / 1024));
            emit self->thumbnailReady(url);
        } else {
            self->m_failed.insert(url);
        }
        self->startNext();
    }(this, url, m_screen, m_size, qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
}
