#pragma once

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
    QJsonObject toJson() const;
};
