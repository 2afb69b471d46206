#include "tasks/MarkdownInline.h"

#include <QByteArrayView>
#include <QHash>

#include <md4c.h>

#include <algorithm>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Named character references of HTML 4 and the few later ones documents use; any other name shows
// as written. Never destroyed: a reading the app's exit does not wait for may still look names up.
const QHash<QString, char32_t> &namedEntities()
{
    static const auto *const names = [] {
        auto *table = new QHash<QString, char32_t>{
            {u"quot"_s, 34},     {u"amp"_s, 38},      {u"apos"_s, 39},     {u"lt"_s, 60},       {u"gt"_s, 62},
            {u"OElig"_s, 338},   {u"oelig"_s, 339},   {u"Scaron"_s, 352},  {u"scaron"_s, 353},  {u"Yuml"_s, 376},
            {u"fnof"_s, 402},    {u"circ"_s, 710},    {u"tilde"_s, 732},   {u"thetasym"_s, 977}, {u"upsih"_s, 978},
            {u"piv"_s, 982},     {u"ensp"_s, 8194},   {u"emsp"_s, 8195},   {u"thinsp"_s, 8201}, {u"zwnj"_s, 8204},
            {u"zwj"_s, 8205},    {u"lrm"_s, 8206},    {u"rlm"_s, 8207},    {u"ndash"_s, 8211},  {u"mdash"_s, 8212},
            {u"lsquo"_s, 8216},  {u"rsquo"_s, 8217},  {u"sbquo"_s, 8218},  {u"ldquo"_s, 8220},  {u"rdquo"_s, 8221},
            {u"bdquo"_s, 8222},  {u"dagger"_s, 8224}, {u"Dagger"_s, 8225}, {u"bull"_s, 8226},   {u"hellip"_s, 8230},
            {u"permil"_s, 8240}, {u"prime"_s, 8242},  {u"Prime"_s, 8243},  {u"lsaquo"_s, 8249}, {u"rsaquo"_s, 8250},
            {u"oline"_s, 8254},  {u"frasl"_s, 8260},  {u"euro"_s, 8364},   {u"image"_s, 8465},  {u"weierp"_s, 8472},
            {u"real"_s, 8476},   {u"trade"_s, 8482},  {u"alefsym"_s, 8501}, {u"larr"_s, 8592},  {u"uarr"_s, 8593},
            {u"rarr"_s, 8594},   {u"darr"_s, 8595},   {u"harr"_s, 8596},   {u"crarr"_s, 8629},  {u"lArr"_s, 8656},
            {u"uArr"_s, 8657},   {u"rArr"_s, 8658},   {u"dArr"_s, 8659},   {u"hArr"_s, 8660},   {u"forall"_s, 8704},
            {u"part"_s, 8706},   {u"exist"_s, 8707},  {u"empty"_s, 8709},  {u"nabla"_s, 8711},  {u"isin"_s, 8712},
            {u"notin"_s, 8713},  {u"ni"_s, 8715},     {u"prod"_s, 8719},   {u"sum"_s, 8721},    {u"minus"_s, 8722},
            {u"lowast"_s, 8727}, {u"radic"_s, 8730},  {u"prop"_s, 8733},   {u"infin"_s, 8734},  {u"ang"_s, 8736},
            {u"and"_s, 8743},    {u"or"_s, 8744},     {u"cap"_s, 8745},    {u"cup"_s, 8746},    {u"int"_s, 8747},
            {u"there4"_s, 8756}, {u"sim"_s, 8764},    {u"cong"_s, 8773},   {u"asymp"_s, 8776},  {u"ne"_s, 8800},
            {u"equiv"_s, 8801},  {u"le"_s, 8804},     {u"ge"_s, 8805},     {u"sub"_s, 8834},    {u"sup"_s, 8835},
            {u"nsub"_s, 8836},   {u"sube"_s, 8838},   {u"supe"_s, 8839},   {u"oplus"_s, 8853},  {u"otimes"_s, 8855},
            {u"perp"_s, 8869},   {u"sdot"_s, 8901},   {u"lceil"_s, 8968},  {u"rceil"_s, 8969},  {u"lfloor"_s, 8970},
            {u"rfloor"_s, 8971}, {u"lang"_s, 9001},   {u"rang"_s, 9002},   {u"loz"_s, 9674},    {u"spades"_s, 9824},
            {u"clubs"_s, 9827},  {u"hearts"_s, 9829}, {u"diams"_s, 9830},  {u"check"_s, 10003}, {u"copysr"_s, 8471},
        };
        // U+00A0 to U+00FF in order.
        const QStringList latin1 = u"nbsp iexcl cent pound curren yen brvbar sect uml copy ordf laquo not shy reg macr "
                                   u"deg plusmn sup2 sup3 acute micro para middot cedil sup1 ordm raquo frac14 frac12 "
                                   u"frac34 iquest Agrave Aacute Acirc Atilde Auml Aring AElig Ccedil Egrave Eacute "
                                   u"Ecirc Euml Igrave Iacute Icirc Iuml ETH Ntilde Ograve Oacute Ocirc Otilde Ouml "
                                   u"times Oslash Ugrave Uacute Ucirc Uuml Yacute THORN szlig agrave aacute acirc "
                                   u"atilde auml aring aelig ccedil egrave eacute ecirc euml igrave iacute icirc iuml "
                                   u"eth ntilde ograve oacute ocirc otilde ouml divide oslash ugrave uacute ucirc uuml "
                                   u"yacute thorn yuml"_s.split(u' ');
        for (qsizetype i = 0; i < latin1.size(); ++i)
            table->insert(latin1[i], char32_t(0xA0 + i));
        // The Greek letters, capitals then small ones, in the order of their code points.
        const QStringList greek = u"Alpha Beta Gamma Delta Epsilon Zeta Eta Theta Iota Kappa Lambda Mu Nu Xi Omicron "
                                  u"Pi Rho - Sigma Tau Upsilon Phi Chi Psi Omega"_s.split(u' ');
        for (qsizetype i = 0; i < greek.size(); ++i) {
            if (greek[i] == u"-"_s)
                continue;
            table->insert(greek[i], char32_t(0x391 + i));
            table->insert(greek[i].toLower(), char32_t(0x3B1 + i));
        }
        table->insert(u"sigmaf"_s, 0x3C2);
        return table;
    }();
    return *names;
}

