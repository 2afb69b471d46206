#pragma once

#include "panels/ChartEntry.h"

#include <QPointF>
#include <QRectF>
#include <QWidget>

// A ring chart: one sector per entry, clockwise from twelve o'clock, sized by its count, with a
// small gap between sectors and the count written in the middle of each; a legend of the labels
// under the ring. Colours of the text and legend come from the palette.
class DonutChart : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal innerRadiusRatio = 0.6;
    static constexpr qreal angularInset = 1.5; // on each side of a sector, at the ring's middle

    struct Sector
    {
        qreal startDegrees = 0; // clockwise from twelve o'clock
        qreal spanDegrees = 0;
        QPointF labelCenter;
    };

    explicit DonutChart(const QString &title, QWidget *parent = nullptr);

    void setEntries(const QList<ChartEntry> &entries);
    const QList<ChartEntry> &entries() const { return m_entries; }

    // Where the ring and its sectors go inside `area` (the legend takes the bottom).
    QRectF ringRect(const QRectF &area) const;
    QList<Sector> sectors(const QRectF &ring) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int legendHeight() const;

    QString m_title;
    QList<ChartEntry> m_entries;
};
