/*
 * Reads a GeoJSON Feature from either JSON form and writes it back as compact text. Reading goes
 * from the feature's read to its geometry, whose coordinates are three lists deep: rings,
 * positions, numbers. Writing works from the inside out, since each level is finished before its
 * text goes into the one around it.
 */
#include "core/GeoJSONFeature.h"

#include "core/Json.h"
#include "core/JsonWriter.h"

#include <cmath>

using L1 = QLatin1StringView;

template<typename V>
GeoJSONFeature::Geometry GeoJSONFeature::Geometry::read(const V &value)
{
    const auto o = Json::object(value);
    Geometry g;
    g.type = Json::required<QString>(o, L1("type"));
    g.coordinates = Json::required<QList<QList<QList<double>>>>(o, L1("coordinates"));
    return g;
}

GeoJSONFeature::Geometry GeoJSONFeature::Geometry::fromJson(const QJsonValue &value)
{
    return read(value);
}

GeoJSONFeature::Geometry GeoJSONFeature::Geometry::fromJson(const Json::Value &value)
{
    return read(value);
}

template<typename V>
GeoJSONFeature GeoJSONFeature::read(const V &value)
{
    const auto o = Json::object(value);
    GeoJSONFeature f;
    f.type = Json::required<QString>(o, L1("type"));
    f.geometry = Json::required<Geometry>(o, L1("geometry"));
    return f;
}

GeoJSONFeature GeoJSONFeature::fromJson(const QJsonValue &value)
{
    return read(value);
}

GeoJSONFeature GeoJSONFeature::fromJson(const Json::Value &value)
{
    return read(value);
}

std::optional<QByteArray> GeoJSONFeature::toJsonText() const
{
    JsonWriter rings = JsonWriter::array();
    // A ring holding the positions (0, 0) and (4, 0) comes out as [[[0,0],[4,0]]]: the outer list
    // of rings, the ring, then each position.
    for (const QList<QList<double>> &ring : geometry.coordinates) {
        JsonWriter positions = JsonWriter::array();
        for (const QList<double> &position : ring) {
            JsonWriter numbers = JsonWriter::array();
            for (double n : position) {
                // One NaN or infinity gives up the whole document, so a caller gets complete text
                // or none.
                if (!std::isfinite(n))
                    return std::nullopt;
                numbers.append(n);
            }
            // The finished text is already JSON, so it is added raw; added as a string it would
            // end up quoted.
            positions.appendRaw(numbers.finished());
        }
        rings.appendRaw(positions.finished());
    }
    JsonWriter g = JsonWriter::object();
    g.add("type", geometry.type);
    g.addRaw("coordinates", rings.finished());
    JsonWriter f = JsonWriter::object();
    f.add("type", type);
    f.addRaw("geometry", g.finished());
    return f.finished();
}
