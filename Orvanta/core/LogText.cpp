/*
 * Copies text one UTF-16 unit at a time, replacing control characters and line separators with
 * visible escapes.
 */
#include "core/LogText.h"

QString escapedForLog(QStringView text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n') {
            escaped += QLatin1StringView("\\n");
        } else if (u == u'\r') {
            escaped += QLatin1StringView("\\r");
        } else if (u == u'\t') {
            escaped += QLatin1StringView("\\t");
        } else if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029) {
            escaped += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        } else {
            escaped += c;
        }
    }
    return escaped;
}
