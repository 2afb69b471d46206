/*
 * Specialises QTest's string conversion to flatten each error into one line of named fields, where
 * an absent optional shows a placeholder and so differs from an empty string.
 */
#pragma once

// How QCOMPARE prints an APIError and a parsed error body when they differ.

#include "core/APIError.h"

#include <QTest>

namespace QTest {

template<>
inline char *toString(const APIError::ErrorBody &b)
{
    // The UTF-8 temporary dies with this statement, so the caller gets a heap copy, which it must
    // free with delete[].
    return qstrdup(QStringLiteral("message=%1 requestID=%2 validation=[%3] code=%4")
                       .arg(b.message.value_or(QStringLiteral("<none>")), b.requestID.value_or(QStringLiteral("<none>")),
                            b.validationMessages.join(QStringLiteral(" | ")), b.code.value_or(QStringLiteral("<none>")))
                       .toUtf8()
                       .constData());
}

template<>
inline char *toString(const APIError &e)
{
    // Numbers fill %1 and %2 first; the four texts then go in together, so a "%4" inside the
    // message stays literal.
    return qstrdup(QStringLiteral("kind=%1 status=%2 message=%3 requestID=%4 validation=[%5] code=%6")
                       .arg(int(e.kind))
                       .arg(e.status)
                       .arg(e.message, e.requestID.value_or(QStringLiteral("<none>")),
                            e.validationMessages.join(QStringLiteral(" | ")), e.code.value_or(QStringLiteral("<none>")))
                       .toUtf8()
                       .constData());
}

} // namespace QTest
