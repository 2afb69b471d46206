/*
 * A check reads the feed, turns its entries into releases, picks the newest and publishes it
 * through latestRelease; isUpdateAvailable then compares that with the running version on demand.
 * checkIfDue only decides whether check runs, and check turns every exception from fetchReleases
 * into lastError. The private setters signal real changes only, so listeners can react to each
 * signal.
 */
#include "shell/UpdateChecker.h"

#include "core/APIClient.h"
#include "core/DecimalInteger.h"
#include "core/Json.h"
#include "core/NetworkAccess.h"
#include "core/UserDefaults.h"
#include "shell/GitHubReleaseDTO.h"

#include <QCoroNetworkReply>
#include <QDateTime>
#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace {

double secondsSince1970()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// The numeric pieces of a version text: empty pieces and pieces that are no number are dropped.
QList<qint64> versionPieces(const QString &text)
{
    QList<qint64> pieces;
    // Dropped pieces let later ones move up: "1.beta.3" gives 1 and 3.
    for (const QStringView piece : QStringView(text).split(u'.', Qt::SkipEmptyParts)) {
        if (const std::optional<qint64> number = parseDecimalInteger(piece))
            pieces.append(*number);
    }
    return pieces;
}

// The awaiting coroutine can resume from within the reply's own finished signal, where a direct
// delete would destroy the sender during its emission.
struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

// The shared manager is looked up at each fetch. The flag tells this case from a supplied manager
// that has since been destroyed, which makes the fetch fail.
UpdateChecker::UpdateChecker(QObject *parent)
    : QObject(parent)
    , m_usesSharedNetwork(true)
    , m_now(secondsSince1970)
{
}

