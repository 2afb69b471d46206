#pragma once

#include "core/JsonParser.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One entry of a task's change history.
struct IssueLog
{
    qint64 id = 0;
    qint64 issueID = 0;
    std::optional<qint64> userID;
    QString action; // the server's code of the change; see label()
    std::optional<QString> oldValue;
    std::optional<QString> newValue;
    QString createdAt;

    bool operator==(const IssueLog &) const = default;

    static IssueLog fromJson(const QJsonValue &value);
    static IssueLog fromJson(const Json::Value &value);
    QJsonObject toJson() const;

    // The text shown for an action code; an unknown code is shown as it is.
    static QString label(const QString &action);

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static IssueLog read(const V &value);
};
