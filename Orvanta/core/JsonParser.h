#pragma once

// A compact read-only JSON document for decoding replies.
//
// Accepts and reads exactly what QJsonDocument::fromJson accepts and reads (an object or an array
// at the top, at most 1024 levels, the last of duplicate keys wins, numbers that overflow or
// underflow a double fail, lone surrogate escapes are kept), so records read the same either way.
// It parses in one pass into an array of nodes; strings stay bytes of the reply until asked for,
// and an object key is compared without making a QString. Json::Value, Json::Object and
// Json::Array answer the same questions as QJsonValue, QJsonObject and QJsonArray, so one reading
// function serves both.

#include <QByteArray>
#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <cstring>
#include <utility>
#include <vector>

namespace Json {

class Array;
class Document;
class Object;

namespace detail {

struct Node
{
    enum Kind : quint8 { Null, False, True, Integer, Real, String, Array, Object };
    Kind kind = Null;
    bool escaped = false; // String: holds a backslash escape
    quint32 start = 0; // String: offset of its bytes in the text; Array, Object: first slot
    union {
        quint32 size; // String: byte length; Array: items; Object: members (two slots each)
        qint64 integer;
        double real;
    };
};

} // namespace detail

// A value inside a Document; a default-constructed Value is undefined (an absent key).
class Value
{
public:
    Value() = default;

    bool isUndefined() const { return !m_doc; }
    bool isNull() const { return m_doc && node().kind == detail::Node::Null; }
    bool isBool() const { return m_doc && (node().kind == detail::Node::True || node().kind == detail::Node::False); }
    bool isDouble() const { return m_doc && (node().kind == detail::Node::Integer || node().kind == detail::Node::Real); }
    bool isString() const { return m_doc && node().kind == detail::Node::String; }
    bool isArray() const { return m_doc && node().kind == detail::Node::Array; }
    bool isObject() const { return m_doc && node().kind == detail::Node::Object; }

    bool toBool(bool defaultValue = false) const;
    double toDouble(double defaultValue = 0) const;
    // Like QJsonValue::toInteger: whole numbers in range, exact for 64-bit integers.
    qint64 toInteger(qint64 defaultValue = 0) const;
    QString toString() const;
    Array toArray() const;
    Object toObject() const;

private:
    friend class Array;
    friend class Document;
    friend class Object;

    Value(const Document *doc, quint32 index) : m_doc(doc), m_index(index) {}
    inline const detail::Node &node() const;

    const Document *m_doc = nullptr;
    quint32 m_index = 0;
};

class Array
{
public:
    class const_iterator
    {
    public:
        Value operator*() const { return Value(m_doc, *m_slot); }
        const_iterator &operator++()
        {
            ++m_slot;
            return *this;
        }
        bool operator==(const const_iterator &) const = default;

    private:
        friend class Array;
        const_iterator(const Document *doc, const quint32 *slot) : m_doc(doc), m_slot(slot) {}
        const Document *m_doc;
        const quint32 *m_slot;
    };

    Array() = default;
    qsizetype size() const { return m_size; }
    inline const_iterator begin() const;
    inline const_iterator end() const;

private:
    friend class Value;
    const Document *m_doc = nullptr;
    const quint32 *m_slots = nullptr;
    qsizetype m_size = 0;
};

class Object
{
public:
    Object() = default;

    // The value of the key's last occurrence; undefined when absent. Keys are ASCII, as on the wire.
    inline Value value(QLatin1StringView key) const;

    // The members as QJsonObject holds them: one per key (the last occurrence), ordered by key.
    QList<std::pair<QString, Value>> members() const;

private:
    friend class Value;
    const Document *m_doc = nullptr;
    const quint32 *m_slots = nullptr; // key, value, key, value, ...
    qsizetype m_size = 0;
};

// A document's buffers outlive it: the thread's next document takes them over, so decoding reply
// after reply reuses the same memory instead of asking the allocator for (and handing back) a
// block the size of the reply every time. Buffers beyond a bound are freed as usual.
class Document
{
public:
    Document();
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    // False, leaving the document empty, where QJsonDocument::fromJson reports an error.
    bool parse(const QByteArray &text);

    // The top-level object or array; undefined before a successful parse.
    Value root() const { return m_nodes.empty() ? Value() : Value(this, 0); }

    // Texts longer than this are left to QJsonDocument (node offsets are 32 bits).
    static constexpr qsizetype maxSize = 0x7fff'ffff;

private:
    friend class Array;
    friend class Object;
    friend class Value;
    friend class Parser;

    bool keyEquals(quint32 index, QLatin1StringView key) const
    {
        const detail::Node &n = m_nodes[index];
        if (!n.escaped)
            return n.size == quint32(key.size()) && std::memcmp(m_text.constData() + n.start, key.data(), n.size) == 0;
        return decoded(n) == key;
    }
    // The string as QJsonValue::toString gives it.
    QString text(const detail::Node &string) const;
    // The string with every character the text holds.
    QString decoded(const detail::Node &string) const;

    QByteArray m_text;
    std::vector<detail::Node> m_nodes;
    std::vector<quint32> m_slots;
    std::vector<quint32> m_scratch; // the parser's, kept with the rest
};

const detail::Node &Value::node() const
{
    return m_doc->m_nodes[m_index];
}

Array::const_iterator Array::begin() const
{
    return const_iterator(m_doc, m_slots);
}

Array::const_iterator Array::end() const
{
    return const_iterator(m_doc, m_slots + m_size);
}

Value Object::value(QLatin1StringView key) const
{
    // From the end: the last occurrence of a repeated key is the one that counts.
    for (qsizetype i = m_size; i-- > 0;) {
        if (m_doc->keyEquals(m_slots[2 * i], key))
            return Value(m_doc, m_slots[2 * i + 1]);
    }
    return {};
}

} // namespace Json
