#pragma once

#include "core/JsonParser.h"
#include "core/PlanCoordinateSpace.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPointF>
#include <QString>

// A named, coloured zone on a plan. Its geometry is a GeoJSON Feature kept as text.
struct MapZone
{
    qint64 id = 0;
    qint64 mapID = 0;
    QString name;
    QString type; // shape kind; the plan screen creates "rectangle"
    QString geojson;
    QString color; // hexadecimal colour text
    qint64 createdBy = 0;
    QString createdAt;

    static MapZone fromJson(const QJsonValue &value);
    static MapZone fromJson(const Json::Value &value);
    QJsonObject toJson() const;

    // The zone's rings as points of the unit square (x to the right, y downward from the top
    // edge), one list per ring in ring order. Empty when the geometry cannot be read or is not
    // a Polygon. Points are neither clamped nor closed.
    QList<QList<QPointF>> normalizedPolygons(const PlanCoordinateSpace &space) const;

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static MapZone read(const V &value);
};
