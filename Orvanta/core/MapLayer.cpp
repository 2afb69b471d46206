/*
 * Converts one layer image between JSON and MapLayer, with both fromJson() overloads going through
 * read().
 */
#include "core/MapLayer.h"

#include "core/Json.h"

using L1 = QLatin1StringView;

template<typename V>
MapLayer MapLayer::read(const V &value)
{
    const auto o = Json::object(value);
    MapLayer l;
    l.id = Json::required<qint64>(o, L1("id"));
    // Unlike a plan's name, a layer's name has no fallback: a layer without one fails to decode.
    l.name = Json::required<QString>(o, L1("name"));
    l.fileURL = Json::required<QString>(o, L1("file_url"));
    return l;
}

MapLayer MapLayer::fromJson(const QJsonValue &value)
{
    return read(value);
}

MapLayer MapLayer::fromJson(const Json::Value &value)
{
    return read(value);
}

QJsonObject MapLayer::toJson() const
{
    QJsonObject o;
    o.insert(L1("id"), id);
    o.insert(L1("name"), name);
    o.insert(L1("file_url"), fileURL);
    return o;
}
