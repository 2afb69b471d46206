#include "ui/CardStyle.h"

#include "ui/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

CardStyle::CardStyle(QWidget *content, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    setContent(content);
}

void CardStyle::setContent(QWidget *content)
{
    if (content == m_content)
        return;
    if (m_content) {
        layout()->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = content;
    if (m_content)
        layout()->addWidget(m_content);
}

void CardStyle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath fill;
    fill.addRoundedRect(bounds, cornerRadius, cornerRadius);
    painter.fillPath(fill, cardBackground(palette()));

    // A 1-wide line centred on the outline would lose its outer half to the widget's edge; it is
    // drawn half a unit inside so all of it shows.
    QPen pen(cardBorder(palette()), 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF outline = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(outline, cornerRadius - 0.5, cornerRadius - 0.5);
}
