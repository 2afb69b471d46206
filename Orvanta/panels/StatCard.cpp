/*
 * Shows one number under a title on a rounded card that it paints itself. setValue() writes the
 * number into a label and valueText() reads it back from there, so the label is the only store of
 * the value. The number's colour is derived from the given colour and the current palette, at
 * construction and again at each palette change.
 */
#include "panels/StatCard.h"

#include "ui/Theme.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

StatCard::StatCard(const QString &title, const QColor &color, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
{
    auto *titleLabel = new QLabel(title, this);
    titleLabel->setFont(textStyleFont(TextStyle::Caption));
    titleLabel->setForegroundRole(QPalette::PlaceholderText);
    m_value = new QLabel(QStringLiteral("0"), this);
    QFont value = textStyleFont(TextStyle::LargeTitle);
    value.setWeight(QFont::DemiBold);
    m_value->setFont(value);
    m_color = color;
    // m_value has to exist by now, as its palette is written here.
    updateColors();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(4);
    layout->addWidget(titleLabel);
    layout->addWidget(m_value);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setValue(0);
}

void StatCard::setValue(qint64 value)
{
    m_value->setText(QString::number(value));
    setAccessibleName(m_title + QStringLiteral(": ") + m_value->text());
}

void StatCard::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        updateColors();
}

void StatCard::updateColors()
{
    // An invalid colour leaves the label with the palette it inherits.
    if (!m_color.isValid())
        return;
    // The value keeps the card's hue, deepened or lightened until it reads on the card.
    QPalette colors = m_value->palette();
    // Judged against the card's own palette, not the label's, whose WindowText is already
    // overridden.
    colors.setColor(QPalette::WindowText, readableTextColor(m_color, palette()));
    m_value->setPalette(colors);
}

QString StatCard::valueText() const
{
    return m_value->text();
}

void StatCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(path, subtleFill(palette()));
}
