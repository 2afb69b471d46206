#include "core/FetchMeResponse.h"

#include "core/Json.h"

FetchMeResponse FetchMeResponse::fromJson(const QJsonValue &value)
{
    return {Json::required<SessionUser>(Json::object(value), QLatin1StringView("user"))};
}
