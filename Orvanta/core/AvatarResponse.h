#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// The reply of the avatar upload; only read.
struct AvatarResponse
{
    std::optional<QString> avatarURL;
    std::optional<QString> avatarThumbURL;

    bool operator==(const AvatarResponse &) const = default;

    // Throws Json::DecodeError.
    static AvatarResponse fromJson(const QJsonValue &value);
};
