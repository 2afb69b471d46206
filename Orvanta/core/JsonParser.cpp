#include "core/JsonParser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace Json {

namespace {

using detail::Node;

constexpr int nestingLimit = 1024; // QJsonDocument's

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One UTF-8 sequence at p (its first byte at least 0x80): its length, or 0 when it is not
// well-formed (overlong, a surrogate, above U+10FFFF, cut short).
int utf8Length(const uchar *p, const uchar *end, char32_t *code)
{
    const uchar b = p[0];
    int length;
    char32_t c;
    char32_t min;
    if (b >= 0xc2 && b <= 0xdf) {
        length = 2;
        c = b & 0x1f;
        min = 0x80;
    } else if (b >= 0xe0 && b <= 0xef) {
        length = 3;
        c = b & 0x0f;
        min = 0x800;
    } else if (b >= 0xf0 && b <= 0xf4) {
        length = 4;
        c = b & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (end - p < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        c = (c << 6) | (p[i] & 0x3f);
    }
    if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        return 0;
    *code = c;
    return length;
}

// Like QJsonValue: a double that is a whole number within 64 bits is held as that integer.
bool wholeNumber(double d, qint64 *out)
{
    constexpr double supremum = 9223372036854775808.0; // 2^63
    if (!(d >= -supremum) || d >= supremum)
        return false;
    *out = qint64(d);
    return double(*out) == d;
}

bool startsWithBom(const char *p, const char *end)
{
    return end - p >= 3 && uchar(p[0]) == 0xef && uchar(p[1]) == 0xbb && uchar(p[2]) == 0xbf;
}

// Appends well-formed UTF-8, keeping a byte order mark at its start (QString::fromUtf8 drops it).
void appendUtf8(QString &out, const char *p, const char *end)
{
    while (startsWithBom(p, end)) {
        out.append(QChar(0xfeff));
        p += 3;
    }
    if (p < end)
        out.append(QString::fromUtf8(p, end - p));
}

} // namespace

// Recursive descent that follows QJsonDocument's parser token by token, so the same texts are
// accepted and rejected.
class Parser
{
public:
    Parser(Document &doc, const char *begin, const char *end)
        : m_doc(doc), m_scratch(doc.m_scratch), m_begin(begin), m_p(begin), m_end(end)
    {
    }

    bool parse()
    {
        if (m_end - m_p > 3 && startsWithBom(m_p, m_end))
            m_p += 3;
        if (!eatSpace())
            return false;
        const char token = *m_p++;
        if (token != '[' && token != '{')
            return false;
        if (!(token == '[' ? parseArray() : parseObject()))
            return false;
        return !eatSpace();
    }

private:
    // Skips white space; false at the end of the text.
    bool eatSpace()
    {
        while (m_p < m_end && isSpace(*m_p))
            ++m_p;
        return m_p < m_end;
    }

    // The next character after white space, consumed; 0 at the end.
    char nextToken()
    {
        if (!eatSpace())
            return 0;
        return *m_p++;
    }

    quint32 addNode(Node::Kind kind)
    {
        m_doc.m_nodes.emplace_back().kind = kind;
        return quint32(m_doc.m_nodes.size() - 1);
    }

    // Moves the container's slots from the scratch stack to their final place.
    void closeContainer(quint32 index, size_t mark, quint32 count)
    {
        Node &n = m_doc.m_nodes[index];
        n.start = quint32(m_doc.m_slots.size());
        n.size = count;
        m_doc.m_slots.insert(m_doc.m_slots.end(), m_scratch.begin() + qsizetype(mark), m_scratch.end());
        m_scratch.resize(mark);
    }

    bool parseArray()
    {
        if (++m_depth > nestingLimit)
            return false;
        const quint32 index = addNode(Node::Array);
        const size_t mark = m_scratch.size();
        if (!eatSpace())
            return false;
        if (*m_p == ']') {
            ++m_p;
        } else {
            for (;;) {
                if (!eatSpace())
                    return false;
                m_scratch.push_back(quint32(m_doc.m_nodes.size()));
                if (!parseValue())
                    return false;
                const char token = nextToken();
                if (token == ']')
                    break;
                if (token != ',')
                    return false;
            }
        }
        closeContainer(index, mark, quint32(m_scratch.size() - mark));
        --m_depth;
        return true;
    }

    bool parseObject()
    {
        if (++m_depth > nestingLimit)
            return false;
        const quint32 index = addNode(Node::Object);
        const size_t mark = m_scratch.size();
        char token = nextToken();
        while (token == '"') {
            m_scratch.push_back(quint32(m_doc.m_nodes.size()));
            if (!parseString())
                return false;
            if (nextToken() != ':' || !eatSpace())
                return false;
            m_scratch.push_back(quint32(m_doc.m_nodes.size()));
            if (!parseValue())
                return false;
            token = nextToken();
            if (token != ',')
                break;
            token = nextToken();
            if (token == '}')
                return false;
        }
        if (token != '}')
            return false;
        closeContainer(index, mark, quint32((m_scratch.size() - mark) / 2));
        --m_depth;
        return true;
    }

