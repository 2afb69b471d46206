#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

// One value of a chart: what it counts, how many, and (for the ring) its colour.
struct ChartEntry
{
    QString label;
    qint64 count = 0;
    QColor color;

    bool operator==(const ChartEntry &) const = default;
};

// What a screen reader hears for a chart: its title, then "label: count" for every entry.
inline QString chartAccessibleText(const QString &title, const QList<ChartEntry> &entries)
{
    QStringList values;
    for (const ChartEntry &entry : entries)
        values.append(entry.label + QStringLiteral(": ") + QString::number(entry.count));
    return values.isEmpty() ? title : title + QStringLiteral(". ") + values.join(QStringLiteral(", "));
}