void appendUtf8(QString &out, const char *text, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        if (uchar(text[i]) >= 0x80) {
            out.append(QString::fromUtf8(text, size));
            return;
        }
    }
    out.append(QLatin1StringView(text, size));
}

QString codePointText(char32_t code)
{
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    const char32_t one[] = {code};
    return QString::fromUcs4(one, 1);
}

// An entity as shown; a name not known shows as written. Never longer than the entity.
QString entityText(const char *text, qsizetype size)
{
    const QLatin1StringView entity(text, size);
    if (size > 3 && entity[1] == u'#') {
        const bool hex = entity[2] == u'x' || entity[2] == u'X';
        bool ok = false;
        const QLatin1StringView digits = entity.sliced(hex ? 3 : 2, size - (hex ? 4 : 3));
        const qulonglong code = digits.size() <= 8 ? QString(digits).toULongLong(&ok, hex ? 16 : 10) : 0;
        return codePointText(ok && code <= 0x10FFFF ? char32_t(code) : 0xFFFD);
    }
    const auto &names = namedEntities();
    const auto found = size > 2 ? names.constFind(QString(entity.sliced(1, size - 2))) : names.constEnd();
    return found != names.constEnd() ? codePointText(*found) : QString(entity);
}

QString attributeText(const MD_ATTRIBUTE &attribute)
{
    QString text;
    for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        const char *piece = attribute.text + attribute.substr_offsets[i];
        const qsizetype size = attribute.substr_offsets[i + 1] - attribute.substr_offsets[i];
        switch (attribute.substr_types[i]) {
        case MD_TEXT_ENTITY: text.append(entityText(piece, size)); break;
        case MD_TEXT_NULLCHAR: text.append(QChar(QChar::ReplacementCharacter)); break;
        default: appendUtf8(text, piece, size); break;
        }
    }
    return text;
}

