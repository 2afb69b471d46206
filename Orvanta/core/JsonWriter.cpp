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
    if (!std::isfinite(value))
        m_valid = false;
    m_text.append(number(value));
    return *this;
}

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

QByteArray JsonWriter::finished() const
{
    return m_text + m_close;
}

QByteArray JsonWriter::quoted(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out.append('"');
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out.append("\\u00");
                out.append(hex[(c >> 4) & 0xf]);
                out.append(hex[c & 0xf]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
    return out;
}
