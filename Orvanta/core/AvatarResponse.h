#pragma once

#include "core/JsonParser.h"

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
    static AvatarResponse fromJson(const Json::Value &value);

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static AvatarResponse read(const V &value);
};
