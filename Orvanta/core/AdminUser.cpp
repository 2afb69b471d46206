/*
 * Turns an administrator's account record into an AdminUser and back. Both fromJson overloads pass
 * their value to the one read template, so id, username and role are required, and email and
 * creation time optional, whichever JSON form comes in.
 */
#include "core/AdminUser.h"

#include "core/Json.h"

using L1 = QLatin1StringView;

template<typename V>
AdminUser AdminUser::read(const V &value)
{
    const auto o = Json::object(value);
    AdminUser u;
    u.id = Json::required<qint64>(o, L1("id"));
    u.username = Json::required<QString>(o, L1("username"));
    u.email = Json::optional<QString>(o, L1("email"));
    u.role = Json::required<QString>(o, L1("role"));
    u.createdAt = Json::optional<QString>(o, L1("created_at"));
    return u;
}

AdminUser AdminUser::fromJson(const QJsonValue &value)
{
    return read(value);
}

AdminUser AdminUser::fromJson(const Json::Value &value)
{
    return read(value);
}

QJsonObject AdminUser::toJson() const
{
    QJsonObject o;
    o.insert(L1("id"), id);
    o.insert(L1("username"), username);
    Json::put(o, L1("email"), email);
    o.insert(L1("role"), role);
    Json::put(o, L1("created_at"), createdAt);
    return o;
}