    bool literal(const char *word, size_t length, Node::Kind kind)
    {
        if (size_t(m_end - m_p) < length || std::memcmp(m_p, word, length) != 0)
            return false;
        m_p += length;
        addNode(kind);
        return true;
    }

    // At a character that is not white space.
    bool parseValue()
    {
        switch (*m_p) {
        case 'n':
            return literal("null", 4, Node::Null);
        case 't':
            return literal("true", 4, Node::True);
        case 'f':
            return literal("false", 5, Node::False);
        case '"':
            ++m_p;
            return parseString();
        case '[':
            ++m_p;
            return parseArray();
        case '{':
            ++m_p;
            return parseObject();
        case ',':
        case ']':
        case '}':
            return false;
        default:
            return parseNumber();
        }
    }

    // After the opening quote. Any byte may follow a backslash (standing for itself, read as
    // Latin-1), \u takes exactly four hex digits, raw control characters pass, and everything
    // else must be well-formed UTF-8.
    bool parseString()
    {
        const char *start = m_p;
        bool escaped = false;
        for (;;) {
            if (m_p >= m_end)
                return false;
            const char c = *m_p;
            if (c == '"')
                break;
            if (c == '\\') {
                escaped = true;
                if (m_end - m_p < 2)
                    return false;
                if (m_p[1] == 'u') {
                    if (m_end - m_p < 6)
                        return false;
                    for (int i = 2; i < 6; ++i) {
                        if (hexValue(m_p[i]) < 0)
                            return false;
                    }
                    m_p += 6;
                } else {
                    m_p += 2;
                }
            } else if (uchar(c) < 0x80) {
                ++m_p;
            } else {
                char32_t code;
                const int length = utf8Length(reinterpret_cast<const uchar *>(m_p),
                                              reinterpret_cast<const uchar *>(m_end), &code);
                if (!length)
                    return false;
                m_p += length;
            }
        }
        const quint32 index = addNode(Node::String);
        Node &n = m_doc.m_nodes[index];
        n.escaped = escaped;
        n.start = quint32(start - m_begin);
        n.size = quint32(m_p - start);
        ++m_p; // the closing quote
        return true;
    }

    // The characters QJsonDocument takes as a number: -? (0 | digits*) (. digits*)? ([eE] [+-]? digits*)?
    // A literal without fraction or exponent that fits 64 bits is an integer; anything else must
    // be a finite double that does not underflow to zero.
    bool parseNumber()
    {
        const char *start = m_p;
        if (m_p < m_end && *m_p == '-')
            ++m_p;
        const char *intStart = m_p;
        if (m_p < m_end && *m_p == '0') {
            ++m_p;
        } else {
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
        }
        const qsizetype intDigits = m_p - intStart;
        bool isInt = true;
        qsizetype fracDigits = 0;
        if (m_p < m_end && *m_p == '.') {
            isInt = false;
            ++m_p;
            while (m_p < m_end && isDigit(*m_p)) {
                ++m_p;
                ++fracDigits;
            }
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            isInt = false;
            ++m_p;
            if (m_p < m_end && (*m_p == '-' || *m_p == '+'))
                ++m_p;
            const char *expStart = m_p;
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
            if (m_p == expStart)
                return false;
        }
        if (m_p >= m_end || intDigits + fracDigits == 0)
            return false;

        if (isInt) {
            // Accumulated negatively so that the smallest 64-bit integer fits.
            const bool negative = *start == '-';
            qint64 value = 0;
            bool fits = true;
            for (const char *d = intStart; d < m_p; ++d) {
                const int digit = *d - '0';
                if (value < (std::numeric_limits<qint64>::min() + digit) / 10) {
                    fits = false;
                    break;
                }
                value = value * 10 - digit;
            }
            if (fits && (negative || value != std::numeric_limits<qint64>::min())) {
                m_doc.m_nodes[addNode(Node::Integer)].integer = negative ? value : -value;
                return true;
            }
        }

        double d = 0;
        const auto [end, error] = std::from_chars(start, m_p, d);
        if (error != std::errc() || end != m_p || !std::isfinite(d))
            return false;
        if (d == 0) {
            for (const char *c = start; c < m_p && *c != 'e' && *c != 'E'; ++c) {
                if (*c >= '1' && *c <= '9')
                    return false; // underflow
            }
        }
        qint64 whole;
        if (wholeNumber(d, &whole))
            m_doc.m_nodes[addNode(Node::Integer)].integer = whole;
        else
            m_doc.m_nodes[addNode(Node::Real)].real = d;
        return true;
    }

