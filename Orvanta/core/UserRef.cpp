/*
 * Converts a user's id and name to and from JSON, both read as required, and hashes the pair for
 * use as a key.
 */
#include "core/UserRef.h"

#include "core/Json.h"

#include <QHashFunctions>

using namespace Qt::StringLiterals;

template<typename V>
UserRef UserRef::read(const V &value)
{
    const auto o = Json::object(value);
    return UserRef{Json::required<qint64>(o, "id"_L1), Json::required<QString>(o, "username"_L1)};
}

UserRef UserRef::fromJson(const QJsonValue &value)
{
    return read(value);
}

UserRef UserRef::fromJson(const Json::Value &value)
{
    return read(value);
}

QJsonObject UserRef::toJson() const
{
    QJsonObject o;
    o.insert("id"_L1, id);
    o.insert("username"_L1, username);
    return o;
}

// Covers the same two fields that operator== compares, so equal values get equal hashes for the
// same seed.
size_t qHash(const UserRef &user, size_t seed) noexcept
{
    return qHashMulti(seed, user.id, user.username);
}
