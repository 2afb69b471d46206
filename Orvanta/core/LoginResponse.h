#pragma once

#include "core/JsonParser.h"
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
    static LoginResponse fromJson(const Json::Value &value);
    QJsonObject toJson() const;

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static LoginResponse read(const V &value);
};
