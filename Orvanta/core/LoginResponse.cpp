#include "core/LoginResponse.h"

#include "core/Json.h"

using namespace Qt::StringLiterals;

LoginResponse LoginResponse::fromJson(const QJsonValue &value)
{
    const QJsonObject o = Json::object(value);
    LoginResponse reply;
    reply.token = Json::required<QString>(o, "token"_L1);
    reply.user = Json::required<SessionUser>(o, "user"_L1);
    return reply;
}

QJsonObject LoginResponse::toJson() const
{
    QJsonObject o;
    o.insert("token"_L1, token);
    o.insert("user"_L1, user.toJson());
    return o;
}
