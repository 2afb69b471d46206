#pragma once

#include "core/SessionUser.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The reply of the sign-in request.
struct LoginResponse
{
    QString token;
    SessionUser user;

    bool operator==(const LoginResponse &) const = default;

    // Throws Json::DecodeError.
    static LoginResponse fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};
