#pragma once

#include "core/Json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

#include <optional>

// One page of a list, in the server's order. One unreadable item fails the whole page.
template<typename T>
struct Paginated
{
    QList<T> items;
    std::optional<qint64> page; // counted from 1
    std::optional<qint64> pageSize;
    std::optional<qint64> total; // items over all pages

    bool operator==(const Paginated &) const = default;

    // Throws Json::DecodeError.
    static Paginated fromJson(const QJsonValue &value) { return read(value); }
    static Paginated fromJson(const Json::Value &value) { return read(value); }

    QJsonObject toJson() const
    {
        using namespace Qt::StringLiterals;
        QJsonArray array;
        for (const T &item : items)
            array.append(item.toJson());
        QJsonObject o;
        o.insert("items"_L1, array);
        Json::put(o, "page"_L1, page);
        Json::put(o, "pageSize"_L1, pageSize);
        Json::put(o, "total"_L1, total);
        return o;
    }

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static Paginated read(const V &value)
    {
        using namespace Qt::StringLiterals;
        const auto o = Json::object(value);
        Paginated result;
        result.items = Json::required<QList<T>>(o, "items"_L1);
        result.page = Json::optional<qint64>(o, "page"_L1);
        result.pageSize = Json::optional<qint64>(o, "pageSize"_L1);
        result.total = Json::optional<qint64>(o, "total"_L1);
        return result;
    }
};
