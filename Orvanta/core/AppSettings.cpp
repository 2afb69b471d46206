/*
 * Holds the server address and appearance mode, saves them, and turns server texts into full URLs.
 * Each setter writes to the stored settings first, then updates its member and emits only if the
 * value differs. serverURL checks the typed text whenever it is asked, and resolveURL builds on
 * it, so without a usable server address nothing resolves, not even a full URL.
 */
#include "core/AppSettings.h"

#include "core/UserDefaults.h"

using namespace Qt::StringLiterals;

namespace {

const QString appearanceKey = u"app.appearanceMode"_s;
const QString serverKey = u"server.baseURL"_s;

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == "http"_L1 || scheme == "https"_L1;
}

} // namespace

QString appearanceModeToWire(AppearanceMode mode)
{
    switch (mode) {
    case AppearanceMode::automatic:
        return u"auto"_s;
    case AppearanceMode::light:
        return u"light"_s;
    case AppearanceMode::dark:
        return u"dark"_s;
    }
    return u"auto"_s;
}

// A key not yet saved reads as an empty text, so a first launch ends up automatic.
AppearanceMode appearanceModeFromWire(const QString &text)
{
    if (text == "light"_L1)
        return AppearanceMode::light;
    if (text == "dark"_L1)
        return AppearanceMode::dark;
    return AppearanceMode::automatic;
}

AppSettings::AppSettings(QObject *parent)
    : QObject(parent)
    , m_serverURLString(QStringLiteral(ORVANTA_DEFAULT_SERVER_URL))
    , m_appearanceMode(appearanceModeFromWire(userDefaults().value(appearanceKey).toString()))
{
}

void AppSettings::setServerURLString(const QString &text)
{
    userDefaults().setValue(serverKey, text);
    if (text == m_serverURLString)
        return;
    // The member changes before the signal, so a slot that reads the property gets the new value.
    m_serverURLString = text;
    emit serverURLStringChanged();
}

void AppSettings::setAppearanceMode(AppearanceMode mode)
{
    userDefaults().setValue(appearanceKey, appearanceModeToWire(mode));
    if (mode == m_appearanceMode)
        return;
    m_appearanceMode = mode;
    emit appearanceModeChanged();
}

std::optional<QUrl> AppSettings::serverURL() const
{
    const QUrl url(m_serverURLString.trimmed());
    if (!url.isValid() || !isWebScheme(url) || url.host().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QUrl> AppSettings::resolveURL(const QString &text) const
{
    if (text.isEmpty())
        return std::nullopt;
    const std::optional<QUrl> base = serverURL();
    if (!base)
        return std::nullopt;
    const QUrl url(text);
    if (!url.isValid())
        return std::nullopt;
    // Text with its own scheme is settled here: http and https pass unchanged, while "file" or
    // "data" gives nothing.
    if (!url.scheme().isEmpty())
        return isWebScheme(url) ? std::optional<QUrl>(url) : std::nullopt;
    // Standard URL resolution: "/media/a.png" replaces the base's whole path, and a text starting
    // with "//" brings its own host but takes the base's scheme.
    const QUrl resolved = base->resolved(url);
    if (!resolved.isValid() || !isWebScheme(resolved))
        return std::nullopt;
    return resolved;
}
