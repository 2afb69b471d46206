/*
 * Reads and writes the four task counters; total comes from the reply and is not added up, so it
 * need not equal the sum of the others.
 */
#include "core/IssueStats.h"

#include "core/Json.h"

using L1 = QLatin1StringView;

template<typename V>
IssueStats IssueStats::read(const V &value)
{
    const auto o = Json::object(value);
    IssueStats s;
    // A missing or null counter reads as 0, but a text such as "5" fails the record.
    s.open = Json::optional<qint64>(o, L1("open"), 0);
    s.inProgress = Json::optional<qint64>(o, L1("in_progress"), 0);
    s.resolved = Json::optional<qint64>(o, L1("resolved"), 0);
    s.total = Json::optional<qint64>(o, L1("total"), 0);
    return s;
}

IssueStats IssueStats::fromJson(const QJsonValue &value)
{
    return read(value);
}

IssueStats IssueStats::fromJson(const Json::Value &value)
{
    return read(value);
}

QJsonObject IssueStats::toJson() const
{
    QJsonObject o;
    o.insert(L1("open"), open);
    o.insert(L1("in_progress"), inProgress);
    o.insert(L1("resolved"), resolved);
    o.insert(L1("total"), total);
    return o;
}
