#pragma once

#include <QSettings>
#include <QString>

// The application's own settings store ("session.user", "app.appearanceMode", ...). It is named
// outright rather than taken from the application object's names, so it is the same store before
// those are set, in tests and in every process.
inline QSettings userDefaults()
{
    return QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta"));
}
