/*
 * Converts a plan and its nested layers between JSON and MapDetail. Both fromJson() overloads
 * share read(), and toJson() builds the layer array from MapLayer::toJson().
 */
#include "core/MapDetail.h"

#include "core/Json.h"

#include <QJsonArray>

using L1 = QLatin1StringView;

template<typename V>
MapDetail MapDetail::read(const V &value)
{
    const auto o = Json::object(value);
    MapDetail m;
    m.id = Json::required<qint64>(o, L1("id"));
    // Needs m.id from the line above: id 7 without a name gives "Plano 7".
    m.name = Json::optional<QString>(o, L1("name"), QStringLiteral("Plano ") + QString::number(m.id));
    m.fileURL = Json::required<QString>(o, L1("file_url"));
    m.thumbURL = Json::optional<QString>(o, L1("thumb_url"));
    m.parentID = Json::optional<qint64>(o, L1("parent_id"));
    // A plan sent without layers gets an empty list, while toJson() writes the array even when it
    // is empty.
    m.layers = Json::optional<QList<MapLayer>>(o, L1("layers"), {});
    return m;
}

MapDetail MapDetail::fromJson(const QJsonValue &value)
{
    return read(value);
}

MapDetail MapDetail::fromJson(const Json::Value &value)
{
    return read(value);
}

QJsonObject MapDetail::toJson() const
{
    QJsonObject o;
    o.insert(L1("id"), id);
    o.insert(L1("name"), name);
    o.insert(L1("file_url"), fileURL);
    Json::put(o, L1("thumb_url"), thumbURL);
    Json::put(o, L1("parent_id"), parentID);
    QJsonArray array;
    for (const MapLayer &layer : layers)
        array.append(layer.toJson());
    o.insert(L1("layers"), array);
    return o;
}
