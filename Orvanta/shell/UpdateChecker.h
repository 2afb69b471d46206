#pragma once

#include "shell/AppRelease.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

// Built-in settings of the release feed besides the feed's address and repository.
#ifndef ORVANTA_RELEASE_TAG_PREFIX
#define ORVANTA_RELEASE_TAG_PREFIX "macos-v"
#endif
#ifndef ORVANTA_RELEASE_ASSET_SUFFIX
#define ORVANTA_RELEASE_ASSET_SUFFIX ".dmg"
#endif
#ifndef ORVANTA_RELEASE_USER_AGENT
#define ORVANTA_RELEASE_USER_AGENT "Orvanta-macOS-UpdateChecker"
#endif

// Finds out whether a newer build of the application has been published, from the first page of
// the public release feed. It only informs: nothing is downloaded or installed.
//
// A check runs at start when more than a day has passed since the last successful one
// (checkIfDue), and whenever the preferences ask (check). Checks are neither refused nor merged.
class UpdateChecker final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(std::optional<AppRelease> latestRelease READ latestRelease NOTIFY latestReleaseChanged)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged)
    Q_PROPERTY(std::optional<QString> lastError READ lastError NOTIFY lastErrorChanged)
    // Follows latestRelease: computed on every read.
    Q_PROPERTY(bool isUpdateAvailable READ isUpdateAvailable NOTIFY latestReleaseChanged)

public:
    struct Version
    {
        QString version;
        qint64 build = 0;
        bool operator==(const Version &) const = default;
    };

    // Where the feed is read and what the running application is; tests point these elsewhere.
    struct Configuration
    {
        QString releaseFeedBaseURL = QStringLiteral(ORVANTA_RELEASE_FEED_BASE_URL);
        QString releaseRepository = QStringLiteral(ORVANTA_RELEASE_REPOSITORY);
        QString versionText = QStringLiteral(ORVANTA_VERSION);
        QString buildText = QStringLiteral(ORVANTA_BUILD_NUMBER);
        std::chrono::milliseconds timeout{8000}; // without data arriving
    };

    static inline const QString tagPrefix = QStringLiteral(ORVANTA_RELEASE_TAG_PREFIX);
    static inline const QString diskImageSuffix = QStringLiteral(ORVANTA_RELEASE_ASSET_SUFFIX);
    static inline const QByteArray userAgent = QByteArrayLiteral(ORVANTA_RELEASE_USER_AGENT);
    static constexpr int pageSize = 10;
    static constexpr double dueIntervalSeconds = 86400;
    static inline const QString lastCheckedAtKey = QStringLiteral("updateChecker.lastCheckedAt");
    static inline const QString failureText = QStringLiteral("No se pudo comprobar si hay una versión nueva.");

    // Reads nothing; uses the process's shared network manager and the built-in settings.
    explicit UpdateChecker(QObject *parent = nullptr);
    UpdateChecker(QNetworkAccessManager *network, Configuration configuration, QObject *parent = nullptr);

    std::optional<AppRelease> latestRelease() const { return m_latestRelease; }
    bool isChecking() const { return m_isChecking; }
    std::optional<QString> lastError() const { return m_lastError; }
    bool isUpdateAvailable() const;

    // Checks when the stored time of the last successful check is more than a day old (or
    // missing); otherwise returns at once. Never fails. `scope` as for check().
    QCoro::Task<> checkIfDue(QPointer<QObject> scope = {});
    // Reads the feed; the outcome goes into the three fields and the stored time. Never fails.
    // When `scope` is given and destroyed before the answer, the request is cancelled and the
    // check ends with the failure text (the preferences window's own check ends with the window).
    QCoro::Task<> check(QPointer<QObject> scope = {});

    // The qualifying releases of the feed's first page, in the feed's order. Throws on a
    // transport failure, a status outside 200..299 and an undecodable body.
    QCoro::Task<QList<AppRelease>> fetchReleases(QPointer<QObject> scope = {});
    QUrl feedURL() const;

    Version currentVersion() const;
    // -1 when a is older than b, 0 when they compare equal, 1 when a is newer.
    static int compareVersions(const QString &a, const QString &b);
    static std::optional<AppRelease> newestRelease(const QList<AppRelease> &releases);

    // Release addresses come from the feed: only web pages (http or https with a host) are
    // handed to the desktop's opener. Returns whether the URL was handed over.
    static bool isOpenableReleaseURL(const QUrl &url);
    static bool openReleaseURL(const QUrl &url);

    // Seconds since 1970 for the due test and the stored time; tests replace the clock.
    void setClock(std::function<double()> now) { m_now = std::move(now); }

    // Thrown by fetchReleases for a failed exchange.
    struct FetchError
    {
        QString reason;
    };

signals:
    void latestReleaseChanged();
    void isCheckingChanged();
    void lastErrorChanged();

private:
    void setLatestRelease(const std::optional<AppRelease> &release);
    void setIsChecking(bool checking);
    void setLastError(const std::optional<QString> &error);

    QPointer<QNetworkAccessManager> m_network;
    bool m_usesSharedNetwork = false;
    Configuration m_configuration;
    std::function<double()> m_now;

    std::optional<AppRelease> m_latestRelease;
    bool m_isChecking = false;
    std::optional<QString> m_lastError;
};

