#pragma once

#include "core/JsonParser.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// The geometry document a zone keeps as text: a GeoJSON Feature with one geometry, in plan units.
// Members other than "type" and "geometry" (properties, bbox) are ignored and never written.
struct GeoJSONFeature
{
    struct Geometry
    {
        QString type;
        // Rings of positions; a position is a list of numbers (x, y, and possibly more).
        QList<QList<QList<double>>> coordinates;

        bool operator==(const Geometry &) const = default;

        static Geometry fromJson(const QJsonValue &value);
        static Geometry fromJson(const Json::Value &value);

    private:
        // The one reading of the record, for QJsonValue and Json::Value alike.
        template<typename V>
        static Geometry read(const V &value);
    };

    QString type;
    Geometry geometry;

    bool operator==(const GeoJSONFeature &) const = default;

    static GeoJSONFeature fromJson(const QJsonValue &value);
    static GeoJSONFeature fromJson(const Json::Value &value);

    // Compact text with the members in GeoJSON's customary order: "type" then "geometry", and
    // "type" then "coordinates" inside it. None when a coordinate is not a finite number (JSON
    // has no form for it; it must never go out as null).
    std::optional<QByteArray> toJsonText() const;

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static GeoJSONFeature read(const V &value);
};
