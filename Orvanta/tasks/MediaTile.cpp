/*
 * Shows one remote picture as a square, clickable tile. The constructor starts the spinner timer
 * and then the load, a coroutine that nothing awaits and that ends by setting the picture and the
 * state together. Painting only reads that state, the download flag and the spinner angle, so each
 * change to them is followed by a repaint request.
 */
#include "tasks/MediaTile.h"

#include "ui/RemoteImageLoader.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

namespace {

void drawSpinner(QPainter &painter, const QPointF &centre, const QColor &colour, int angle)
{
    const qreal radius = 9;
    QPen pen(colour, 2.5, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock; the
    // minus sign makes a growing angle turn clockwise. Angle 30 starts at -480, with 270 degrees
    // drawn.
    painter.drawArc(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), -angle * 16, 270 * 16);
}

} // namespace

MediaTile::MediaTile(const QUrl &displayURL, const QUrl &previewURL, QWidget *parent)
    : QAbstractButton(parent)
    , m_displayURL(displayURL)
    , m_previewURL(previewURL)
{
    setObjectName(QStringLiteral("MediaTile"));
    setAccessibleName(QStringLiteral("Foto"));
    setToolTip(previewURL.fileName());
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    m_spin = new QTimer(this);
    m_spin->setInterval(50);
    connect(m_spin, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 50 ms make a turn in about 600 ms.
        m_angle = (m_angle + 30) % 360;
        update();
    });
    updateSpinner();
    load();
}

QCoro::Task<> MediaTile::load()
{
    // The tile can be deleted while the load is suspended, so results stay in locals until this
    // pointer has been checked.
    const QPointer<MediaTile> self(this);
    State state = State::failed;
    QImage image;
    try {
        // The size is in device pixels: at a ratio of 2, 240 × 240 is requested.
        RemoteImage loaded = co_await loadRemoteImage(m_displayURL, this, QSize(side, side) * devicePixelRatioF(),
                                                      remoteImageMaxBytes, ImageFit::crop);
        image = std::move(loaded.image);
        state = State::loaded;
    } catch (...) {
        state = State::failed;
    }
    if (!self)
        co_return;
    m_image = std::move(image);
    m_state = state;
    updateSpinner();
    update();
}

void MediaTile::setDownloading(bool downloading)
{
    if (m_downloading == downloading)
        return;
    m_downloading = downloading;
    // A disabled button takes no clicks, so a running download can't be requested again from here.
    setEnabled(!downloading);
    updateSpinner();
    update();
}

void MediaTile::updateSpinner()
{
    // Loading and downloading share one timer, which stops only when neither is going on.
    if (m_downloading || m_state == State::loading)
        m_spin->start();
    else
        m_spin->stop();
}

void MediaTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds = rect();
    QPainterPath shape;
    shape.addRoundedRect(bounds, cornerRadius, cornerRadius);

    painter.save();
    painter.setClipPath(shape);
    painter.fillRect(bounds, subtleFill(palette()));
    switch (m_state) {
    case State::loaded: {
        // Fill the square keeping the aspect ratio; what overflows is cropped.
        const QSizeF scaled = QSizeF(m_image.size()).scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
        // A 240 × 160 picture scales to 180 × 120 and starts at x = 60 - 90 = -30; the clip cuts
        // 30 from either side.
        const QRectF target(bounds.center().x() - scaled.width() / 2, bounds.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        painter.drawImage(target, m_image);
        break;
    }
    case State::failed: {
        const QIcon icon = symbolIcon(QStringLiteral("photo"), secondaryTextColor(palette()));
        icon.paint(&painter, QRect(int(bounds.center().x()) - 16, int(bounds.center().y()) - 16, 32, 32));
        break;
    }
    case State::loading:
        drawSpinner(painter, bounds.center(), secondaryTextColor(palette()), m_angle);
        break;
    }
    if (m_downloading) {
        painter.fillRect(bounds, QColor(0, 0, 0, int(0.35 * 255)));
        drawSpinner(painter, bounds.center(), Qt::white, m_angle);
    }
    // Lifts the rounded clip, so the outlines below are not cut by it.
    painter.restore();

    painter.setPen(QPen(cardBorder(palette()), 1));
    painter.setBrush(Qt::NoBrush);
    // Half a pixel inwards, the 1-wide pen lies wholly inside the widget.
    painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), cornerRadius - 1, cornerRadius - 1);
    }
}
