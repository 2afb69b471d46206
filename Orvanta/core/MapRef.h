#pragma once

#include "core/JsonParser.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One plan in a list of plans.
struct MapRef
{
    qint64 id = 0;
    QString name;
    std::optional<qint64> parentID; // absent for a top-level plan

    bool operator==(const MapRef &) const = default;

    // A plan sent without a name is called "Plano <id>". Throws Json::DecodeError.
    static MapRef fromJson(const QJsonValue &value);
    static MapRef fromJson(const Json::Value &value);
    QJsonObject toJson() const;

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static MapRef read(const V &value);
};

size_t qHash(const MapRef &map, size_t seed = 0) noexcept;
