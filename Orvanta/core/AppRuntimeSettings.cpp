/*
 * Reads the server's runtime settings into optional fields and writes them back. Reading and
 * writing both rely on RuntimeSettingsKeys, the first for the member names and the second for the
 * whole output, so a new setting has to be added there as well as in read.
 */
#include "core/AppRuntimeSettings.h"

#include "core/Json.h"
#include "core/RuntimeSettingsKeys.h"

using L1 = QLatin1StringView;

template<typename V>
AppRuntimeSettings AppRuntimeSettings::read(const V &value)
{
    const auto o = Json::object(value);
    AppRuntimeSettings s;
    // The fields stay optional rather than taking defaults, so a setting that was not sent can be
    // told from one sent as zero or false.
    s.maxUploadBytes = Json::optional<qint64>(o, L1(RuntimeSettingsKeys::maxUploadBytes));
    s.rateLimitEnabled = Json::optional<bool>(o, L1(RuntimeSettingsKeys::rateLimitEnabled));
    s.rateLimitWindowMs = Json::optional<qint64>(o, L1(RuntimeSettingsKeys::rateLimitWindowMs));
    s.rateLimitMax = Json::optional<qint64>(o, L1(RuntimeSettingsKeys::rateLimitMax));
    s.adminEmail = Json::optional<QString>(o, L1(RuntimeSettingsKeys::adminEmail));
    s.publicURL = Json::optional<QString>(o, L1(RuntimeSettingsKeys::publicURL));
    s.mailpitURL = Json::optional<QString>(o, L1(RuntimeSettingsKeys::mailpitURL));
    return s;
}

AppRuntimeSettings AppRuntimeSettings::fromJson(const QJsonValue &value)
{
    return read(value);
}

AppRuntimeSettings AppRuntimeSettings::fromJson(const Json::Value &value)
{
    return read(value);
}

QJsonObject AppRuntimeSettings::toJson() const
{
    return RuntimeSettingsKeys::toJson(*this);
}

QByteArray AppRuntimeSettings::toJsonText() const
{
    return RuntimeSettingsKeys::toJsonText(*this);
}