    Document &m_doc;
    std::vector<quint32> &m_scratch; // slots of the containers still open
    const char *m_begin;
    const char *m_p;
    const char *m_end;
    int m_depth = 0;
};

namespace {

// The buffers of the thread's last document, for the next one. A document parsed while another
// is open (a record holding JSON text of its own) finds none and makes its own.
struct SpareBuffers
{
    std::vector<Node> nodes;
    std::vector<quint32> memberSlots;
    std::vector<quint32> scratch;
};

thread_local SpareBuffers spare;

// Enough for replies of several hundred kilobytes; a bigger reply's buffers are not kept.
constexpr size_t keptNodes = 64 * 1024;

} // namespace

Document::Document()
{
    m_nodes.swap(spare.nodes);
    m_slots.swap(spare.memberSlots);
    m_scratch.swap(spare.scratch);
}

Document::~Document()
{
    if (m_nodes.capacity() > keptNodes || m_nodes.capacity() <= spare.nodes.capacity())
        return;
    m_nodes.clear();
    m_slots.clear();
    m_scratch.clear();
    spare.nodes.swap(m_nodes);
    spare.memberSlots.swap(m_slots);
    spare.scratch.swap(m_scratch);
}

bool Document::parse(const QByteArray &text)
{
    m_nodes.clear();
    m_slots.clear();
    m_scratch.clear();
    m_text = text;
    if (text.size() > maxSize)
        return false;
    // About one node per ten bytes in typical replies; growth covers the rest.
    m_nodes.reserve(size_t(text.size() / 10 + 4));
    m_slots.reserve(size_t(text.size() / 10 + 4));
    Parser parser(*this, text.constData(), text.constData() + text.size());
    if (!parser.parse()) {
        m_nodes.clear();
        m_slots.clear();
        return false;
    }
    return true;
}

QString Document::text(const Node &string) const
{
    // Like QJsonValue: a text without escapes goes through QString::fromUtf8, which drops a byte
    // order mark at its start; a text with escapes is decoded by the parser, which keeps it.
    if (!string.escaped)
        return QString::fromUtf8(m_text.constData() + string.start, string.size);
    return decoded(string);
}

QString Document::decoded(const Node &string) const
{
    const char *p = m_text.constData() + string.start;
    const char *end = p + string.size;
    QString out;
    out.reserve(string.size);
    while (p < end) {
        const char *run = p;
        while (p < end && *p != '\\')
            ++p;
        appendUtf8(out, run, p);
        if (p == end)
            break;
        const char e = p[1];
        p += 2;
        switch (e) {
        case 'b':
            out.append(QChar(0x08));
            break;
        case 'f':
            out.append(QChar(0x0c));
            break;
        case 'n':
            out.append(QChar(0x0a));
            break;
        case 'r':
            out.append(QChar(0x0d));
            break;
        case 't':
            out.append(QChar(0x09));
            break;
        case 'u': {
            char16_t unit = 0;
            for (int i = 0; i < 4; ++i)
                unit = char16_t(unit << 4 | hexValue(p[i]));
            p += 4;
            out.append(QChar(unit)); // a lone surrogate stays, as in QJsonValue
            break;
        }
        default:
            out.append(QChar(char16_t(uchar(e)))); // the byte itself, as Latin-1
            break;
        }
    }
    return out;
}

bool Value::toBool(bool defaultValue) const
{
    if (!m_doc)
        return defaultValue;
    switch (node().kind) {
    case Node::True:
        return true;
    case Node::False:
        return false;
    default:
        return defaultValue;
    }
}

double Value::toDouble(double defaultValue) const
{
    if (!m_doc)
        return defaultValue;
    const Node &n = node();
    switch (n.kind) {
    case Node::Integer:
        return double(n.integer);
    case Node::Real:
        return n.real;
    default:
        return defaultValue;
    }
}

qint64 Value::toInteger(qint64 defaultValue) const
{
    // A Real is never a whole number in 64-bit range: those were made Integer while parsing.
    return m_doc && node().kind == Node::Integer ? node().integer : defaultValue;
}

QString Value::toString() const
{
    return isString() ? m_doc->text(node()) : QString();
}

Array Value::toArray() const
{
    Array a;
    if (isArray()) {
        const Node &n = node();
        a.m_doc = m_doc;
        a.m_slots = m_doc->m_slots.data() + n.start;
        a.m_size = n.size;
    }
    return a;
}

Object Value::toObject() const
{
    Object o;
    if (isObject()) {
        const Node &n = node();
        o.m_doc = m_doc;
        o.m_slots = m_doc->m_slots.data() + n.start;
        o.m_size = n.size;
    }
    return o;
}

QList<std::pair<QString, Value>> Object::members() const
{
    // Keys are told apart and ordered by their full text, as QJsonObject does; the key reported
    // is its QString form (see Document::text).
    struct Member
    {
        QString full;
        quint32 key;
        Value value;
    };
    QList<Member> all;
    all.reserve(m_size);
    for (qsizetype i = 0; i < m_size; ++i) {
        const quint32 key = m_slots[2 * i];
        all.append({m_doc->decoded(m_doc->m_nodes[key]), key, Value(m_doc, m_slots[2 * i + 1])});
    }
    std::stable_sort(all.begin(), all.end(), [](const Member &a, const Member &b) { return a.full < b.full; });
    QList<std::pair<QString, Value>> out;
    out.reserve(all.size());
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (i + 1 < all.size() && all[i + 1].full == all[i].full)
            continue; // a later occurrence wins
        out.append({m_doc->text(m_doc->m_nodes[all[i].key]), all[i].value});
    }
    return out;
}

} // namespace Json
