/*
 * Reads the avatar upload's reply through one template for both JSON forms. The braces fill the
 * fields by position, so their order must match the struct's declaration.
 */
#include "core/AvatarResponse.h"

#include "core/Json.h"

using namespace Qt::StringLiterals;

template<typename V>
AvatarResponse AvatarResponse::read(const V &value)
{
    const auto o = Json::object(value);
    return AvatarResponse{Json::optional<QString>(o, "avatar_url"_L1),
                          Json::optional<QString>(o, "avatar_thumb_url"_L1)};
}

AvatarResponse AvatarResponse::fromJson(const QJsonValue &value)
{
    return read(value);
}

AvatarResponse AvatarResponse::fromJson(const Json::Value &value)
{
    return read(value);
}