// The text shown, written into room made once: in UTF-16 units it is not longer than its source in
// UTF-8 bytes (entities and escapes only shorten it), and it grows should it ever be.
struct Output
{
    QString text;
    char16_t *data = nullptr;
    qsizetype size = 0;

    explicit Output(qsizetype room)
        : text(room, Qt::Uninitialized)
        , data(reinterpret_cast<char16_t *>(text.data()))
    {
    }
    Output(const Output &) = delete;
    Output &operator=(Output &&other) noexcept
    {
        text = std::move(other.text);
        data = reinterpret_cast<char16_t *>(text.data());
        size = other.size;
        return *this;
    }

    void makeRoom(qsizetype more)
    {
        if (size + more <= text.size())
            return;
        text.resize(std::max(size + more, 2 * text.size()));
        data = reinterpret_cast<char16_t *>(text.data());
    }

    void put(QStringView piece)
    {
        makeRoom(piece.size());
        std::copy(piece.utf16(), piece.utf16() + piece.size(), data + size);
        size += piece.size();
    }

    void putUtf8(const char *text, qsizetype length)
    {
        makeRoom(length);
        for (qsizetype i = 0; i < length; ++i) {
            if (uchar(text[i]) >= 0x80) {
                put(QString::fromUtf8(text + i, length - i));
                return;
            }
            data[size++] = char16_t(uchar(text[i]));
        }
    }
};

// Bare links in a run of text md4c reports, by md4c's rules for its permissive autolinks, found
// here in one pass (md4c's own search takes time that grows with the square of the text): `www.`
// names and http, https and ftp addresses after a space or one of `*_~([`, whose domain has a dot
// and no `_` in its last two labels, running to a space or `<` less trailing punctuation and
// unmatched `)`; e-mail addresses of ASCII letters, digits and `.-_+`, `@`, and a domain with a
// dot. A link ends within its run; whether a domain that runs on past the run is valid is read
// from the source as md4c would, a few characters at most.
class BareLinks
{
public:
    enum class Kind { www, address, email };
    struct Found
    {
        qsizetype from = 0;
        qsizetype to = 0;
        Kind kind = Kind::www;
    };

    // `run` shows the source's bytes [sourceFrom, sourceTo).
    BareLinks(QStringView run, QByteArrayView source, qsizetype sourceFrom, qsizetype sourceTo)
        : m_run(run)
        , m_source(source)
        , m_sourceFrom(sourceFrom)
        , m_sourceTo(sourceTo)
    {
    }

