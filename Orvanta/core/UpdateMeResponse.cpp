#include "core/UpdateMeResponse.h"

#include "core/Json.h"

UpdateMeResponse UpdateMeResponse::fromJson(const QJsonValue &value)
{
    return {Json::optional<QString>(Json::object(value), QLatin1StringView("token"))};
}
