/*
 * Converts a comment and its tree of replies from and to JSON. Only id and text are required when
 * reading. Issue, user, creation time and replies fall back to plain defaults, while username and
 * parent stay empty optionals.
 */
#include "core/Comment.h"

#include "core/Json.h"

#include <QJsonArray>

using L1 = QLatin1StringView;

template<typename V>
Comment Comment::read(const V &value)
{
    const auto o = Json::object(value);
    Comment c;
    c.id = Json::required<qint64>(o, L1("id"));
    // An absent issue_id becomes 0, and toJson then writes that 0 instead of leaving the member
    // out.
    c.issueID = Json::optional<qint64>(o, L1("issue_id"), 0);
    c.userID = Json::optional<qint64>(o, L1("user_id"), 0);
    c.username = Json::optional<QString>(o, L1("username"));
    c.parentID = Json::optional<qint64>(o, L1("parent_id"));
    c.text = Json::required<QString>(o, L1("text"));
    c.createdAt = Json::optional<QString>(o, L1("created_at"), QString());
    c.replies = Json::optional<QList<Comment>>(o, L1("replies"), {});
    return c;
}

Comment Comment::fromJson(const QJsonValue &value)
{
    return read(value);
}

Comment Comment::fromJson(const Json::Value &value)
{
    return read(value);
}

QJsonObject Comment::toJson() const
{
    QJsonObject o;
    o.insert(L1("id"), id);
    o.insert(L1("issue_id"), issueID);
    o.insert(L1("user_id"), userID);
    Json::put(o, L1("username"), username);
    Json::put(o, L1("parent_id"), parentID);
    o.insert(L1("text"), text);
    o.insert(L1("created_at"), createdAt);
    QJsonArray array;
    // Recurses once per nesting level and keeps the order of the replies; a comment without
    // replies still writes an empty array.
    for (const Comment &reply : replies)
        array.append(reply.toJson());
    o.insert(L1("replies"), array);
    return o;
}
