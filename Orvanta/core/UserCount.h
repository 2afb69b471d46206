#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// One row of the per-user breakdown of the statistics; identified by its user name.
struct UserCount
{
    QString username;
    qint64 count = 0;

    bool operator==(const UserCount &) const = default;

    QString id() const { return username; }

    static UserCount fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};
