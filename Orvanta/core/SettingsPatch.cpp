/*
 * Both JSON forms come from RuntimeSettingsKeys, which receives the whole patch.
 */
#include "core/SettingsPatch.h"

#include "core/RuntimeSettingsKeys.h"

QJsonObject SettingsPatch::toJson() const
{
    return RuntimeSettingsKeys::toJson(*this);
}

QByteArray SettingsPatch::toJsonText() const
{
    return RuntimeSettingsKeys::toJsonText(*this);
}
