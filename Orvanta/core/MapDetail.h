#pragma once

#include "core/JsonParser.h"
#include "core/MapLayer.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// One plan with its layer images.
struct MapDetail
{
    qint64 id = 0;
    QString name; // "Plano <id>" when the server sends none
    QString fileURL;
    std::optional<QString> thumbURL;
    std::optional<qint64> parentID;
    QList<MapLayer> layers;

    bool operator==(const MapDetail &) const = default;

    static MapDetail fromJson(const QJsonValue &value);
    static MapDetail fromJson(const Json::Value &value);
    QJsonObject toJson() const;

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static MapDetail read(const V &value);
};
