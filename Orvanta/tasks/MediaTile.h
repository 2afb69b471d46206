#pragma once

#include <QAbstractButton>
#include <QCoroTask>
#include <QImage>
#include <QUrl>

class QTimer;

// The photo tile of the task detail's media: the thumbnail (fetched without the bearer token,
// ending with the tile) filling a 120 × 120 rounded square, the "photo" symbol when it can't be
// loaded, a spinner while it loads, and a dimmed spinner over it while its preview downloads.
class MediaTile : public QAbstractButton
{
    Q_OBJECT

public:
    enum class State { loading, loaded, failed };
    static constexpr int side = 120;
    static constexpr qreal cornerRadius = 8;

    MediaTile(const QUrl &displayURL, const QUrl &previewURL, QWidget *parent = nullptr);

    QUrl displayURL() const { return m_displayURL; }
    QUrl previewURL() const { return m_previewURL; }
    State state() const { return m_state; }
    // The picture as decoded: just large enough to fill the tile's device pixels.
    QImage image() const { return m_image; }
    bool isDownloading() const { return m_downloading; }
    void setDownloading(bool downloading);

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> load();
    void updateSpinner();

    QUrl m_displayURL;
    QUrl m_previewURL;
    State m_state = State::loading;
    QImage m_image;
    bool m_downloading = false;
    QTimer *m_spin = nullptr;
    int m_angle = 0;
};
