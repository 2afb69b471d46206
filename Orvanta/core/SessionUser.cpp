/*
 * Converts the user record to and from JSON under the same six keys, so fromJson() can read back
 * what toJson() writes. Both overloads go through one template; id, username and role are read as
 * required, the other three may be missing.
 */
#include "core/SessionUser.h"

#include "core/Json.h"

using namespace Qt::StringLiterals;

template<typename V>
SessionUser SessionUser::read(const V &value)
{
    const auto o = Json::object(value);
    SessionUser user;
    user.id = Json::required<qint64>(o, "id"_L1);
    user.username = Json::required<QString>(o, "username"_L1);
    user.email = Json::optional<QString>(o, "email"_L1);
    user.role = Json::required<QString>(o, "role"_L1);
    user.avatarURL = Json::optional<QString>(o, "avatar_url"_L1);
    user.avatarThumbURL = Json::optional<QString>(o, "avatar_thumb_url"_L1);
    return user;
}

SessionUser SessionUser::fromJson(const QJsonValue &value)
{
    return read(value);
}

SessionUser SessionUser::fromJson(const Json::Value &value)
{
    return read(value);
}

QJsonObject SessionUser::toJson() const
{
    QJsonObject o;
    o.insert("id"_L1, id);
    o.insert("username"_L1, username);
    // The optional fields go through Json::put because QJsonObject::insert doesn't take a
    // std::optional.
    Json::put(o, "email"_L1, email);
    o.insert("role"_L1, role);
    Json::put(o, "avatar_url"_L1, avatarURL);
    Json::put(o, "avatar_thumb_url"_L1, avatarThumbURL);
    return o;
}
