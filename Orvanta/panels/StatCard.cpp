#include "panels/StatCard.h"

#include "ui/Theme.h"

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
    if (color.isValid()) {
        QPalette palette = m_value->palette();
        palette.setColor(QPalette::WindowText, color);
        m_value->setPalette(palette);
    }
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
