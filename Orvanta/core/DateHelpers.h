#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

// Server timestamps are RFC 3339 internet date-times ("2024-03-12T09:30:00Z", optionally with
// fractional seconds or a numeric offset); calendar days (due dates, filter bounds) are
// "yyyy-MM-dd". Days stay calendar days end to end, never a point in time, so the day a user
// picks or sees is the day sent, whatever the local time zone.

// A point in time, or nothing when the text is not an internet date-time.
std::optional<QDateTime> parseServerTimestamp(const QString &text);

// A server timestamp as the user reads it: abbreviated date and short time (hours and minutes)
// in the order and words of the current locale, in the local time zone ("12 mar 2024, 16:30",
// "Mar 12, 2024, 4:30 PM"); any text that is not a timestamp is returned unchanged.
QString displayDate(const QString &serverText);

// The calendar day of a "yyyy-MM-dd" text; nothing for an absent, empty or differently
// written text.
std::optional<QDate> parseDay(const QString &text);
std::optional<QDate> parseDay(const std::optional<QString> &text);

// A day as "yyyy-MM-dd"; an empty text for an invalid date.
QString formatDay(const QDate &day);