UpdateChecker::UpdateChecker(QNetworkAccessManager *network, Configuration configuration, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_configuration(std::move(configuration))
    , m_now(secondsSince1970)
{
}

bool UpdateChecker::isUpdateAvailable() const
{
    if (!m_latestRelease)
        return false;
    const Version current = currentVersion();
    // The build decides only between equal versions. With 1.4.0 build 10 running, 1.4 build 11 is
    // an update and 1.3.9 build 99 is not.
    switch (compareVersions(m_latestRelease->version, current.version)) {
    case 1:
        return true;
    case 0:
        return m_latestRelease->build > current.build;
    default:
        return false;
    }
}

QCoro::Task<> UpdateChecker::checkIfDue(QPointer<QObject> scope)
{
    // A missing time reads as 0, which makes the check due. The limit itself is not yet due: after
    // a check at 1000000, 1086400 is too early and 1086401 is late enough.
    const double lastCheckedAt = userDefaults().value(lastCheckedAtKey, 0.0).toDouble();
    if (m_now() - lastCheckedAt > dueIntervalSeconds)
        co_await check(scope);
}

QCoro::Task<> UpdateChecker::check(QPointer<QObject> scope)
{
    // The checker may be destroyed while the request is pending, so no member may be touched after
    // the await until this pointer has been tested.
    QPointer<UpdateChecker> self(this);
    setIsChecking(true);
    setLastError(std::nullopt);

    // Empty means failure, while an empty list is a success that clears the latest release.
    std::optional<QList<AppRelease>> releases;
    try {
        releases = co_await fetchReleases(scope);
    } catch (...) {
        // Every failure ends alike; the reason is neither shown nor logged.
    }
    if (!self)
        co_return;

    if (releases) {
        // Only success stores the time, so after a failure checkIfDue tries again at its next
        // call. A failure also leaves a release found earlier in place.
        userDefaults().setValue(lastCheckedAtKey, m_now());
        setLatestRelease(newestRelease(*releases));
    } else {
        setLastError(failureText);
    }
    // Comes last, so whoever reacts to the end of checking already sees the outcome.
    setIsChecking(false);
}

QUrl UpdateChecker::feedURL() const
{
    return QUrl(m_configuration.releaseFeedBaseURL + QStringLiteral("/repos/") + m_configuration.releaseRepository
                + QStringLiteral("/releases?per_page=") + QString::number(pageSize));
}

QCoro::Task<QList<AppRelease>> UpdateChecker::fetchReleases(QPointer<QObject> scope)
{
    QNetworkAccessManager *network = m_usesSharedNetwork ? sharedNetworkAccessManager() : m_network.data();
    if (!network)
        throw FetchError{QStringLiteral("no network manager")};

    QNetworkRequest request(feedURL());
    request.setRawHeader("Accept", "application/vnd.github+json");
    request.setRawHeader("User-Agent", userAgent);
    request.setTransferTimeout(int(m_configuration.timeout.count()));

    // Deleted only once finished: a reply deleted in flight would never resume this coroutine.
    std::unique_ptr<QNetworkReply, DeleteLater> reply(network->get(request));
    QNetworkReply *raw = reply.get();
    const std::shared_ptr<const bool> tooLarge = limitReplySize(raw, APIClient::defaultMaxReplyBytes);
    if (scope)
        abortWhenDestroyed(scope, raw);
    co_await raw;

    // Tested first, so that an oversized reply is reported as such and not as a transport error or
    // a status.
    if (*tooLarge)
        throw FetchError{APIError::replyTooLarge().message};
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP answer arrived, as with a failed connection.
    if (!status.isValid())
        throw FetchError{raw->errorString()};
    const int code = status.toInt();
    if (code < 200 || code > 299)
        throw FetchError{QStringLiteral("status %1").arg(code)};
    // A transfer can still break off after a good status, leaving a partial body that must not be
    // decoded.
    if (raw->error() != QNetworkReply::NoError)
        throw FetchError{raw->errorString()};

    const QList<GitHubReleaseDTO> elements = Json::decodeBytes<QList<GitHubReleaseDTO>>(raw->readAll());
    QList<AppRelease> releases;
    for (const GitHubReleaseDTO &element : elements) {
        // Entries that yield no release for this tag prefix and file suffix are skipped without
        // failing the check.
        if (std::optional<AppRelease> release = element.appRelease(tagPrefix, diskImageSuffix))
            releases.append(std::move(*release));
    }
    co_return releases;
}

UpdateChecker::Version UpdateChecker::currentVersion() const
{
    return Version{
        .version = m_configuration.versionText,
        .build = parseDecimalInteger(m_configuration.buildText).value_or(0),
    };
}

// Pieces are compared as numbers and missing ones count as 0: "1.10" is newer than "1.9", and "2"
// equals "2.0.0".
int UpdateChecker::compareVersions(const QString &a, const QString &b)
{
    const QList<qint64> left = versionPieces(a);
    const QList<qint64> right = versionPieces(b);
    const qsizetype length = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < length; ++i) {
        const qint64 x = left.value(i, 0);
        const qint64 y = right.value(i, 0);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<AppRelease> UpdateChecker::newestRelease(const QList<AppRelease> &releases)
{
    if (releases.isEmpty())
        return std::nullopt;
    // The feed's order is not taken as version order, so every entry is compared. On a full tie
    // the earlier entry stays.
    AppRelease best = releases.first();
    for (qsizetype i = 1; i < releases.size(); ++i) {
        const AppRelease &candidate = releases.at(i);
        const int order = compareVersions(candidate.version, best.version);
        if (order == 1 || (order == 0 && candidate.build > best.build))
            best = candidate;
    }
    return best;
}

bool UpdateChecker::isOpenableReleaseURL(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

bool UpdateChecker::openReleaseURL(const QUrl &url)
{
    if (!isOpenableReleaseURL(url))
        return false;
    // The opener's own result is not passed on, so true does not mean that a page appeared.
    QDesktopServices::openUrl(url);
    return true;
}

void UpdateChecker::setLatestRelease(const std::optional<AppRelease> &release)
{
    // A repeated check that finds the same release stays silent, and open alerts are left alone.
    if (m_latestRelease == release)
        return;
    m_latestRelease = release;
    emit latestReleaseChanged();
}

void UpdateChecker::setIsChecking(bool checking)
{
    if (m_isChecking == checking)
        return;
    m_isChecking = checking;
    emit isCheckingChanged();
}

// Since check clears the error first, a second failure in a row signals twice: once for the
// clearing and once for the text.
void UpdateChecker::setLastError(const std::optional<QString> &error)
{
    if (m_lastError == error)
        return;
    m_lastError = error;
    emit lastErrorChanged();
}
