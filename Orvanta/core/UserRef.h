#pragma once

#include "core/JsonParser.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// A user a task can be assigned to.
struct UserRef
{
    qint64 id = 0;
    QString username;

    bool operator==(const UserRef &) const = default;

    // Throws Json::DecodeError.
    static UserRef fromJson(const QJsonValue &value);
    static UserRef fromJson(const Json::Value &value);
    QJsonObject toJson() const;

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static UserRef read(const V &value);
};

size_t qHash(const UserRef &user, size_t seed = 0) noexcept;
