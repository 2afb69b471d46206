/*
 * Builds the query for a task list and converts the order and scope enums to and from raw texts.
 * The rawValue() overloads hold the texts, and orderFromRaw() and scopeFromRaw() search them by
 * way of allOrders() and allScopes(). A new enum case therefore belongs in both the switch and the
 * list, or its text will not be read back. The order's raw text goes into the query as it is,
 * while the scope becomes one of two flags or nothing.
 */
#include "core/IssueFilter.h"

#include "core/DateHelpers.h"

QString IssueFilter::rawValue(Order order)
{
    switch (order) {
    case Order::new_:
        return QStringLiteral("new");
    case Order::old:
        return QStringLiteral("old");
    case Order::priority:
        return QStringLiteral("priority");
    case Order::dueDate:
        return QStringLiteral("due_date");
    case Order::status:
        return QStringLiteral("status");
    case Order::cat:
        return QStringLiteral("cat");
    }
    // Only a value outside the enum gets here, and that is undefined behaviour, so a number must
    // be checked before it is cast to Order.
    Q_UNREACHABLE();
}

QString IssueFilter::rawValue(Scope scope)
{
    switch (scope) {
    case Scope::all:
        return QStringLiteral("all");
    case Scope::assignedToMe:
        return QStringLiteral("assignedToMe");
    case Scope::createdByMe:
        return QStringLiteral("createdByMe");
    }
    Q_UNREACHABLE();
}

QList<IssueFilter::Order> IssueFilter::allOrders()
{
    return {Order::new_, Order::old, Order::priority, Order::dueDate, Order::status, Order::cat};
}

QList<IssueFilter::Scope> IssueFilter::allScopes()
{
    return {Scope::all, Scope::assignedToMe, Scope::createdByMe};
}

std::optional<IssueFilter::Order> IssueFilter::orderFromRaw(const QString &text)
{
    for (Order order : allOrders()) {
        // The match is exact and case-sensitive: "due_date" is found, "Due_Date" gives no order.
        if (rawValue(order) == text)
            return order;
    }
    return std::nullopt;
}

std::optional<IssueFilter::Scope> IssueFilter::scopeFromRaw(const QString &text)
{
    for (Scope scope : allScopes()) {
        if (rawValue(scope) == text)
            return scope;
    }
    return std::nullopt;
}

bool IssueFilter::hasAdvancedFilters() const
{
    // Tests presence, not value, so a mapID of 0 counts as set.
    return mapID || assignedTo || fromDate || toDate;
}

QList<URLQueryItem> IssueFilter::queryItems(qint64 page, qint64 pageSize) const
{
    QList<URLQueryItem> items;
    items.append({QStringLiteral("page"), QString::number(page)});
    items.append({QStringLiteral("pageSize"), QString::number(pageSize)});
    items.append({QStringLiteral("order"), rawValue(order)});
    const QString trimmed = query.trimmed();
    // A query of nothing but spaces adds no "q" item.
    if (!trimmed.isEmpty())
        items.append({QStringLiteral("q"), trimmed});
    if (status)
        items.append({QStringLiteral("status"), wireValue(*status)});
    if (category && !category->isEmpty())
        items.append({QStringLiteral("category"), *category});
    // At most one of the two flags is sent; Scope::all adds none.
    if (scope == Scope::assignedToMe)
        items.append({QStringLiteral("only_assigned_to_me"), QStringLiteral("true")});
    else if (scope == Scope::createdByMe)
        items.append({QStringLiteral("only_created_by_me"), QStringLiteral("true")});
    if (mapID)
        items.append({QStringLiteral("mapId"), QString::number(*mapID)});
    if (assignedTo)
        items.append({QStringLiteral("assigned_to"), QString::number(*assignedTo)});
    // An invalid date has no day to send: the bound is left out rather than sent empty.
    if (fromDate && fromDate->isValid())
        items.append({QStringLiteral("from"), formatDay(*fromDate)});
    if (toDate && toDate->isValid())
        items.append({QStringLiteral("to"), formatDay(*toDate)});
    return items;
}
