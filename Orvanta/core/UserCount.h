#pragma once

#include "core/JsonParser.h"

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
    static UserCount fromJson(const Json::Value &value);
    QJsonObject toJson() const;

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static UserCount read(const V &value);
};
