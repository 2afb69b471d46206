#pragma once

#include "core/JsonParser.h"

#include <QJsonValue>
#include <QString>

#include <optional>

// The reply of the signed-in user's own change: a new token when the password changed.
struct UpdateMeResponse
{
    std::optional<QString> token;

    static UpdateMeResponse fromJson(const QJsonValue &value);
    static UpdateMeResponse fromJson(const Json::Value &value);

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static UpdateMeResponse read(const V &value);
};
