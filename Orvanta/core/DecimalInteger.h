#pragma once

#include <QStringView>

#include <optional>

// The one number rule of deep links, release tags and deleted-task ids: an optional leading
// "+" or "-", then one or more ASCII digits and nothing else, within the signed 64-bit range.
// Stricter than QString::toLongLong, which also takes surrounding blanks.
std::optional<qint64> parseDecimalInteger(QStringView text);
