/*
 * Takes the optional token out of a reply object; a reply without one gives an empty token, not an
 * error.
 */
#include "core/UpdateMeResponse.h"

#include "core/Json.h"

template<typename V>
UpdateMeResponse UpdateMeResponse::read(const V &value)
{
    return {Json::optional<QString>(Json::object(value), QLatin1StringView("token"))};
}

UpdateMeResponse UpdateMeResponse::fromJson(const QJsonValue &value)
{
    return read(value);
}

UpdateMeResponse UpdateMeResponse::fromJson(const Json::Value &value)
{
    return read(value);
}
