#include "core/MapRef.h"

#include "core/Json.h"

#include <QHashFunctions>

using namespace Qt::StringLiterals;

MapRef MapRef::fromJson(const QJsonValue &value)
{
    const QJsonObject o = Json::object(value);
    MapRef map;
    map.id = Json::required<qint64>(o, "id"_L1);
    const std::optional<QString> name = Json::optional<QString>(o, "name"_L1);
    map.name = name ? *name : u"Plano "_s + QString::number(map.id);
    map.parentID = Json::optional<qint64>(o, "parent_id"_L1);
    return map;
}

QJsonObject MapRef::toJson() const
{
    QJsonObject o;
    o.insert("id"_L1, id);
    o.insert("name"_L1, name);
    Json::put(o, "parent_id"_L1, parentID);
    return o;
}

size_t qHash(const MapRef &map, size_t seed) noexcept
{
    return qHashMulti(seed, map.id, map.name, map.parentID.has_value(), map.parentID.value_or(0));
}
