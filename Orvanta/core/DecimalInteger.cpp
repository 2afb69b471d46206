/*
 * Parses a signed 64-bit integer strictly, checking the range before each step so that the
 * arithmetic can't overflow.
 */
#include "core/DecimalInteger.h"

#include <limits>

std::optional<qint64> parseDecimalInteger(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;

    // Accumulate towards the negative side, which has room for the minimum value.
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Division truncates towards zero, making this limit exact: after 922337203685477580, a
        // final 8 still fits and a 9 does not.
        if (value < (min + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // The minimum has no positive counterpart.
    if (value == min)
        return std::nullopt;
    return -value;
}
