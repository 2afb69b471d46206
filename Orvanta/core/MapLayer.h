#pragma once

#include "core/JsonParser.h"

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
    static MapLayer fromJson(const Json::Value &value);
    QJsonObject toJson() const;

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static MapLayer read(const V &value);
};

inline size_t qHash(const MapLayer &layer, size_t seed = 0)
{
    return qHashMulti(seed, layer.id, layer.name, layer.fileURL);
}
