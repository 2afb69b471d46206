/*
 * Reads one release record from JSON and converts it to an AppRelease. Both fromJson overloads of
 * each type lead to one template reader, so the two JSON value types follow the same field rules.
 * appRelease is a separate, later step that sorts out records whose tag or draft flag rules them
 * out.
 */
#include "shell/GitHubReleaseDTO.h"

#include "core/DecimalInteger.h"
#include "core/Json.h"

namespace {

// A text that must hold a URL: one that does not parse spoils the record.
template<typename O>
QUrl requiredURL(const O &o, QLatin1StringView key)
{
    const QString text = Json::required<QString>(o, key);
    // Strict mode reports a malformed URL as invalid instead of repairing it, as QUrl's default
    // tolerant mode would.
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        Json::fail(QStringLiteral("not a URL: ") + key);
    return url;
}

} // namespace

template<typename V>
GitHubReleaseDTO::Asset GitHubReleaseDTO::Asset::read(const V &value)
{
    const auto o = Json::object(value);
    return Asset{
        .name = Json::required<QString>(o, QLatin1StringView("name")),
        .browserDownloadURL = requiredURL(o, QLatin1StringView("browser_download_url")),
    };
}

GitHubReleaseDTO::Asset GitHubReleaseDTO::Asset::fromJson(const QJsonValue &value)
{
    return read(value);
}

GitHubReleaseDTO::Asset GitHubReleaseDTO::Asset::fromJson(const Json::Value &value)
{
    return read(value);
}

template<typename V>
GitHubReleaseDTO GitHubReleaseDTO::read(const V &value)
{
    const auto o = Json::object(value);
    return GitHubReleaseDTO{
        .tagName = Json::required<QString>(o, QLatin1StringView("tag_name")),
        .htmlURL = requiredURL(o, QLatin1StringView("html_url")),
        .draft = Json::required<bool>(o, QLatin1StringView("draft")),
        .assets = Json::required<QList<Asset>>(o, QLatin1StringView("assets")),
    };
}

GitHubReleaseDTO GitHubReleaseDTO::fromJson(const QJsonValue &value)
{
    return read(value);
}

GitHubReleaseDTO GitHubReleaseDTO::fromJson(const Json::Value &value)
{
    return read(value);
}

std::optional<AppRelease> GitHubReleaseDTO::appRelease(const QString &tagPrefix, const QString &diskImageSuffix) const
{
    if (draft || !tagName.startsWith(tagPrefix, Qt::CaseSensitive))
        return std::nullopt;
    // This is a view into tagName, not a copy; the version is turned into a string of its own
    // before it goes into the result.
    const QStringView rest = QStringView(tagName).mid(tagPrefix.size());
    // The last dash separates the build, so a version may hold dashes itself: with the prefix
    // "app-", the tag "app-1.2-beta-45" leaves "1.2-beta-45", split at index 8 into version
    // "1.2-beta" and build 45.
    const qsizetype dash = rest.lastIndexOf(u'-');
    if (dash < 0)
        return std::nullopt;
    const std::optional<qint64> build = parseDecimalInteger(rest.mid(dash + 1));
    if (!build)
        return std::nullopt;

    AppRelease release{
        .version = rest.left(dash).toString(),
        .build = *build,
        .releaseNotesURL = htmlURL,
        .dmgURL = std::nullopt,
    };
    // The first asset with the suffix wins, in list order. Without a match dmgURL stays unset and
    // the release is still returned.
    for (const Asset &asset : assets) {
        if (asset.name.endsWith(diskImageSuffix, Qt::CaseSensitive)) {
            release.dmgURL = asset.browserDownloadURL;
            break;
        }
    }
    return release;
}
