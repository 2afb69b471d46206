#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// The reply of the signed-in user's own change: a new token when the password changed.
struct UpdateMeResponse
{
    std::optional<QString> token;

    static UpdateMeResponse fromJson(const QJsonValue &value);
};
