#pragma once

#include "core/JsonParser.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One activity item of the notifications feed: a comment, a reply or a history entry.
struct AppNotification
{
    enum class Kind { comment, reply, log };

    Kind type = Kind::comment;
    qint64 issueID = 0;
    QString issueTitle;
    QString createdAt;
    std::optional<QString> commenterUsername;
    std::optional<QString> textPreview;
    std::optional<QString> action;
    std::optional<QString> oldValue;
    std::optional<QString> newValue;

    bool operator==(const AppNotification &) const = default;

    // Identity of the item in lists: kind, task, creation time and action (or preview).
    // Items that differ only in other fields share it.
    QString id() const;

    static QString wireValue(Kind kind);
    static std::optional<Kind> kindFromWire(const QString &text);

    static AppNotification fromJson(const QJsonValue &value);
    static AppNotification fromJson(const Json::Value &value);
    QJsonObject toJson() const;

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static AppNotification read(const V &value);
};
