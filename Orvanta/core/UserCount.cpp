/*
 * Reads and writes a user name together with its count. Both keys are read as required, and both
 * fromJson() overloads run the same template, so the two JSON representations follow the same
 * rules.
 */
#include "core/UserCount.h"

#include "core/Json.h"

using L1 = QLatin1StringView;

template<typename V>
UserCount UserCount::read(const V &value)
{
    const auto o = Json::object(value);
    UserCount u;
    u.username = Json::required<QString>(o, L1("username"));
    u.count = Json::required<qint64>(o, L1("count"));
    return u;
}

UserCount UserCount::fromJson(const QJsonValue &value)
{
    return read(value);
}

UserCount UserCount::fromJson(const Json::Value &value)
{
    return read(value);
}

QJsonObject UserCount::toJson() const
{
    QJsonObject o;
    o.insert(L1("username"), username);
    o.insert(L1("count"), count);
    return o;
}
