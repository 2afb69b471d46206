#include "core/MapLayer.h"

#include "core/Json.h"

using L1 = QLatin1StringView;

MapLayer MapLayer::fromJson(const QJsonValue &value)
{
    const QJsonObject o = Json::object(value);
    MapLayer l;
    l.id = Json::required<qint64>(o, L1("id"));
    l.name = Json::required<QString>(o, L1("name"));
    l.fileURL = Json::required<QString>(o, L1("file_url"));
    return l;
}

QJsonObject MapLayer::toJson() const
{
    QJsonObject o;
    o.insert(L1("id"), id);
    o.insert(L1("name"), name);
    o.insert(L1("file_url"), fileURL);
    return o;
}
