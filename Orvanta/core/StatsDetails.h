#pragma once

#include "core/JsonParser.h"
#include "core/UserCount.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

// The breakdowns of the statistics panel; a default value has two empty maps and no rows.
struct StatsDetails
{
    QMap<QString, qint64> byStatus;
    QMap<QString, qint64> byCategory;
    QList<UserCount> byUser;

    bool operator==(const StatsDetails &) const = default;

    static StatsDetails fromJson(const QJsonValue &value);
    static StatsDetails fromJson(const Json::Value &value);
    QJsonObject toJson() const;

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static StatsDetails read(const V &value);
};
