#pragma once

#include "core/JsonParser.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The server's runtime settings; every field may be absent.
struct AppRuntimeSettings
{
    std::optional<qint64> maxUploadBytes;
    std::optional<bool> rateLimitEnabled;
    std::optional<qint64> rateLimitWindowMs;
    std::optional<qint64> rateLimitMax;
    std::optional<QString> adminEmail;
    std::optional<QString> publicURL;
    std::optional<QString> mailpitURL;

    bool operator==(const AppRuntimeSettings &) const = default;

    static AppRuntimeSettings fromJson(const QJsonValue &value);
    static AppRuntimeSettings fromJson(const Json::Value &value);
    QJsonObject toJson() const;
    // The same members as compact text, in field order; absent fields left out.
    QByteArray toJsonText() const;

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static AppRuntimeSettings read(const V &value);
};
