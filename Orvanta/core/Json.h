#pragma once

// Strict reading of server JSON into plain records.
//
// One set of rules for every record: an absent key and a JSON null are alike, a value of the
// wrong JSON type fails the record (and with it the whole reply), and 64-bit ids stay exact.
// Failures are thrown as Json::DecodeError and caught where the reply is turned into an APIError.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <cmath>
#include <limits>
#include <concepts>
#include <optional>

namespace Json {

struct DecodeError
{
    QString what;
};

[[noreturn]] inline void fail(const QString &what) { throw DecodeError{what}; }

// A record type readable by these rules provides `static T fromJson(const QJsonValue &)`.
template<typename T>
concept Record = requires(const QJsonValue &v) {
    { T::fromJson(v) } -> std::same_as<T>;
};

template<typename T>
struct Codec;

template<>
struct Codec<qint64>
{
    static qint64 decode(const QJsonValue &v)
    {
        if (!v.isDouble())
            fail(QStringLiteral("expected an integer"));
        // toInteger() keeps ids above 2^53 exact and gives the default for a fractional number;
        // two different defaults tell a real value from the fallback.
        const qint64 a = v.toInteger(0);
        if (a == 0 && v.toInteger(1) != 0)
            fail(QStringLiteral("expected a whole number"));
        return a;
    }
};

template<>
struct Codec<int>
{
    static int decode(const QJsonValue &v)
    {
        const qint64 i = Codec<qint64>::decode(v);
        if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
            fail(QStringLiteral("integer out of range"));
        return static_cast<int>(i);
    }
};

template<>
struct Codec<double>
{
    static double decode(const QJsonValue &v)
    {
        if (!v.isDouble())
            fail(QStringLiteral("expected a number"));
        return v.toDouble();
    }
};

template<>
struct Codec<bool>
{
    static bool decode(const QJsonValue &v)
    {
        if (!v.isBool())
            fail(QStringLiteral("expected a boolean"));
        return v.toBool();
    }
};

template<>
struct Codec<QString>
{
    static QString decode(const QJsonValue &v)
    {
        if (!v.isString())
            fail(QStringLiteral("expected a text"));
        return v.toString();
    }
};

template<typename T>
struct Codec<QList<T>>
{
    static QList<T> decode(const QJsonValue &v)
    {
        if (!v.isArray())
            fail(QStringLiteral("expected a list"));
        const QJsonArray array = v.toArray();
        QList<T> out;
        out.reserve(array.size());
        for (const QJsonValue &item : array)
            out.append(Codec<T>::decode(item));
        return out;
    }
};

template<Record T>
struct Codec<T>
{
    static T decode(const QJsonValue &v) { return T::fromJson(v); }
};

template<typename T>
T decode(const QJsonValue &v)
{
    return Codec<T>::decode(v);
}

// The object a record is read from; fails unless the value is a JSON object.
inline QJsonObject object(const QJsonValue &v)
{
    if (!v.isObject())
        fail(QStringLiteral("expected an object"));
    return v.toObject();
}

// Required key: missing, null or wrong type fails.
template<typename T>
T required(const QJsonObject &o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        fail(QStringLiteral("missing key ") + key);
    return Codec<T>::decode(v);
}

// Optional key: missing and null give no value; a present value of the wrong type fails.
template<typename T>
std::optional<T> optional(const QJsonObject &o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    return Codec<T>::decode(v);
}

// Optional key with a fallback for missing or null.
template<typename T>
T optional(const QJsonObject &o, QLatin1StringView key, T fallback)
{
    std::optional<T> v = optional<T>(o, key);
    return v ? std::move(*v) : std::move(fallback);
}

// Parses reply bytes; malformed JSON fails like a malformed record.
inline QJsonValue parse(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        fail(QStringLiteral("malformed JSON: ") + error.errorString());
    if (doc.isArray())
        return doc.array();
    return doc.object();
}

template<typename T>
T decodeBytes(const QByteArray &bytes)
{
    return decode<T>(parse(bytes));
}

// Writing: optional values are written only when present; never null.
template<typename T>
void put(QJsonObject &o, QLatin1StringView key, const std::optional<T> &value)
{
    if (value)
        o.insert(key, QJsonValue(*value));
}

} // namespace Json
