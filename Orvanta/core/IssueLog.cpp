/*
 * Reads and writes history entries as JSON and turns action codes into the Spanish texts shown for
 * them. Both fromJson() overloads share read(), where a missing id, issue_id, action or created_at
 * throws Json::DecodeError. label() takes the code as an argument and leaves the record alone, so
 * toJson() writes the server's code, not the label.
 */
#include "core/IssueLog.h"

#include "core/Json.h"

using L1 = QLatin1StringView;

template<typename V>
IssueLog IssueLog::read(const V &value)
{
    const auto o = Json::object(value);
    IssueLog l;
    l.id = Json::required<qint64>(o, L1("id"));
    l.issueID = Json::required<qint64>(o, L1("issue_id"));
    l.userID = Json::optional<qint64>(o, L1("user_id"));
    l.action = Json::required<QString>(o, L1("action"));
    // A present value must be a JSON text: a bare number such as 3 fails the entry.
    l.oldValue = Json::optional<QString>(o, L1("old_value"));
    l.newValue = Json::optional<QString>(o, L1("new_value"));
    l.createdAt = Json::required<QString>(o, L1("created_at"));
    return l;
}

IssueLog IssueLog::fromJson(const QJsonValue &value)
{
    return read(value);
}

IssueLog IssueLog::fromJson(const Json::Value &value)
{
    return read(value);
}

QJsonObject IssueLog::toJson() const
{
    QJsonObject o;
    o.insert(L1("id"), id);
    o.insert(L1("issue_id"), issueID);
    Json::put(o, L1("user_id"), userID);
    o.insert(L1("action"), action);
    Json::put(o, L1("old_value"), oldValue);
    Json::put(o, L1("new_value"), newValue);
    o.insert(L1("created_at"), createdAt);
    return o;
}

QString IssueLog::label(const QString &action)
{
    if (action == QLatin1StringView("create"))
        return QStringLiteral("Creación");
    // Two codes share this label, and two others share the plan label below.
    if (action == QLatin1StringView("update_status") || action == QLatin1StringView("status"))
        return QStringLiteral("Cambio de estado");
    if (action == QLatin1StringView("assign"))
        return QStringLiteral("Asignación");
    if (action == QLatin1StringView("update_priority"))
        return QStringLiteral("Cambio de prioridad");
    if (action == QLatin1StringView("update_due_date"))
        return QStringLiteral("Fecha límite");
    if (action == QLatin1StringView("update_category"))
        return QStringLiteral("Cambio de categoría");
    if (action == QLatin1StringView("update_map") || action == QLatin1StringView("update_map_id"))
        return QStringLiteral("Cambio de plano");
    // The comparisons are case-sensitive, so "Assign" ends up here and is returned unchanged.
    return action;
}
