#include "core/AvatarResponse.h"

#include "core/Json.h"

using namespace Qt::StringLiterals;

AvatarResponse AvatarResponse::fromJson(const QJsonValue &value)
{
    const QJsonObject o = Json::object(value);
    return AvatarResponse{Json::optional<QString>(o, "avatar_url"_L1),
                          Json::optional<QString>(o, "avatar_thumb_url"_L1)};
}
