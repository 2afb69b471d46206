#pragma once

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
    QJsonObject toJson() const;
};
