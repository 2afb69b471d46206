#pragma once

#include "core/JsonParser.h"

#include <QJsonObject>
#include <QJsonValue>

// The task counters of the statistics panel; a default value has all four at 0.
struct IssueStats
{
    qint64 open = 0;
    qint64 inProgress = 0;
    qint64 resolved = 0;
    qint64 total = 0;

    bool operator==(const IssueStats &) const = default;

    static IssueStats fromJson(const QJsonValue &value);
    static IssueStats fromJson(const Json::Value &value);
    QJsonObject toJson() const;

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static IssueStats read(const V &value);
};
