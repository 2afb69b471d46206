#pragma once

#include "core/JsonParser.h"
#include "shell/AppRelease.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One element of the release feed. All four keys are required; other keys are ignored.
struct GitHubReleaseDTO
{
    struct Asset
    {
        QString name;             // "name"
        QUrl browserDownloadURL;  // "browser_download_url"

        static Asset fromJson(const QJsonValue &value);
        static Asset fromJson(const Json::Value &value);
        bool operator==(const Asset &) const = default;

    private:
        // The one reading of the record, for QJsonValue and Json::Value alike.
        template<typename V>
        static Asset read(const V &value);
    };

    QString tagName;     // "tag_name"
    QUrl htmlURL;        // "html_url"
    bool draft = false;  // "draft"
    QList<Asset> assets; // "assets"

    static GitHubReleaseDTO fromJson(const QJsonValue &value);
    static GitHubReleaseDTO fromJson(const Json::Value &value);
    bool operator==(const GitHubReleaseDTO &) const = default;

    // The release this element stands for, or none for drafts, tags of another scheme and
    // tags without a valid build number. diskImageSuffix picks the download asset.
    std::optional<AppRelease> appRelease(const QString &tagPrefix, const QString &diskImageSuffix) const;

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static GitHubReleaseDTO read(const V &value);
};
