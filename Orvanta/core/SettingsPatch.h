#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// A change of the server's runtime settings: a field holds a value only when that setting is
// to change. Only ever written.
struct SettingsPatch
{
    std::optional<qint64> maxUploadBytes;
    std::optional<bool> rateLimitEnabled;
    std::optional<qint64> rateLimitWindowMs;
    std::optional<qint64> rateLimitMax;
    std::optional<QString> adminEmail;
    std::optional<QString> publicURL;
    std::optional<QString> mailpitURL;

    bool operator==(const SettingsPatch &) const = default;

    QJsonObject toJson() const;
    // Compact text in field order; absent fields left out, never null.
    QByteArray toJsonText() const;
};
