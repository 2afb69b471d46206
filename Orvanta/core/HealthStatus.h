#pragma once

#include "core/JsonParser.h"

#include <QJsonObject>
#include <QJsonValue>

#include <optional>

// The reply of the server's health check. Only `ok` is used; the other two are carried along.
struct HealthStatus
{
    bool ok = false;
    std::optional<qint64> uptimeSec;
    std::optional<qint64> latencyMs;

    bool operator==(const HealthStatus &) const = default;

    static HealthStatus fromJson(const QJsonValue &value);
    static HealthStatus fromJson(const Json::Value &value);
    QJsonObject toJson() const;

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static HealthStatus read(const V &value);
};
