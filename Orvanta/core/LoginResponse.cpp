/*
 * Converts the sign-in reply between JSON and LoginResponse, with one read() template behind both
 * fromJson() overloads.
 */
#include "core/LoginResponse.h"

#include "core/Json.h"

using namespace Qt::StringLiterals;

template<typename V>
LoginResponse LoginResponse::read(const V &value)
{
    const auto o = Json::object(value);
    LoginResponse reply;
    reply.token = Json::required<QString>(o, "token"_L1);
    // Decoded as a nested record, so a reply without a user fails as a whole instead of giving a
    // half-filled session.
    reply.user = Json::required<SessionUser>(o, "user"_L1);
    return reply;
}

LoginResponse LoginResponse::fromJson(const QJsonValue &value)
{
    return read(value);
}

LoginResponse LoginResponse::fromJson(const Json::Value &value)
{
    return read(value);
}

QJsonObject LoginResponse::toJson() const
{
    QJsonObject o;
    o.insert("token"_L1, token);
    o.insert("user"_L1, user.toJson());
    return o;
}
