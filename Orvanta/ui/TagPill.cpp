/*
 * Paints a capsule whose size comes from the text and the pill's font: sizeHint() serves both the
 * layout and paintEvent(), so the two agree. Setters store a value, then request only the layout
 * or repaint it affects.
 */
#include "ui/TagPill.h"

#include "ui/Theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

TagPill::TagPill(const QString &text, const QColor &color, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_color(color)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    updatePillFont();
    setAccessibleName(text);
}

void TagPill::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    // The fixed size policy takes its width from sizeHint(), so new text needs a new layout as
    // well as a repaint.
    updateGeometry();
    update();
}

void TagPill::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QSize TagPill::sizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(m_text) + 2 * horizontalPadding, metrics.height() + 2 * verticalPadding);
}

void TagPill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSize pill = sizeHint();
    // In a taller widget the capsule stays left and centres vertically: height 21 around a 16-high
    // pill gives y = 2.5.
    const QRectF capsule(0, (height() - pill.height()) / 2.0, pill.width(), pill.height());
    QColor fill = m_color;
    // Multiplying keeps the colour's own transparency: alpha 0.5 gives 0.09.
    fill.setAlphaF(float(m_color.alphaF() * fillOpacity));
    QPainterPath path;
    path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.fillPath(path, fill);
    painter.setPen(readableOnTint(m_color, fillOpacity, palette()));
    painter.setFont(font());
    painter.drawText(capsule, Qt::AlignCenter, m_text);
}

void TagPill::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Reacting to FontChange instead would re-enter through setFont().
    if (event->type() == QEvent::ApplicationFontChange)
        updatePillFont();
}

void TagPill::updatePillFont()
{
    QFont pillFont = textStyleFont(TextStyle::Caption2);
    pillFont.setWeight(QFont::DemiBold);
    setFont(pillFont);
    updateGeometry();
}
