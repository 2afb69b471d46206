/*
 * Draws a ring of twelve spokes whose darkest one moves round. A timer advances the step and asks
 * for a repaint, and painting derives each spoke's opacity from that step. The show and hide
 * events start and stop the timer, so a hidden indicator requests no repaints.
 */
#include "ui/ActivityIndicator.h"

#include <QPainter>

namespace {
constexpr int spokes = 12;
}

ActivityIndicator::ActivityIndicator(Size size, QWidget *parent)
    : QWidget(parent)
    , m_side(size == Size::large ? 32 : 16)
{
    setFixedSize(m_side, m_side);
    setAccessibleName(QStringLiteral("Cargando"));
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % spokes;
        update();
    });
}

QSize ActivityIndicator::sizeHint() const
{
    return {m_side, m_side};
}

void ActivityIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal outer = m_side / 2.0;
    QColor color = palette().color(QPalette::WindowText);
    QPen pen(color, qMax(1.5, m_side / 12.0), Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < spokes; ++i) {
        // The spoke at the current step is the darkest; the others fade behind it.
        const int age = (m_step - i + spokes) % spokes;
        // With 12 spokes the current one (age 0) has opacity 1.0 and the oldest (age 11) 1 - 11 *
        // 0.8 / 12, about 0.27, so no spoke vanishes.
        color.setAlphaF(1.0 - age * 0.8 / spokes);
        pen.setColor(color);
        painter.setPen(pen);
        painter.save();
        painter.rotate(i * 360.0 / spokes);
        painter.drawLine(QPointF(0, -outer * 0.45), QPointF(0, -outer * 0.9));
        painter.restore();
    }
}

void ActivityIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void ActivityIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}
