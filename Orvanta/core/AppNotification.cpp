/*
 * Maps one feed item between its JSON record and AppNotification, and builds the key that lists
 * know it by. The kind travels as text: wireValue writes it, and kindFromWire goes back by
 * comparing with wireValue's output. Both fromJson overloads go through read, which refuses a
 * record whose kind is unknown.
 */
#include "core/AppNotification.h"

#include "core/Json.h"

using L1 = QLatin1StringView;

QString AppNotification::wireValue(Kind kind)
{
    switch (kind) {
    case Kind::comment:
        return QStringLiteral("comment");
    case Kind::reply:
        return QStringLiteral("reply");
    case Kind::log:
        return QStringLiteral("log");
    }
    // Each Kind has returned by now; a new one needs its own case, since arriving here is
    // undefined behaviour.
    Q_UNREACHABLE();
}

std::optional<AppNotification::Kind> AppNotification::kindFromWire(const QString &text)
{
    // The list must name each Kind: one left out would be written by wireValue but refused when
    // read.
    for (Kind kind : {Kind::comment, Kind::reply, Kind::log}) {
        if (text == wireValue(kind))
            return kind;
    }
    return std::nullopt;
}

QString AppNotification::id() const
{
    // An action that is present wins even when empty. A log entry of issue 12 with action "closed"
    // gives "log-12-", the creation time, then "-closed".
    const QString last = action ? *action : textPreview.value_or(QString());
    return wireValue(type) + u'-' + QString::number(issueID) + u'-' + createdAt + u'-' + last;
}

template<typename V>
AppNotification AppNotification::read(const V &value)
{
    const auto o = Json::object(value);
    AppNotification n;
    const std::optional<Kind> kind = kindFromWire(Json::required<QString>(o, L1("type")));
    // The next line dereferences kind, so reading must end here when there is none.
    if (!kind)
        Json::fail(QStringLiteral("unknown notification kind"));
    n.type = *kind;
    n.issueID = Json::required<qint64>(o, L1("issue_id"));
    n.issueTitle = Json::required<QString>(o, L1("issue_title"));
    n.createdAt = Json::required<QString>(o, L1("created_at"));
    n.commenterUsername = Json::optional<QString>(o, L1("commenter_username"));
    n.textPreview = Json::optional<QString>(o, L1("text_preview"));
    n.action = Json::optional<QString>(o, L1("action"));
    n.oldValue = Json::optional<QString>(o, L1("old_value"));
    n.newValue = Json::optional<QString>(o, L1("new_value"));
    return n;
}

AppNotification AppNotification::fromJson(const QJsonValue &value)
{
    return read(value);
}

AppNotification AppNotification::fromJson(const Json::Value &value)
{
    return read(value);
}

QJsonObject AppNotification::toJson() const
{
    QJsonObject o;
    o.insert(L1("type"), wireValue(type));
    o.insert(L1("issue_id"), issueID);
    o.insert(L1("issue_title"), issueTitle);
    o.insert(L1("created_at"), createdAt);
    Json::put(o, L1("commenter_username"), commenterUsername);
    Json::put(o, L1("text_preview"), textPreview);
    Json::put(o, L1("action"), action);
    Json::put(o, L1("old_value"), oldValue);
    Json::put(o, L1("new_value"), newValue);
    return o;
}
