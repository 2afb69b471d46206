/*
 * Unwraps the signed-in user from the reply's "user" member, which is required, for either JSON
 * form.
 */
#include "core/FetchMeResponse.h"

#include "core/Json.h"

template<typename V>
FetchMeResponse FetchMeResponse::read(const V &value)
{
    return {Json::required<SessionUser>(Json::object(value), QLatin1StringView("user"))};
}

FetchMeResponse FetchMeResponse::fromJson(const QJsonValue &value)
{
    return read(value);
}

FetchMeResponse FetchMeResponse::fromJson(const Json::Value &value)
{
    return read(value);
}
