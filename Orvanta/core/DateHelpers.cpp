#include "core/DateHelpers.h"

#include <QLocale>
#include <QTime>

using namespace Qt::StringLiterals;

namespace {

// Reads `count` decimal digits at `pos`; -1 when any is missing or not a digit.
int digits(QStringView text, qsizetype pos, qsizetype count)
{
    if (pos + count > text.size())
        return -1;
    int value = 0;
    for (qsizetype i = pos; i < pos + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

bool charAt(QStringView text, qsizetype pos, char16_t expected)
{
    return pos < text.size() && text[pos].unicode() == expected;
}

// "yyyy-MM-dd" at the start of the text.
QDate dayAt(QStringView text)
{
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    if (year < 0 || month < 0 || day < 0 || !charAt(text, 4, u'-') || !charAt(text, 7, u'-'))
        return {};
    return QDate(year, month, day); // invalid for a day that does not exist
}

} // namespace

std::optional<QDateTime> parseServerTimestamp(const QString &text)
{
    // full-date "T" full-time (partial-time with optional fraction, then "Z" or +hh:mm / -hh:mm)
    const QStringView t(text);
    const QDate date = dayAt(t);
    if (!date.isValid() || !charAt(t, 10, u'T'))
        return std::nullopt;
    const int hour = digits(t, 11, 2);
    const int minute = digits(t, 14, 2);
    const int second = digits(t, 17, 2);
    if (hour < 0 || minute < 0 || second < 0 || !charAt(t, 13, u':') || !charAt(t, 16, u':'))
        return std::nullopt;
    qsizetype pos = 19;
    int msec = 0;
    if (charAt(t, pos, u'.')) {
        ++pos;
        const qsizetype start = pos;
        while (pos < t.size() && t[pos].isDigit() && t[pos].unicode() < 128) {
            if (pos - start < 3)
                msec = msec * 10 + (t[pos].unicode() - u'0');
            ++pos;
        }
        if (pos == start)
            return std::nullopt;
        for (qsizetype n = pos - start; n < 3; ++n)
            msec *= 10;
    }
    const QTime time(hour, minute, second, msec);
    if (!time.isValid())
        return std::nullopt;
    int offset = 0;
    if (charAt(t, pos, u'Z')) {
        ++pos;
    } else if (charAt(t, pos, u'+') || charAt(t, pos, u'-')) {
        const int sign = t[pos] == u'-' ? -1 : 1;
        const int offsetHours = digits(t, pos + 1, 2);
        const int offsetMinutes = digits(t, pos + 4, 2);
        if (offsetHours < 0 || offsetHours > 23 || offsetMinutes < 0 || offsetMinutes > 59
            || !charAt(t, pos + 3, u':'))
            return std::nullopt;
        offset = sign * (offsetHours * 3600 + offsetMinutes * 60);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != t.size())
        return std::nullopt;
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

QString displayDate(const QString &serverText)
{
    const std::optional<QDateTime> moment = parseServerTimestamp(serverText);
    if (!moment)
        return serverText;
    const QDateTime local = moment->toLocalTime();
    const QLocale locale;
    return locale.toString(local.date(), u"d MMM yyyy"_s) + u", "_s
        + locale.toString(local.time(), QLocale::ShortFormat);
}

std::optional<QDate> parseDay(const QString &text)
{
    if (text.size() != 10)
        return std::nullopt;
    const QDate day = dayAt(text);
    if (!day.isValid())
        return std::nullopt;
    return day;
}

std::optional<QDate> parseDay(const std::optional<QString> &text)
{
    return text ? parseDay(*text) : std::nullopt;
}

QString formatDay(const QDate &day)
{
    if (!day.isValid())
        return {};
    return QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
}