    // Calls found(Found) for each link, in order; returns the characters looked at.
    template<typename Callback>
    qsizetype find(Callback found)
    {
        const qsizetype size = m_run.size();
        qsizetype lastEnd = 0;
        for (qsizetype i = 0; i < size; ++i) {
            ++m_work;
            const char16_t c = m_run[i].unicode();
            Found link{-1, -1, Kind::www};
            if (c == u'.') {
                if (i - 3 >= lastEnd && m_run.sliced(i - 3, 3) == u"www" && mayStartAfter(i - 4)) {
                    link = {i - 3, -1, Kind::www};
                    link.to = pathEnd(link.from, domainEnd(i + 1));
                }
            } else if (c == u':') {
                for (const QStringView scheme : {QStringView(u"http"), QStringView(u"https"), QStringView(u"ftp")}) {
                    const qsizetype start = i - scheme.size();
                    if (start >= lastEnd && m_run.sliced(start, scheme.size()) == scheme && i + 2 < size
                        && m_run[i + 1] == u'/' && m_run[i + 2] == u'/' && mayStartAfter(start - 1)) {
                        link = {start, -1, Kind::address};
                        link.to = pathEnd(link.from, domainEnd(i + 3));
                        break;
                    }
                }
            } else if (c == u'@') {
                if (isAlnum(at(i - 1)) && isAlnum(at(i + 1))) {
                    link = {i, emailEnd(i), Kind::email};
                    while (link.to > 0 && link.from > lastEnd && isNameCharacter(m_run[link.from - 1].unicode())) {
                        ++m_work;
                        --link.from;
                    }
                    // An address whose name runs on into the link before it, or past the run's
                    // start, is no link, but its domain is taken all the same.
                    if (link.to > 0 && isNameCharacter(at(link.from - 1))) {
                        lastEnd = link.to;
                        i = link.to - 1;
                        continue;
                    }
                }
            }
            if (link.from >= 0 && link.to > link.from) {
                found(link);
                lastEnd = link.to;
                i = link.to - 1;
            }
        }
        return m_work;
    }

private:
    // How far past its run a domain is read.
    static constexpr qsizetype lookahead = 64;

    // The run's character at `i`, or the source's byte that far before or after it; 0 outside.
    char16_t at(qsizetype i) const
    {
        if (i >= 0 && i < m_run.size())
            return m_run[i].unicode();
        const qsizetype byte = i < 0 ? m_sourceFrom + i : m_sourceTo + (i - m_run.size());
        return byte >= 0 && byte < m_source.size() ? char16_t(uchar(m_source[byte])) : 0;
    }
    // at(i) within the run and the lookahead past it.
    char16_t ahead(qsizetype i) const { return i < m_run.size() + lookahead ? at(i) : 0; }
    static bool isAlnum(char16_t c)
    {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    }
    static bool isWhitespace(char16_t c)
    {
        return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == u'\r' || c == u'\n';
    }
    static bool isDomainCharacter(char16_t c) { return isAlnum(c) || c == u'-' || c == u'.' || c == u'_'; }
    static bool isNameCharacter(char16_t c) { return isDomainCharacter(c) || c == u'+'; }
    bool mayStartAfter(qsizetype i) const
    {
        const char16_t c = at(i);
        return isWhitespace(c) || c == u'*' || c == u'_' || c == u'~' || c == u'(' || c == u'[';
    }

    // The end of the domain of a name or an address that starts at `from`, a final `.` left out,
    // or -1 when it has none: a dot, and no `_` in the last two labels.
    qsizetype domainEnd(qsizetype from)
    {
        // Names one after the other in one stretch of domain characters share its reading.
        Stretch &s = m_stretch;
        if (from < s.from || from >= s.to) {
            s = Stretch{from, from};
            qsizetype lastUnderscore = -1;
            for (char16_t c; isDomainCharacter(c = ahead(s.to)); ++s.to) {
                ++m_work;
                if (c == u'.') {
                    s.dotBefore = s.lastDot;
                    s.lastDot = s.to;
                    s.underscoreBeforeLastDot = lastUnderscore;
                } else if (c == u'_') {
                    lastUnderscore = s.to;
                }
            }
            s.underscoreAfterLastDot = lastUnderscore > s.lastDot;
        }
        // A final dot is no part of the domain, but the labels are counted as if it were.
        const bool finalDot = s.to > from && s.lastDot == s.to - 1;
        const qsizetype end = finalDot ? s.to - 1 : s.to;
        const bool hasDot = finalDot ? s.dotBefore >= from : s.lastDot >= from;
        if (end <= from || !hasDot || s.underscoreAfterLastDot
            || s.underscoreBeforeLastDot >= std::max(s.dotBefore + 1, from))
            return -1;
        return end;
    }

