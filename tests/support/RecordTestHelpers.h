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

#include "core/Json.h"

#include <QByteArray>
#include <QTest>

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
