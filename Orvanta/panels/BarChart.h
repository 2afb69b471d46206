#pragma once

#include "panels/ChartEntry.h"

#include <QRectF>
#include <QWidget>

// A horizontal bar chart: one row per entry in the given order, its label at the leading side,
// the bar from zero, and the count just past the bar's end; a value axis with grid lines below.
// Text colours come from the palette; the bars share one colour.
class BarChart : public QWidget
{
    Q_OBJECT

public:
    struct Bar
    {
        QRectF label; // where the entry's label is drawn
        QRectF bar;
        QRectF count; // where the count is drawn, just past the bar
    };

    BarChart(const QString &title, const QColor &barColor, QWidget *parent = nullptr);

    // The height for `bars` rows: 34 per row, at least 120.
    static int heightFor(int bars);

    void setEntries(const QList<ChartEntry> &entries);
    const QList<ChartEntry> &entries() const { return m_entries; }
    void setBarColor(const QColor &color);

    // The largest value of the axis and its step, from the largest count.
    static std::pair<qint64, qint64> axis(qint64 largest);
    QList<Bar> bars(const QRectF &area) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRectF plotRect(const QRectF &area) const;

    QString m_title;
    QColor m_barColor;
    QList<ChartEntry> m_entries;
};
