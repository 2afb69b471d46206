#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <array>
#include <optional>

// How the windows look: follow the desktop, or force light or dark.
enum class AppearanceMode {
    automatic, // wire "auto"
    light,
    dark,
};

inline constexpr std::array<AppearanceMode, 3> allAppearanceModes{
    AppearanceMode::automatic, AppearanceMode::light, AppearanceMode::dark};

QString appearanceModeToWire(AppearanceMode mode);
// Exact match of "light" or "dark"; anything else is automatic.
AppearanceMode appearanceModeFromWire(const QString &text);

// The application's two settings: the server base URL (as typed text) and the appearance mode.
// One instance lives for the whole run. The server URL starts as the built-in default at every
// launch; the appearance mode is kept in the settings file under "app.appearanceMode".
class AppSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString serverURLString READ serverURLString WRITE setServerURLString NOTIFY serverURLStringChanged)
    Q_PROPERTY(AppearanceMode appearanceMode READ appearanceMode WRITE setAppearanceMode NOTIFY appearanceModeChanged)

public:
    explicit AppSettings(QObject *parent = nullptr);

    QString serverURLString() const { return m_serverURLString; }
    // Also writes "server.baseURL" on every assignment.
    void setServerURLString(const QString &text);

    AppearanceMode appearanceMode() const { return m_appearanceMode; }
    // Writes "app.appearanceMode" on every assignment, also when the value is unchanged.
    void setAppearanceMode(AppearanceMode mode);

    // The trimmed server text when it is an http or https URL with a host; computed on every call.
    std::optional<QUrl> serverURL() const;

    // A media path or URL from a server reply as a full URL: a URL with a scheme is kept as it is
    // (media may live on another host), a path is resolved against the server URL. Only http and
    // https come out: a server value can't make the client read local files or run other schemes.
    std::optional<QUrl> resolveURL(const QString &text) const;

signals:
    void serverURLStringChanged();
    void appearanceModeChanged();

private:
    QString m_serverURLString;
    AppearanceMode m_appearanceMode = AppearanceMode::automatic;
};
