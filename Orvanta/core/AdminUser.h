#pragma once

#include "core/JsonParser.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// A user account as administrators see it.
struct AdminUser
{
    qint64 id = 0;
    QString username;
    std::optional<QString> email;
    QString role; // "admin" or "user"
    std::optional<QString> createdAt;

    bool operator==(const AdminUser &) const = default;

    static AdminUser fromJson(const QJsonValue &value);
    static AdminUser fromJson(const Json::Value &value);
    QJsonObject toJson() const;

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static AdminUser read(const V &value);
};
