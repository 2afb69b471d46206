#include "core/HealthStatus.h"

#include "core/Json.h"

using L1 = QLatin1StringView;

HealthStatus HealthStatus::fromJson(const QJsonValue &value)
{
    const QJsonObject o = Json::object(value);
    HealthStatus h;
    h.ok = Json::required<bool>(o, L1("ok"));
    h.uptimeSec = Json::optional<qint64>(o, L1("uptimeSec"));
    h.latencyMs = Json::optional<qint64>(o, L1("latencyMs"));
    return h;
}

QJsonObject HealthStatus::toJson() const
{
    QJsonObject o;
    o.insert(L1("ok"), ok);
    Json::put(o, L1("uptimeSec"), uptimeSec);
    Json::put(o, L1("latencyMs"), latencyMs);
    return o;
}
