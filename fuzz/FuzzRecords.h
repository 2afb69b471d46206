#pragma once

// What every record fuzz target checks: any reply body either decodes or fails with
// Json::DecodeError, nothing may crash, and a record that decodes reads back equal from what it
// writes, in memory and through JSON text.

#include "core/Json.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cstdint>
#include <cstdlib>
#include <type_traits>

inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The fuzzer's input as bytes, without a copy.
inline QByteArray inputBytes(const uint8_t *data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The parsed input; null when it is not JSON, so the records still get to see a value.
inline QJsonValue parseOrNull(const QByteArray &bytes)
{
    try {
        return Json::parse(bytes);
    } catch (const Json::DecodeError &) {
        return QJsonValue();
    }
}

template<typename T>
void roundTrips(const T &value)
{
    const QJsonObject written = value.toJson();
    if constexpr (requires { value == value; }) {
        check(T::fromJson(written) == value);
        check(Json::decodeBytes<T>(QJsonDocument(written).toJson(QJsonDocument::Compact)) == value);
    } else {
        check(T::fromJson(written).toJson() == written);
    }
    if constexpr (requires { value.toJsonText(); }) {
        if constexpr (std::is_same_v<decltype(value.toJsonText()), QByteArray>)
            check(Json::decodeBytes<T>(value.toJsonText()) == value);
    }
}

template<typename T>
void decodeAs(const QJsonValue &json)
{
    try {
        const T value = T::fromJson(json);
        if constexpr (requires { value.toJson(); })
            roundTrips(value);
    } catch (const Json::DecodeError &) {
    }
}

template<typename T>
void decodeListOf(const QJsonValue &json)
{
    try {
        const QList<T> values = Json::decode<QList<T>>(json);
        if constexpr (requires(const T &value) { value.toJson(); }) {
            for (const T &value : values)
                roundTrips(value);
        }
    } catch (const Json::DecodeError &) {
    }
}
