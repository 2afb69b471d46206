/*
 * Paints a dot and a status text, both derived from one optional bool. setOnline is the way in: a
 * changed value refreshes the accessible name, the size and the painting, which all take their
 * words from statusText and so cannot disagree. The tooltip is separate and follows the server
 * text in the settings.
 */
#include "shell/ConnectionIndicator.h"

#include "core/AppSettings.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QPainter>

ConnectionIndicator::ConnectionIndicator(AppSettings *settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
{
    setFont(textStyleFont(TextStyle::Caption, font()));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (settings)
        connect(settings, &AppSettings::serverURLStringChanged, this, &ConnectionIndicator::updateToolTip);
    updateToolTip();
    updateTexts();
}

void ConnectionIndicator::setOnline(std::optional<bool> online)
{
    // Unset and false compare as different, so going from "Comprobando…" to "Sin conexión" passes
    // this test and repaints.
    if (m_online == online)
        return;
    m_online = online;
    updateTexts();
    // The size policy is fixed, so the layout must ask for sizeHint again; otherwise a longer text
    // would be cut at the old width.
    updateGeometry();
    update();
}

QString ConnectionIndicator::statusText(std::optional<bool> online)
{
    if (!online)
        return QStringLiteral("Comprobando…");
    return *online ? QStringLiteral("En línea") : QStringLiteral("Sin conexión");
}

QColor ConnectionIndicator::statusColor() const
{
    if (!m_online)
        return secondaryTextColor(palette());
    return *m_online ? systemGreen(palette()) : systemRed(palette());
}

QSize ConnectionIndicator::sizeHint() const
{
    const QFontMetrics metrics(font());
    // With a text 60 wide this gives 8 + 5 + 60 = 73, the same offsets that paintEvent draws with;
    // change both together.
    const int width = dotDiameter + spacing + metrics.horizontalAdvance(statusText(m_online));
    return QSize(width, std::max(dotDiameter, metrics.height()));
}

void ConnectionIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics(font());
    const int y = (height() - dotDiameter) / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(statusColor());
    painter.drawEllipse(QRectF(0, y, dotDiameter, dotDiameter));

    painter.setPen(secondaryTextColor(palette()));
    const QRect textRect(dotDiameter + spacing, 0, width() - dotDiameter - spacing, height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, statusText(m_online));
}

void ConnectionIndicator::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The size hint is measured with the current font, so a new font needs a new layout.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
}

void ConnectionIndicator::updateToolTip()
{
    // Without settings, or once they are destroyed, the tooltip is just the fixed words with no
    // server after them.
    const QString server = m_settings ? m_settings->serverURLString() : QString();
    setToolTip(QStringLiteral("Conexión con ") + server);
    setAccessibleDescription(toolTip());
}

void ConnectionIndicator::updateTexts()
{
    setAccessibleName(statusText(m_online));
}
