/*
 * Parses server timestamps and calendar days strictly, and formats them for the user or the
 * server. Parsing reads fixed character positions through digits and charAt, then leaves it to
 * QDate and QTime to refuse impossible values. For display, the locale's own patterns are cut into
 * tokens, unwanted fields are removed with their separators, and the rest is joined again.
 * Timestamps are converted to local time, while days stay plain QDates with no time zone.
 */
#include "core/DateHelpers.h"

#include <QList>
#include <QLocale>
#include <QTime>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Reads `count` decimal digits at `pos`; -1 when any is missing or not a digit.
int digits(QStringView text, qsizetype pos, qsizetype count)
{
    // The bounds check lets callers ask for any field of a short text without checking its length
    // first.
    if (pos + count > text.size())
        return -1;
    int value = 0;
    for (qsizetype i = pos; i < pos + count; ++i) {
        const char16_t c = text[i].unicode();
        // Compares with ASCII digits only; digits of other scripts count as missing.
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
    // Text after the tenth character is ignored here, so each caller checks what follows.
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    if (year < 0 || month < 0 || day < 0 || !charAt(text, 4, u'-') || !charAt(text, 7, u'-'))
        return {};
    return QDate(year, month, day); // invalid for a day that does not exist
}

// One piece of a QLocale date or time pattern: a field ("MMMM", "d"), a quoted literal ("'de'")
// or a single unquoted character (a separator).
struct PatternToken
{
    QString text;
    QChar field; // the field's letter; null for literals
    bool quoted = false;
};

// Cuts a pattern so that joining the tokens gives it back: "d 'de' MMMM" becomes "d", " ", "'de'",
// " ", "MMMM". Quoted text is kept apart so that its letters are not taken for fields.
QList<PatternToken> tokenize(const QString &pattern)
{
    QList<PatternToken> tokens;
    qsizetype i = 0;
    while (i < pattern.size()) {
        const QChar c = pattern[i];
        qsizetype end = i + 1;
        if (c == u'\'') {
            while (end < pattern.size() && pattern[end] != u'\'')
                ++end;
            // Takes in the closing quote; the limit covers a quote that is still open at the end
            // of the pattern.
            end = std::min(end + 1, pattern.size());
            tokens.append({pattern.mid(i, end - i), QChar(), true});
        } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
            while (end < pattern.size() && pattern[end] == c)
                ++end;
            tokens.append({pattern.mid(i, end - i), c, false});
        } else {
            tokens.append({QString(c), QChar(), false});
        }
        i = end;
    }
    return tokens;
}

// U+060C is the Arabic comma.
bool isSeparator(const PatternToken &token)
{
    return !token.quoted && token.field.isNull()
        && (token.text == u" "_s || token.text == u","_s || token.text == u"\u060C"_s);
}

bool isSpace(const QList<PatternToken> &tokens, qsizetype i)
{
    return i >= 0 && i < tokens.size() && !tokens[i].quoted && tokens[i].text == u" "_s;
}

QString joined(const QList<PatternToken> &tokens)
{
    QString text;
    for (const PatternToken &token : tokens)
        text += token.text;
    return text.trimmed();
}

// The locale's abbreviated date ("12 mar 2024", "Mar 12, 2024"): its long date without the
// weekday, the month name abbreviated, and without linking words between fields ("de").
QString abbreviatedDatePattern(const QLocale &locale)
{
    QList<PatternToken> tokens = tokenize(locale.dateFormat(QLocale::LongFormat));
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        // Three or more d's are the weekday; "d" and "dd" are the day of the month and stay.
        if (tokens[i].field != u'd' || tokens[i].text.size() < 3)
            continue;
        qsizetype after = i + 1;
        while (after < tokens.size() && isSeparator(tokens[after]))
            ++after;
        qsizetype before = i;
        // A weekday at the very end has no separators after it, so those before it go instead.
        // Thus "dddd, MMMM d, yyyy" loses its first comma and space, and "yyyy MMMM d, dddd" its
        // last.
        if (after == i + 1 && after == tokens.size()) {
            while (before > 0 && isSeparator(tokens[before - 1]))
                --before;
        }
        tokens.remove(before, after - before);
        // The loop's increment then lands on the first token after the removed range.
        i = before - 1;
    }
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (tokens[i].field == u'M' && tokens[i].text.size() == 4)
            tokens[i].text = u"MMM"_s;
        // More than two characters means there is something between the quotes; this also keeps
        // the range given to all_of valid for a lone quote.
        const bool word = tokens[i].quoted && tokens[i].text.size() > 2
            && std::all_of(tokens[i].text.cbegin() + 1, tokens[i].text.cend() - 1, [](QChar c) { return c.isLetter(); });
        // Removes the word and the space after it, so one space remains: "d 'de' MMMM 'de' yyyy"
        // ends as "d MMM yyyy".
        if (word && isSpace(tokens, i - 1) && isSpace(tokens, i + 1)) {
            tokens.remove(i, 2);
            --i;
        }
    }
    return joined(tokens);
}

// The locale's short time, without seconds (some locales' short form has them).
QString shortTimePattern(const QLocale &locale)
{
    QList<PatternToken> tokens = tokenize(locale.timeFormat(QLocale::ShortFormat));
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (tokens[i].field != u's' && tokens[i].field != u'z')
            continue;
        qsizetype before = i;
        // The separator before the seconds goes with them, so "h:mm:ss AP" becomes "h:mm AP" and
        // not "h:mm: AP".
        if (before > 0 && !tokens[before - 1].quoted && (tokens[before - 1].text == u":"_s || tokens[before - 1].text == u"."_s))
            --before;
        tokens.remove(before, i + 1 - before);
        i = before - 1;
    }
    return joined(tokens);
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
        // isDigit alone would accept digits of other scripts, which the subtraction below can't
        // convert.
        while (pos < t.size() && t[pos].isDigit() && t[pos].unicode() < 128) {
            // Digits past the third are read but dropped, without rounding: ".123456" gives 123
            // ms.
            if (pos - start < 3)
                msec = msec * 10 + (t[pos].unicode() - u'0');
            ++pos;
        }
        if (pos == start)
            return std::nullopt;
        // Scales a short fraction up to milliseconds: ".5" is read as 5 and becomes 500.
        for (qsizetype n = pos - start; n < 3; ++n)
            msec *= 10;
    }
    // QTime refuses hour 24 and second 60, so a leap second is not accepted.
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
        // Seconds east of UTC: "-03:30" gives -(3 * 3600 + 30 * 60) = -12600.
        offset = sign * (offsetHours * 3600 + offsetMinutes * 60);
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Anything left after the zone makes the whole text invalid.
    if (pos != t.size())
        return std::nullopt;
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

QString displayDate(const QString &serverText)
{
    const std::optional<QDateTime> moment = parseServerTimestamp(serverText);
    if (!moment)
        return serverText;
    // Date and time both come from the converted moment, so the day can move: 23:30 UTC shows as
    // 01:30 on the next day at +02:00.
    const QDateTime local = moment->toLocalTime();
    const QLocale locale;
    return locale.toString(local.date(), abbreviatedDatePattern(locale)) + u", "_s
        + locale.toString(local.time(), shortTimePattern(locale));
}

std::optional<QDate> parseDay(const QString &text)
{
    // dayAt reads only the start, so the length check is what keeps a full timestamp from passing
    // as a day.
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
    // Zero padding gives the ten characters parseDay requires, with 5 March 2024 as "2024-03-05".
    return QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
}
