#pragma once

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
    QJsonObject toJson() const;
};

size_t qHash(const MapRef &map, size_t seed = 0) noexcept;
