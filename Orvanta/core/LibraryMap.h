#pragma once

#include "core/JsonParser.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One row of the plan library.
struct LibraryMap
{
    qint64 id = 0;
    QString name; // "Plano <id>" when the server sends none
    QString fileURL;
    std::optional<QString> thumbURL;
    std::optional<qint64> parentID;
    std::optional<qint64> createdBy;
    std::optional<QString> createdByUsername;
    qint64 archivedRaw = 0; // the server's "archived" number, kept as sent

    bool operator==(const LibraryMap &) const = default;

    bool isArchived() const { return archivedRaw != 0; }

    static LibraryMap fromJson(const QJsonValue &value);
    static LibraryMap fromJson(const Json::Value &value);
    QJsonObject toJson() const;

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static LibraryMap read(const V &value);
};

inline size_t qHash(const LibraryMap &row, size_t seed = 0)
{
    // An optional contributes whether it holds a value and, if so, the value.
    const auto opt = [](const auto &o) { return o ? qHashMulti(1, *o) : size_t(0); };
    return qHashMulti(seed, row.id, row.name, row.fileURL, opt(row.thumbURL), opt(row.parentID),
                      opt(row.createdBy), opt(row.createdByUsername), row.archivedRaw);
}
