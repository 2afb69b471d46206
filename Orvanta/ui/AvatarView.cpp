/*
 * Paints a square widget with either a round crop of the given image or a placeholder symbol,
 * dimmed under a turning arc when busy. Setting the image or the busy state stores it and requests
 * a repaint; the timer, which runs only while busy, advances the angle that painting reads.
 */
#include "ui/AvatarView.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

AvatarView::AvatarView(int side, QWidget *parent)
    : QWidget(parent)
    , m_side(side)
    , m_spin(new QTimer(this))
{
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("Foto de perfil"));
    m_spin->setInterval(60);
    connect(m_spin, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void AvatarView::setImage(const QImage &image)
{
    m_image = image;
    update();
}

void AvatarView::setBusy(bool busy)
{
    // Repeating the current state leaves the running timer undisturbed.
    if (m_busy == busy)
        return;
    m_busy = busy;
    if (busy)
        m_spin->start();
    else
        m_spin->stop();
    update();
}

QSize AvatarView::sizeHint() const
{
    return QSize(m_side, m_side);
}

void AvatarView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(0, 0, m_side, m_side);
    if (m_image.isNull()) {
        symbolIcon(QStringLiteral("person.crop.circle.fill"), secondaryTextColor(palette())).paint(&painter, rect());
    } else {
        QPainterPath circle;
        circle.addEllipse(frame);
        painter.setClipPath(circle);
        // Fills the circle, aspect kept; the circle crops the rest.
        const QSizeF scaled = QSizeF(m_image.size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
        // A 200 x 100 image in an 80 square scales to 160 x 80 and starts at x = -40, losing 40 on
        // each side.
        painter.drawImage(QRectF(QPointF((m_side - scaled.width()) / 2, (m_side - scaled.height()) / 2), scaled), m_image);
        painter.setClipping(false);
    }
    if (m_busy) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, qRound(0.35 * 255)));
        painter.drawEllipse(frame);
        const qreal arc = m_side * 0.32;
        QPen pen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree and grow counter-clockwise, so the minus sign makes
        // the arc turn clockwise.
        painter.drawArc(QRectF(frame.center() - QPointF(arc / 2, arc / 2), QSizeF(arc, arc)), -m_angle * 16, 270 * 16);
    }
}
