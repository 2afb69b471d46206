#pragma once

#include <QHashFunctions>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// One layer image of a plan.
struct MapLayer
{
    qint64 id = 0;
    QString name;
    QString fileURL;

    bool operator==(const MapLayer &) const = default;

    static MapLayer fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

inline size_t qHash(const MapLayer &layer, size_t seed = 0)
{
    return qHashMulti(seed, layer.id, layer.name, layer.fileURL);
}
