#pragma once

#include "core/JsonParser.h"
#include "core/SessionUser.h"

#include <QJsonValue>

// The reply of the signed-in user's read: {"user": ...}.
struct FetchMeResponse
{
    SessionUser user;

    static FetchMeResponse fromJson(const QJsonValue &value);
    static FetchMeResponse fromJson(const Json::Value &value);

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static FetchMeResponse read(const V &value);
};
