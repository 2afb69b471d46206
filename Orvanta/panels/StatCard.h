#pragma once

#include <QColor>
#include <QWidget>

class QLabel;

// One count of the statistics panel: its title small and dimmed, the number large in its colour,
// on a rounded, lightly filled card. Without a colour the number takes the text colour.
class StatCard : public QWidget
{
    Q_OBJECT

public:
    StatCard(const QString &title, const QColor &color, QWidget *parent = nullptr);

    void setValue(qint64 value);
    QString valueText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString m_title;
    void updateColors();

    QColor m_color;
    QLabel *m_value = nullptr;
};