    // The end of a name or an address from `from` whose domain ends at `domain`.
    qsizetype pathEnd(qsizetype from, qsizetype domain)
    {
        if (domain < 0)
            return -1;
        const qsizetype size = m_run.size();
        qsizetype end = std::min(domain, size);
        int open = 0;
        int unmatched = 0;
        for (; end < size; ++end) {
            ++m_work;
            const char16_t c = m_run[end].unicode();
            if (c == u'<' || isWhitespace(c))
                break;
            if (c == u'(')
                ++open;
            else if (c == u')' && open > 0)
                --open;
            else if (c == u')')
                ++unmatched;
        }
        for (; end > from; --end) {
            ++m_work;
            const char16_t c = m_run[end - 1].unicode();
            if (c == u')' && unmatched > 0)
                --unmatched;
            else if (!QStringView(u"?!.,:*_~").contains(QChar(c)))
                break;
        }
        return end;
    }

    // The end of the e-mail address whose `@` is at `at`, or -1.
    qsizetype emailEnd(qsizetype sign)
    {
        qsizetype end = sign + 1;
        int dots = 0;
        for (char16_t c; isDomainCharacter(c = ahead(end)); ++end) {
            ++m_work;
            dots += c == u'.';
        }
        const char16_t last = at(end - 1);
        if (last == u'.') {
            --dots;
            --end;
        } else if (last == u'-' || last == u'_') {
            return -1;
        }
        return dots > 0 ? std::min(end, m_run.size()) : -1;
    }

    // A stretch of domain characters: where it starts and ends, its last two dots, the last
    // underscore before the last dot and whether there is one after it.
    struct Stretch
    {
        qsizetype from = 0;
        qsizetype to = -1;
        qsizetype lastDot = -1;
        qsizetype dotBefore = -1;
        qsizetype underscoreBeforeLastDot = -1;
        bool underscoreAfterLastDot = false;
    };

    QStringView m_run;
    QByteArrayView m_source;
    qsizetype m_sourceFrom;
    qsizetype m_sourceTo;
    qsizetype m_work = 0;
    Stretch m_stretch;
};

struct Parser
{
    explicit Parser(qsizetype room)
        : out(room)
    {
    }

    Output out;
    InlineMarkdown result;
    QByteArrayView source; // what md4c reads: its plain text is reported as pieces of it
    // Handing over parts: where the text not yet handed over starts (after the leading word), and
    // how many links went before.
    std::function<bool(InlineMarkdown &&)> sink;
    bool stopped = false;
    qsizetype partCharacters = 0;
    qsizetype handedOver = 2;
    qsizetype linksBefore = 0;

    // Hands over the text up to `end`, and the runs and links so far, which lie before it.
    void handOver(qsizetype end)
    {
        InlineMarkdown part;
        part.text = QString(reinterpret_cast<const QChar *>(out.data + handedOver), end - handedOver);
        part.runs = std::move(result.runs);
        for (InlineMarkdown::Run &run : part.runs)
            run.start -= 2;
        part.links = std::move(result.links);
        part.callbacks = std::exchange(result.callbacks, 0);
        part.bareLinkWork = std::exchange(result.bareLinkWork, 0);
        result.runs.clear();
        result.links.clear();
        linksBefore += part.links.size();
        handedOver = end;
        stopped = !sink(std::move(part));
    }
    int emphasis = 0;
    int strong = 0;
    int code = 0;
    int strikeOut = 0;
    int images = 0;
    std::vector<qint32> links;

    quint8 style() const
    {
        return quint8((emphasis ? InlineMarkdown::emphasis : 0) | (strong ? InlineMarkdown::strong : 0)
                      | (code ? InlineMarkdown::code : 0) | (strikeOut ? InlineMarkdown::strikeOut : 0)
                      | (links.empty() ? 0 : InlineMarkdown::link));
    }

