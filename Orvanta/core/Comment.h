#pragma once

#include "core/JsonParser.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// One comment of a task with the answers to it nested inside, to any depth.
struct Comment
{
    qint64 id = 0;
    qint64 issueID = 0;
    qint64 userID = 0;
    std::optional<QString> username;
    std::optional<qint64> parentID; // the comment this one answers; none at the top level
    QString text;
    QString createdAt;
    QList<Comment> replies;

    bool operator==(const Comment &) const = default;

    static Comment fromJson(const QJsonValue &value);
    static Comment fromJson(const Json::Value &value);
    QJsonObject toJson() const;

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static Comment read(const V &value);
};
