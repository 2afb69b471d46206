/*
 * Converts a plan list entry between JSON and MapRef through one shared read(), and hashes it.
 */
#include "core/MapRef.h"

#include "core/Json.h"

#include <QHashFunctions>

using namespace Qt::StringLiterals;

template<typename V>
MapRef MapRef::read(const V &value)
{
    const auto o = Json::object(value);
    MapRef map;
    map.id = Json::required<qint64>(o, "id"_L1);
    const std::optional<QString> name = Json::optional<QString>(o, "name"_L1);
    // The id must already be read here: id 5 without a name gives "Plano 5".
    map.name = name ? *name : u"Plano "_s + QString::number(map.id);
    map.parentID = Json::optional<qint64>(o, "parent_id"_L1);
    return map;
}

MapRef MapRef::fromJson(const QJsonValue &value)
{
    return read(value);
}

MapRef MapRef::fromJson(const Json::Value &value)
{
    return read(value);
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
    // has_value() is hashed as well, so an absent parent and a parent of 0 feed different input,
    // matching operator==, which tells them apart.
    return qHashMulti(seed, map.id, map.name, map.parentID.has_value(), map.parentID.value_or(0));
}
