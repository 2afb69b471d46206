/*
 * Builds the text of one JSON object or array piece by piece in m_text. Each add or append first
 * goes through separate(), directly or by way of key(), then writes its value, and returns the
 * writer so that calls chain. Strings and member names pass through quoted(), while raw JSON is
 * inserted as given. A non-finite double clears m_valid but the writing goes on.
 */
#include "core/JsonWriter.h"

#include <QLocale>

#include <cmath>

namespace {

QByteArray number(double value)
{
    // Shortest text that reads back as the same double.
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

JsonWriter JsonWriter::object()
{
    return JsonWriter('{');
}

JsonWriter JsonWriter::array()
{
    return JsonWriter('[');
}

// Must run once per element: the first call only clears m_empty, later ones write the comma. key()
// already calls it, so the add functions must not.
void JsonWriter::separate()
{
    if (!m_empty)
        m_text.append(',');
    m_empty = false;
}

void JsonWriter::key(const char *name)
{
    separate();
    m_text.append(quoted(QString::fromUtf8(name)));
    m_text.append(':');
}

JsonWriter &JsonWriter::add(const char *name, const QString &value)
{
    key(name);
    m_text.append(quoted(value));
    return *this;
}

JsonWriter &JsonWriter::add(const char *name, bool value)
{
    key(name);
    m_text.append(value ? "true" : "false");
    return *this;
}

JsonWriter &JsonWriter::add(const char *name, qint64 value)
{
    key(name);
    m_text.append(QByteArray::number(value));
    return *this;
}

JsonWriter &JsonWriter::add(const char *name, double value)
{
    key(name);
    // JSON has no infinity or NaN; the text number() gives for them is still appended, so m_valid
    // carries the failure.
    if (!std::isfinite(value))
        m_valid = false;
    m_text.append(number(value));
    return *this;
}

// The bytes go in unchecked, so json must be one complete JSON value; an empty array would leave
// the name without a value.
JsonWriter &JsonWriter::addRaw(const char *name, const QByteArray &json)
{
    key(name);
    m_text.append(json);
    return *this;
}

JsonWriter &JsonWriter::append(const QString &value)
{
    separate();
    m_text.append(quoted(value));
    return *this;
}

JsonWriter &JsonWriter::append(qint64 value)
{
    separate();
    m_text.append(QByteArray::number(value));
    return *this;
}

JsonWriter &JsonWriter::append(double value)
{
    separate();
    if (!std::isfinite(value))
        m_valid = false;
    m_text.append(number(value));
    return *this;
}

JsonWriter &JsonWriter::appendRaw(const QByteArray &json)
{
    separate();
    m_text.append(json);
    return *this;
}

// The closing character goes on a copy, so the writer can be extended and finished again.
QByteArray JsonWriter::finished() const
{
    return m_text + m_close;
}

QByteArray JsonWriter::quoted(const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    const auto escapeUnit = [](QByteArray &out, char16_t unit) {
        out.append("\\u");
        // Highest four bits first: 0x001f gives 0, 0, 1, f.
        for (int shift = 12; shift >= 0; shift -= 4)
            out.append(hex[(unit >> shift) & 0xf]);
    };
    QByteArray out;
    out.reserve(text.size() + 2);
    out.append('"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        switch (unit) {
        case u'"':
            out.append("\\\"");
            continue;
        case u'\\':
            out.append("\\\\");
            continue;
        case u'\b':
            out.append("\\b");
            continue;
        case u'\f':
            out.append("\\f");
            continue;
        case u'\n':
            out.append("\\n");
            continue;
        case u'\r':
            out.append("\\r");
            continue;
        case u'\t':
            out.append("\\t");
            continue;
        default:
            break;
        }
        if (unit < 0x20) {
            escapeUnit(out, unit);
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            // Both halves must be converted together: D83D DE00 becomes the four bytes F0 9F 98
            // 80. The extra step then skips the low half.
            out.append(QStringView(text).mid(i, 2).toUtf8());
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            // A lone surrogate has no UTF-8 form; the escape keeps it, as the server's JSON reader does.
            escapeUnit(out, unit);
        } else {
            out.append(QStringView(&text.data()[i], 1).toUtf8());
        }
    }
    out.append('"');
    return out;
}
