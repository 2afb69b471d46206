#pragma once

#include "core/SessionUser.h"

#include <QJsonValue>

// The reply of the signed-in user's read: {"user": ...}.
struct FetchMeResponse
{
    SessionUser user;

    static FetchMeResponse fromJson(const QJsonValue &value);
};
