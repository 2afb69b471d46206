/*
 * Converts a plan library row between JSON and LibraryMap. Both fromJson() overloads go through
 * the read() template, so the two JSON representations share one set of keys and defaults, and
 * toJson() writes the same keys back.
 */
#include "core/LibraryMap.h"

#include "core/Json.h"

using L1 = QLatin1StringView;

template<typename V>
LibraryMap LibraryMap::read(const V &value)
{
    const auto o = Json::object(value);
    LibraryMap m;
    m.id = Json::required<qint64>(o, L1("id"));
    // The fallback name is built from m.id, so the id has to be read first: id 12 without a name
    // gives "Plano 12".
    m.name = Json::optional<QString>(o, L1("name"), QStringLiteral("Plano ") + QString::number(m.id));
    m.fileURL = Json::required<QString>(o, L1("file_url"));
    m.thumbURL = Json::optional<QString>(o, L1("thumb_url"));
    m.parentID = Json::optional<qint64>(o, L1("parent_id"));
    m.createdBy = Json::optional<qint64>(o, L1("created_by"));
    m.createdByUsername = Json::optional<QString>(o, L1("created_by_username"));
    // A number only: a JSON true or false here fails the row.
    m.archivedRaw = Json::optional<qint64>(o, L1("archived"), 0);
    return m;
}

LibraryMap LibraryMap::fromJson(const QJsonValue &value)
{
    return read(value);
}

LibraryMap LibraryMap::fromJson(const Json::Value &value)
{
    return read(value);
}

QJsonObject LibraryMap::toJson() const
{
    QJsonObject o;
    o.insert(L1("id"), id);
    o.insert(L1("name"), name);
    o.insert(L1("file_url"), fileURL);
    Json::put(o, L1("thumb_url"), thumbURL);
    Json::put(o, L1("parent_id"), parentID);
    Json::put(o, L1("created_by"), createdBy);
    Json::put(o, L1("created_by_username"), createdByUsername);
    // Writes the number rather than isArchived(), so a value such as 2 survives a round trip.
    o.insert(L1("archived"), archivedRaw);
    return o;
}
