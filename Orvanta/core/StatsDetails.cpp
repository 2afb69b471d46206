/*
 * Reads and writes the three statistics breakdowns as one JSON object. Both fromJson() overloads
 * share a template that gives the two count objects to counts() and reads the rows with an empty
 * default, so a missing breakdown ends up empty. toJson() writes all three keys even when there is
 * nothing in them.
 */
#include "core/StatsDetails.h"

#include "core/Json.h"

#include <QJsonArray>

using L1 = QLatin1StringView;

namespace {

// A JSON object of counts; absent and null give the empty map.
template<typename O>
QMap<QString, qint64> counts(const O &o, QLatin1StringView key)
{
    const auto v = o.value(key);
    QMap<QString, qint64> out;
    // Returns before Json::object(), which would otherwise be handed a value that is no object.
    if (v.isUndefined() || v.isNull())
        return out;
    // The lambda is generic because a member's type differs between the two JSON representations.
    Json::forEachMember(Json::object(v), [&out](const QString &name, const auto &count) {
        out.insert(name, Json::decode<qint64>(count));
    });
    return out;
}

QJsonObject countsJson(const QMap<QString, qint64> &map)
{
    QJsonObject o;
    for (auto it = map.begin(); it != map.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

} // namespace

template<typename V>
StatsDetails StatsDetails::read(const V &value)
{
    const auto o = Json::object(value);
    StatsDetails d;
    d.byStatus = counts(o, L1("byStatus"));
    d.byCategory = counts(o, L1("byCategory"));
    d.byUser = Json::optional<QList<UserCount>>(o, L1("byUser"), {});
    return d;
}

StatsDetails StatsDetails::fromJson(const QJsonValue &value)
{
    return read(value);
}

StatsDetails StatsDetails::fromJson(const Json::Value &value)
{
    return read(value);
}

QJsonObject StatsDetails::toJson() const
{
    QJsonObject o;
    o.insert(L1("byStatus"), countsJson(byStatus));
    o.insert(L1("byCategory"), countsJson(byCategory));
    QJsonArray rows;
    for (const UserCount &row : byUser)
        rows.append(row.toJson());
    o.insert(L1("byUser"), rows);
    return o;
}