    void styled(qsizetype from, qsizetype to)
    {
        const qsizetype length = to - from;
        const quint8 now = style();
        if (length <= 0 || now == 0)
            return;
        const qint32 link = links.empty() ? -1 : links.back();
        if (!result.runs.empty()) {
            InlineMarkdown::Run &last = result.runs.back();
            if (last.start + last.length == from && last.style == now && last.link == link) {
                last.length += length;
                return;
            }
        }
        result.runs.push_back({from, length, now, link});
    }

    static int enterSpan(MD_SPANTYPE type, void *detail, void *self)
    {
        auto &parser = *static_cast<Parser *>(self);
        ++parser.result.callbacks;
        switch (type) {
        case MD_SPAN_EM: ++parser.emphasis; break;
        case MD_SPAN_STRONG: ++parser.strong; break;
        case MD_SPAN_CODE: ++parser.code; break;
        case MD_SPAN_DEL: ++parser.strikeOut; break;
        case MD_SPAN_IMG: ++parser.images; break;
        case MD_SPAN_A:
            parser.result.links.append(attributeText(static_cast<MD_SPAN_A_DETAIL *>(detail)->href));
            parser.links.push_back(qint32(parser.linksBefore + parser.result.links.size() - 1));
            break;
        default: break;
        }
        return 0;
    }

    static int leaveSpan(MD_SPANTYPE type, void *, void *self)
    {
        auto &parser = *static_cast<Parser *>(self);
        switch (type) {
        case MD_SPAN_EM: --parser.emphasis; break;
        case MD_SPAN_STRONG: --parser.strong; break;
        case MD_SPAN_CODE: --parser.code; break;
        case MD_SPAN_DEL: --parser.strikeOut; break;
        case MD_SPAN_IMG: --parser.images; break;
        case MD_SPAN_A:
            if (!parser.links.empty())
                parser.links.pop_back();
            break;
        default: break;
        }
        return 0;
    }

    static int text(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *self)
    {
        auto &parser = *static_cast<Parser *>(self);
        ++parser.result.callbacks;
        Output &out = parser.out;
        const qsizetype from = out.size;
        switch (type) {
        case MD_TEXT_NULLCHAR: out.put(u"\ufffd"); break;
        case MD_TEXT_BR: out.put(u"\u2028"); break;
        case MD_TEXT_SOFTBR: out.put(u" "); break;
        case MD_TEXT_ENTITY: out.put(entityText(text, size)); break;
        default: out.putUtf8(text, size); break;
        }
        if (type == MD_TEXT_NORMAL && parser.code == 0 && parser.links.empty())
            parser.linkBare(from, text, size);
        else
            parser.styled(from, out.size);
        if (parser.sink && out.size - parser.handedOver >= parser.partCharacters)
            parser.handOver(out.size);
        return parser.stopped ? 1 : 0;
    }

    // Styles the plain text from `from` on, shown from source bytes `text`, with the bare links
    // found in it. An image's description that is nothing but a link is no link, as in md4c.
    void linkBare(qsizetype from, const char *text, qsizetype size)
    {
        const qsizetype sourceFrom = text - source.data();
        const bool inSource = sourceFrom >= 0 && sourceFrom + size <= source.size();
        const QStringView run(reinterpret_cast<const QChar *>(out.data + from), out.size - from);
        BareLinks bare(run, inSource ? source : QByteArrayView(), sourceFrom, sourceFrom + size);
        qsizetype done = from;
        // Plain text up to `to`, a long run handed over in parts as it goes, never inside a link.
        const auto plainTo = [&](qsizetype to) {
            while (sink && !stopped && to - handedOver >= partCharacters) {
                const qsizetype cut = std::max(done, handedOver + partCharacters);
                styled(done, cut);
                done = cut;
                handOver(cut);
            }
            styled(done, to);
            done = to;
        };
        result.bareLinkWork += bare.find([&](const BareLinks::Found &link) {
            if (images > 0 && inSource && link.from == 0 && link.to == run.size() && sourceFrom >= 2
                && source.sliced(sourceFrom - 2, 2) == "![" && source.sliced(sourceFrom + size).startsWith(']'))
                return;
            const QStringView shown = run.sliced(link.from, link.to - link.from);
            plainTo(from + link.from);
            switch (link.kind) {
            case BareLinks::Kind::www: result.links.append(u"http://"_s + shown.toString()); break;
            case BareLinks::Kind::address: result.links.append(shown.toString()); break;
            case BareLinks::Kind::email: result.links.append(u"mailto:"_s + shown.toString()); break;
            }
            links.push_back(qint32(linksBefore + result.links.size() - 1));
            styled(from + link.from, from + link.to);
            links.pop_back();
            done = from + link.to;
        });
        plainTo(out.size);
    }

