/*
 * Converts a zone between JSON and MapZone, and turns its geometry into points for drawing. The
 * geometry stays text while the record is decoded, so a zone with unreadable geometry still loads;
 * normalizedPolygons() parses that text on each call and then scales and flips the points.
 */
#include "core/MapZone.h"

#include "core/GeoJSONFeature.h"
#include "core/Json.h"

using L1 = QLatin1StringView;

template<typename V>
MapZone MapZone::read(const V &value)
{
    const auto o = Json::object(value);
    MapZone z;
    z.id = Json::required<qint64>(o, L1("id"));
    z.mapID = Json::required<qint64>(o, L1("map_id"));
    z.name = Json::required<QString>(o, L1("name"));
    z.type = Json::required<QString>(o, L1("type"));
    z.geojson = Json::required<QString>(o, L1("geojson"));
    z.color = Json::required<QString>(o, L1("color"));
    z.createdBy = Json::required<qint64>(o, L1("created_by"));
    z.createdAt = Json::required<QString>(o, L1("created_at"));
    return z;
}

MapZone MapZone::fromJson(const QJsonValue &value)
{
    return read(value);
}

MapZone MapZone::fromJson(const Json::Value &value)
{
    return read(value);
}

QJsonObject MapZone::toJson() const
{
    QJsonObject o;
    o.insert(L1("id"), id);
    o.insert(L1("map_id"), mapID);
    o.insert(L1("name"), name);
    o.insert(L1("type"), type);
    o.insert(L1("geojson"), geojson);
    o.insert(L1("color"), color);
    o.insert(L1("created_by"), createdBy);
    o.insert(L1("created_at"), createdAt);
    return o;
}

QList<QList<QPointF>> MapZone::normalizedPolygons(const PlanCoordinateSpace &space) const
{
    GeoJSONFeature feature;
    try {
        feature = Json::decodeBytes<GeoJSONFeature>(geojson.toUtf8());
    } catch (const Json::DecodeError &) {
        return {};
    }
    if (feature.geometry.type != QLatin1StringView("Polygon"))
        return {};

    // A side that is not a positive number (zero, negative, NaN) gives 0 on that axis rather
    // than a division by it.
    const double w = space.virtualWidth;
    // Dividing by the plan's sides maps it to the unit square, and y is flipped because plan
    // coordinates grow upward. On a 1000 by 800 plan, (250, 200) becomes x = 0.25 and y = 1 - 0.25
    // = 0.75.
    const double h = space.virtualHeight;
    QList<QList<QPointF>> rings;
    rings.reserve(feature.geometry.coordinates.size());
    for (const QList<QList<double>> &ring : feature.geometry.coordinates) {
        QList<QPointF> points;
        points.reserve(ring.size());
        for (const QList<double> &position : ring) {
            // A position needs both x and y; a shorter one is dropped and the rest of its ring
            // kept. Numbers after the second are ignored.
            if (position.size() < 2)
                continue;
            const double x = w > 0 ? position[0] / w : 0;
            const double y = h > 0 ? 1 - position[1] / h : 0;
            points.append(QPointF(x, y));
        }
        // Added even when no point was kept, so ring indexes still match those of the geometry.
        rings.append(points);
    }
    return rings;
}
