#pragma once

// Reading records in table-driven tests: a table with the columns "json" (QByteArray), "ok" (bool)
// and "expected" (the record) and a one-line body.
//
//   void comments_data()
//   {
//       QTest::addColumn<QByteArray>("json");
//       QTest::addColumn<bool>("ok");
//       QTest::addColumn<Comment>("expected");
//       QTest::newRow("missing id") << QByteArray(R"({"text":"a"})") << false << Comment{};
//   }
//   void comments() { checkDecodingRow<Comment>(); }
//
//   // Further checks on a row that decoded; nothing more on one that must fail:
//   if (const std::optional<IssueLog> log = checkDecodingRow<IssueLog>())
//       compareReadsBack(*log);
//
// The record type needs Q_DECLARE_METATYPE in the test for its table column.
//
// Hashing in table-driven tests: columns "a" and "b" (two values of the record) and "equal", and
// a one-line body, checkHashingRow<MapRef>(). Rows make b differ from a in one field, or swap
// two fields, so that a hash that skipped the field or mixed fields regardless of order fails its
// row; rows of values that are equal though written differently (+0 and -0) check that they hash
// alike.

#include "core/Json.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QTest>

#include <functional>
#include <initializer_list>
#include <optional>

// The record the bytes decode to, or nothing when they fail to decode (Json::DecodeError).
template<typename T>
std::optional<T> tryDecode(const QByteArray &json)
{
    try {
        return Json::decodeBytes<T>(json);
    } catch (const Json::DecodeError &) {
        return std::nullopt;
    }
}

// Checks the current row of the table: its JSON decodes to `expected` when `ok` is set and fails to
// decode otherwise. Returns the decoded record for further checks; nothing when the row expects a
// failure or a check failed (the failure is recorded already, so the test just returns).
template<typename T>
std::optional<T> checkDecodingRow()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    QFETCH(T, expected);
    const std::optional<T> decoded = tryDecode<T>(json);
    if (!QTest::qCompare(decoded.has_value(), ok, "decoded.has_value()", "ok", __FILE__, __LINE__) || !decoded)
        return std::nullopt;
    if (!QTest::qCompare(*decoded, expected, "*decoded", "expected", __FILE__, __LINE__))
        return std::nullopt;
    return decoded;
}

// What the record writes reads back as the same record.
template<typename T>
void compareReadsBack(const T &record)
{
    QCOMPARE(T::fromJson(record.toJson()), record);
}

// Checks the current row of a hashing table: equal values hash alike and unequal ones apart, for
// each of a few seeds (a sound 64-bit hash makes such a pair collide only by a negligible chance).
template<typename T>
void checkHashingRow()
{
    QFETCH(T, a);
    QFETCH(T, b);
    QFETCH(bool, equal);
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
    for (const size_t seed : {size_t(0), size_t(1), size_t(0x9e3779b97f4a7c15u)}) {
        if (equal)
            QCOMPARE(qHash(a, seed), qHash(b, seed));
        else
            QVERIFY2(qHash(a, seed) != qHash(b, seed), qPrintable(QStringLiteral("seed %1").arg(seed)));
    }
}

// Adds hashing rows of `base` against a copy that a change made unequal:
//   const auto changed = changedFrom(plan);
//   changed("parent absent", [](MapRef &m) { m.parentID.reset(); });
template<typename T>
auto changedFrom(const T &base)
{
    return [base](const char *name, const std::function<void(T &)> &change) {
        T b = base;
        change(b);
        QTest::newRow(name) << base << b << false;
    };
}
