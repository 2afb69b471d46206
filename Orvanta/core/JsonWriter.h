#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Writes compact JSON text with members in the order they are added. QJsonObject sorts its
// keys, which is wrong where the order of members is part of the format (request bodies, the
// zone geometry). A number that is not finite has no JSON form: it makes the writer invalid
// instead of becoming null.
class JsonWriter
{
public:
    static JsonWriter object();
    static JsonWriter array();

    // Object members.
    JsonWriter &add(const char *key, const QString &value);
    JsonWriter &add(const char *key, const char *value) { return add(key, QString::fromUtf8(value)); }
    JsonWriter &add(const char *key, bool value);
    JsonWriter &add(const char *key, qint64 value);
    JsonWriter &add(const char *key, int value) { return add(key, qint64(value)); }
    JsonWriter &add(const char *key, double value);
    // A member whose value is already JSON text (a nested object or array).
    JsonWriter &addRaw(const char *key, const QByteArray &json);
    // Optional members are left out when absent, never written as null.
    template<typename T>
    JsonWriter &add(const char *key, const std::optional<T> &value)
    {
        if (value)
            add(key, *value);
        return *this;
    }

    // Array elements.
    JsonWriter &append(const QString &value);
    JsonWriter &append(qint64 value);
    JsonWriter &append(double value);
    JsonWriter &appendRaw(const QByteArray &json);

    // False once a non-finite number was added.
    bool isValid() const { return m_valid; }
    // The text with its closing bracket.
    QByteArray finished() const;

    static QByteArray quoted(const QString &text);

private:
    explicit JsonWriter(char open) : m_text(1, open), m_close(open == '{' ? '}' : ']') {}
    void key(const char *name);
    void separate();

    QByteArray m_text;
    char m_close;
    bool m_empty = true;
    bool m_valid = true;
};
