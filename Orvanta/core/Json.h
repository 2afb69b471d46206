#pragma once

// Strict reading of server JSON into plain records.
//
// One set of rules for every record: an absent key and a JSON null are alike, a value of the
// wrong JSON type fails the record (and with it the whole reply), and 64-bit ids stay exact.
// Failures are thrown as Json::DecodeError and caught where the reply is turned into an APIError.
//
// The same rules read a QJsonValue and a value of Json::Document (the faster path from reply bytes,
// see JsonParser.h): a record has one reading function, a template over the value type, behind
// its two fromJson overloads.

#include "core/JsonParser.h"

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
#include <type_traits>
#include <optional>

namespace Json {

struct DecodeError
{
    QString what;
};

[[noreturn]] inline void fail(const QString &what) { throw DecodeError{what}; }

// A record type readable by these rules provides `static T fromJson(const QJsonValue &)` and
// `static T fromJson(const Json::Value &)`, both calling its one reading function.
template<typename T>
concept Record = requires(const QJsonValue &v) {
    { T::fromJson(v) } -> std::same_as<T>;
};

template<typename T>
struct Codec;

template<>
struct Codec<qint64>
{
    template<typename V>
    static qint64 decode(const V &v)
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
    template<typename V>
    static int decode(const V &v)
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
    template<typename V>
    static double decode(const V &v)
    {
        if (!v.isDouble())
            fail(QStringLiteral("expected a number"));
        return v.toDouble();
    }
};

template<>
struct Codec<bool>
{
    template<typename V>
    static bool decode(const V &v)
    {
        if (!v.isBool())
            fail(QStringLiteral("expected a boolean"));
        return v.toBool();
    }
};

template<>
struct Codec<QString>
{
    template<typename V>
    static QString decode(const V &v)
    {
        if (!v.isString())
            fail(QStringLiteral("expected a text"));
        return v.toString();
    }
};

template<typename T>
struct Codec<QList<T>>
{
    template<typename V>
    static QList<T> decode(const V &v)
    {
        if (!v.isArray())
            fail(QStringLiteral("expected a list"));
        const auto array = v.toArray();
        QList<T> out;
        out.reserve(array.size());
        for (const auto &item : array)
            out.append(Codec<T>::decode(V(item)));
        return out;
    }
};

template<Record T>
struct Codec<T>
{
    template<typename V>
    static T decode(const V &v)
    {
        return T::fromJson(v);
    }
};

// A QJsonValueRef, QJsonObject and the like read as the QJsonValue they convert to.
template<typename V>
decltype(auto) normalized(const V &v)
{
    if constexpr (std::is_same_v<V, Value> || std::is_same_v<V, QJsonValue>)
        return (v);
    else
        return QJsonValue(v);
}

template<typename T, typename V>
T decode(const V &value)
{
    return Codec<T>::decode(normalized(value));
}

// The object a record is read from; fails unless the value is a JSON object.
template<typename V>
auto object(const V &value)
{
    const auto &v = normalized(value);
    if (!v.isObject())
        fail(QStringLiteral("expected an object"));
    return v.toObject();
}

// Required key: missing, null or wrong type fails.
template<typename T, typename O>
T required(const O &o, QLatin1StringView key)
{
    const auto v = o.value(key);
    if (v.isUndefined() || v.isNull())
        fail(QStringLiteral("missing key ") + key);
    return Codec<T>::decode(v);
}

// Optional key: missing and null give no value; a present value of the wrong type fails.
template<typename T, typename O>
std::optional<T> optional(const O &o, QLatin1StringView key)
{
    const auto v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    return Codec<T>::decode(v);
}

// Optional key with a fallback for missing or null.
template<typename T, typename O>
T optional(const O &o, QLatin1StringView key, T fallback)
{
    std::optional<T> v = optional<T>(o, key);
    return v ? std::move(*v) : std::move(fallback);
}

// Every member of an object, one per key (the last occurrence of a repeated key), in key order.
template<typename F>
void forEachMember(const QJsonObject &o, F &&f)
{
    for (auto it = o.begin(); it != o.end(); ++it)
        f(it.key(), QJsonValue(it.value()));
}

template<typename F>
void forEachMember(const Object &o, F &&f)
{
    for (const auto &[key, value] : o.members())
        f(key, value);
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

// Whether T reads from a Json::Value too: every record inside it has the second fromJson.
template<typename T>
struct ReadsDocument : std::true_type
{
};

template<typename T>
struct ReadsDocument<QList<T>> : ReadsDocument<T>
{
};

template<Record T>
struct ReadsDocument<T> : std::bool_constant<requires(const Value &v) {
    { T::fromJson(v) } -> std::same_as<T>;
}>
{
};

// Reply bytes straight to T through Json::Document when T reads from it: the same outcome as
// decode<T>(parse(bytes)) at a fraction of the cost.
template<typename T>
T decodeBytes(const QByteArray &bytes)
{
    if constexpr (ReadsDocument<T>::value) {
        if (bytes.size() <= Document::maxSize) {
            Document doc;
            if (!doc.parse(bytes))
                fail(QStringLiteral("malformed JSON"));
            return decode<T>(doc.root());
        }
    }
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
