/*
 * Converts the health reply between JSON and a plain record; both fromJson() overloads share
 * read(), and toJson() writes the same three keys back.
 */
#include "core/HealthStatus.h"

#include "core/Json.h"

using L1 = QLatin1StringView;

template<typename V>
HealthStatus HealthStatus::read(const V &value)
{
    const auto o = Json::object(value);
    HealthStatus h;
    h.ok = Json::required<bool>(o, L1("ok"));
    // Absent or null leaves the field empty, but a fractional number such as 1.5 fails the whole
    // record.
    h.uptimeSec = Json::optional<qint64>(o, L1("uptimeSec"));
    h.latencyMs = Json::optional<qint64>(o, L1("latencyMs"));
    return h;
}

HealthStatus HealthStatus::fromJson(const QJsonValue &value)
{
    return read(value);
}

HealthStatus HealthStatus::fromJson(const Json::Value &value)
{
    return read(value);
}

QJsonObject HealthStatus::toJson() const
{
    QJsonObject o;
    o.insert(L1("ok"), ok);
    Json::put(o, L1("uptimeSec"), uptimeSec);
    Json::put(o, L1("latencyMs"), latencyMs);
    return o;
}
