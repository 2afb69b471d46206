#pragma once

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
    QJsonObject toJson() const;
};

size_t qHash(const UserRef &user, size_t seed = 0) noexcept;
