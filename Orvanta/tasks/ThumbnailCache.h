#pragma once

#include <QCache>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QUrl>

#include <optional>

// The thumbnails of one screen's rows: downloaded without the token through the remote image
// loader (ending with the screen), decoded no larger than the square, cropped to it once, and kept in memory for the screen's
// life. A URL is fetched once however many rows show it; at most `maxConcurrent` downloads run at
// once and the rest wait in line; a URL whose download failed is not asked for again, so a
// broken thumbnail costs one request, not one per repaint.
//
// Rows ask from their paint (so only rows that are shown ask); when the view scrolls it tells the
// cache which URLs are shown and waiting URLs of rows scrolled away are dropped.
class ThumbnailCache : public QObject
{
    Q_OBJECT

public:
    // `screen`: downloads are aborted when it is destroyed.
    explicit ThumbnailCache(QObject *screen, QSize size, int maxConcurrent = 4, QObject *parent = nullptr);

    // The thumbnail when it is there; otherwise none, after asking for it unless it failed before.
    std::optional<QPixmap> thumbnail(const QUrl &url);
    // Drops waiting URLs that are not among `shown` (running downloads go on).
    void keepOnly(const QSet<QUrl> &shown);

    QSize size() const { return m_size; }
    int running() const { return int(m_running.size()); }
    int waiting() const { return int(m_waiting.size()); }
    bool hasFailed(const QUrl &url) const { return m_failed.contains(url); }

signals:
    void thumbnailReady(const QUrl &url);

private:
    void startNext();
    void fetch(QUrl url);

    QPointer<QObject> m_screen;
    QSize m_size;
    int m_maxConcurrent = 4;
    QCache<QUrl, QPixmap> m_images; // cost: kilobytes
    QSet<QUrl> m_running;
    QList<QUrl> m_waiting;
    QSet<QUrl> m_failed;
};
