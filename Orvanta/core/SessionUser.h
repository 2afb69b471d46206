#pragma once

#include "core/JsonParser.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The signed-in user; stored as JSON by the session store.
struct SessionUser
{
    qint64 id = 0;
    QString username;
    std::optional<QString> email;
    QString role; // "admin" or "user"
    std::optional<QString> avatarURL;
    std::optional<QString> avatarThumbURL;

    bool operator==(const SessionUser &) const = default;

    // Throws Json::DecodeError.
    static SessionUser fromJson(const QJsonValue &value);
    static SessionUser fromJson(const Json::Value &value);
    QJsonObject toJson() const;

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static SessionUser read(const V &value);
};