    static int block(MD_BLOCKTYPE, void *, void *)
    {
        return 0;
    }
};

bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

namespace {

// Reads `markdown` into `parser`; false when md4c gave up.
bool read(QStringView markdown, Parser &parser)
{
    // A word first: the line is then always a paragraph, whatever it starts with, and the word and
    // its space don't change how what follows is read (a space is what the line's start counts as).
    QByteArray source = "x ";
    source.reserve(2 + markdown.size() * 3);
    source.append(markdown.toUtf8());
    for (qsizetype i = 2; i < source.size(); ++i) {
        if (source[i] == '\n' || source[i] == '\r')
            source[i] = ' ';
    }
    parser.out = Output(source.size());
    parser.source = source;
    MD_PARSER callbacks{};
    // Bare links are found by the parser's own pass over the text md4c reports.
    callbacks.flags = MD_FLAG_STRIKETHROUGH | MD_FLAG_NOHTMLBLOCKS | MD_FLAG_NOHTMLSPANS;
    callbacks.enter_block = &Parser::block;
    callbacks.leave_block = &Parser::block;
    callbacks.enter_span = &Parser::enterSpan;
    callbacks.leave_span = &Parser::leaveSpan;
    callbacks.text = &Parser::text;
    return md_parse(source.constData(), MD_SIZE(source.size()), &callbacks, &parser) == 0 && parser.out.size >= 2
           && parser.out.data[0] == u'x' && parser.out.data[1] == u' ';
}

QStringView trimmedLine(QStringView markdown)
{
    while (!markdown.isEmpty() && isSpaceOrTab(markdown.front()))
        markdown = markdown.sliced(1);
    while (!markdown.isEmpty() && isSpaceOrTab(markdown.back()))
        markdown.chop(1);
    return markdown;
}

} // namespace

InlineMarkdown InlineMarkdown::parse(QStringView markdown)
{
    markdown = trimmedLine(markdown);
    Parser parser(0);
    if (!read(markdown, parser)) {
        InlineMarkdown plain;
        plain.text = markdown.toString();
        return plain;
    }
    InlineMarkdown result = std::move(parser.result);
    result.text = std::move(parser.out.text);
    result.text.truncate(parser.out.size);
    result.text.remove(0, 2);
    for (Run &run : result.runs)
        run.start -= 2;
    return result;
}

void InlineMarkdown::parse(QStringView markdown, qsizetype characters,
                           const std::function<bool(InlineMarkdown &&part)> &part)
{
    markdown = trimmedLine(markdown);
    Parser parser(0);
    parser.sink = part;
    parser.partCharacters = std::max<qsizetype>(1, characters);
    if (!read(markdown, parser)) {
        // md4c gives up only when it runs out of memory (or the reading was stopped): the text as
        // it is, unless parts of the reading were handed over already.
        if (!parser.stopped && parser.handedOver == 2 && parser.linksBefore == 0) {
            InlineMarkdown plain;
            plain.text = markdown.toString();
            part(std::move(plain));
        }
        return;
    }
    if (parser.out.size > parser.handedOver || !parser.result.runs.empty())
        parser.handOver(parser.out.size);
}
