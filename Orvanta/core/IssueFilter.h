#pragma once

#include "core/IssueStatus.h"
#include "core/URLQueryItem.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

// Which tasks to ask the server for, and in which order. The server filters and sorts; the
// client sends the query as queryItems() builds it.
struct IssueFilter
{
    // `new_` because `new` is a C++ keyword; its raw value is "new".
    enum class Order { new_, old, priority, dueDate, status, cat };
    enum class Scope { all, assignedToMe, createdByMe };

    QString query;
    std::optional<IssueStatus> status;
    std::optional<QString> category;
    Order order = Order::new_;
    Scope scope = Scope::all;
    std::optional<qint64> mapID;
    std::optional<qint64> assignedTo;
    // First and last day of the creation date range, calendar days sent as "yyyy-MM-dd".
    std::optional<QDate> fromDate;
    std::optional<QDate> toDate;

    bool operator==(const IssueFilter &) const = default;

    // True when any of the plan, assignee or date restrictions is set.
    bool hasAdvancedFilters() const;

    // The query of GET "/v1/issues": "page", "pageSize" and "order" first, then the items of
    // the restrictions that are set.
    QList<URLQueryItem> queryItems(qint64 page, qint64 pageSize) const;

    static QString rawValue(Order order);
    static QString rawValue(Scope scope);
    static std::optional<Order> orderFromRaw(const QString &text);
    static std::optional<Scope> scopeFromRaw(const QString &text);
    static QList<Order> allOrders();
    static QList<Scope> allScopes();
};
