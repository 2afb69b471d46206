#include "tasks/MarkdownInline.h"

#include "tasks/InlineSource.h"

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

// How many UTF-16 units the UTF-8 text of `size` bytes at `text` is.
qsizetype utf16Length(const char *text, qsizetype size)
{
    qsizetype units = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const uchar c = uchar(text[i]);
        units += (c & 0xc0) != 0x80;
        units += c >= 0xf0;
    }
    return units;
}

struct Parser
{
    explicit Parser(InlineSource &source)
        : source(source)
        , out(source.bytes().size())
    {
    }

    InlineSource &source;
    Output out;
    InlineMarkdown result;
    // The piece md4c reads: where it starts in the source, after the leading word that is read
    // before it and not shown, and whether that word was read.
    qsizetype pieceFrom = InlineSource::start;
    qsizetype pieceTo = 0;
    bool leadingWordRead = false;
    // The bare link the text has reached, the link it shows as once it started, how far it was
    // shown, and whether md4c showed less than all of it (a tentative one is then no link).
    size_t nextBare = 0;
    qint32 bareShownAs = -1;
    qsizetype bareShownTo = -1;
    bool bareBroken = false;
    // Handing over parts: where the text not yet handed over starts, and how many links went before.
    std::function<bool(InlineMarkdown &&)> sink;
    bool stopped = false;
    bool handedAny = false;
    qsizetype partCharacters = 0;
    qsizetype handedOver = 0;
    qsizetype linksBefore = 0;

    // Hands over the text up to `end`, and the runs and links so far, which lie before it.
    void handOver(qsizetype end)
    {
        InlineMarkdown part;
        part.text = QString(reinterpret_cast<const QChar *>(out.data + handedOver), end - handedOver);
        part.runs = std::move(result.runs);
        part.links = std::move(result.links);
        part.callbacks = std::exchange(result.callbacks, 0);
        part.bareLinkWork = std::exchange(result.bareLinkWork, 0);
        part.structureWork = std::exchange(result.structureWork, 0);
        part.sourceRead = std::exchange(result.sourceRead, 0);
        result.runs.clear();
        result.links.clear();
        linksBefore += part.links.size();
        handedOver = end;
        handedAny = true;
        stopped = !sink(std::move(part));
    }
    int emphasis = 0;
    int strong = 0;
    int code = 0;
    int strikeOut = 0;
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
        if (parser.stopped)
            return 1;
        ++parser.result.callbacks;
        qsizetype at = -1;
        const qsizetype offset = text - parser.source.bytes().constData();
        if (type == MD_TEXT_NORMAL && offset >= parser.pieceFrom - 2 && offset + qsizetype(size) <= parser.pieceTo) {
            // Plain text lies in the source; the leading word is not shown.
            at = offset;
            if (at < parser.pieceFrom) {
                parser.leadingWordRead = parser.leadingWordRead || at == parser.pieceFrom - 2;
                const qsizetype skipped = std::min<qsizetype>(size, parser.pieceFrom - at);
                text += skipped;
                size -= MD_SIZE(skipped);
                at += skipped;
                if (size == 0)
                    return 0;
            }
        }
        Output &out = parser.out;
        const qsizetype from = out.size;
        switch (type) {
        case MD_TEXT_NULLCHAR: out.put(u"\ufffd"); break;
        case MD_TEXT_BR: out.put(u"\u2028"); break;
        case MD_TEXT_SOFTBR: out.put(u" "); break;
        case MD_TEXT_ENTITY: out.put(entityText(text, size)); break;
        default: out.putUtf8(text, size); break;
        }
        if (at >= 0 && parser.code == 0 && parser.links.empty())
            parser.linkBare(from, at, text, size);
        else
            parser.styled(from, out.size);
        // Never inside a bare link: its runs stay one.
        if (parser.sink && !parser.stopped && out.size - parser.handedOver >= parser.partCharacters && parser.bareShownAs < 0)
            parser.handOver(out.size);
        return parser.stopped ? 1 : 0;
    }

    // Styles the plain text from `from` on, shown from source bytes `text` at `at`, with the bare
    // links in it.
    void linkBare(qsizetype from, qsizetype at, const char *text, qsizetype size)
    {
        const auto &bareLinks = source.bareLinks();
        const qsizetype first = at;
        const qsizetype end = at + size;
        qsizetype done = from;
        // Plain text up to `to`, a long run handed over in parts as it goes, never inside a link.
        const auto plainTo = [&](qsizetype to) {
            while (sink && !stopped && bareShownAs < 0 && to - handedOver >= partCharacters) {
                const qsizetype cut = std::max(done, handedOver + partCharacters);
                styled(done, cut);
                done = cut;
                handOver(cut);
            }
            styled(done, to);
            done = to;
        };
        const auto next = [&] {
            ++nextBare;
            bareShownAs = -1;
            bareBroken = false;
        };
        while (nextBare < bareLinks.size() && bareLinks[nextBare].to <= at)
            next();
        while (at < end && nextBare < bareLinks.size() && bareLinks[nextBare].from < end) {
            const InlineSource::BareLink &link = bareLinks[nextBare];
            if (link.from > at) {
                plainTo(done + utf16Length(text + (at - first), link.from - at));
                at = link.from;
            }
            const qsizetype stop = std::min<qsizetype>(link.to, end);
            const qsizetype to = done + utf16Length(text + (at - first), stop - at);
            if (link.tentative && !bareBroken && at != (bareShownAs < 0 ? link.from : bareShownTo)) {
                unlinkBare();
                bareBroken = true;
            }
            if (bareBroken) {
                plainTo(to);
            } else {
                if (bareShownAs < 0) {
                    result.links.append(source.target(link));
                    bareShownAs = qint32(linksBefore + result.links.size() - 1);
                }
                links.push_back(bareShownAs);
                styled(done, to);
                links.pop_back();
                done = to;
                bareShownTo = stop;
            }
            at = stop;
            if (stop == link.to)
                next();
        }
        plainTo(out.size);
    }

    // Takes back the link of a bare link that showed in part: its runs are the last ones, and its
    // target the last link.
    void unlinkBare()
    {
        if (bareShownAs < 0)
            return;
        std::vector<InlineMarkdown::Run> &runs = result.runs;
        auto linked = runs.end();
        while (linked != runs.begin() && std::prev(linked)->link == bareShownAs)
            --linked;
        const std::vector<InlineMarkdown::Run> shown(linked, runs.end());
        runs.erase(linked, runs.end());
        for (InlineMarkdown::Run run : shown) {
            run.style &= quint8(~InlineMarkdown::link);
            run.link = -1;
            if (run.style == 0)
                continue;
            if (!runs.empty() && runs.back().start + runs.back().length == run.start && runs.back().style == run.style
                && runs.back().link == -1)
                runs.back().length += run.length;
            else
                runs.push_back(run);
        }
        if (linksBefore + result.links.size() - 1 == bareShownAs)
            result.links.removeLast();
        bareShownAs = -1;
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

// Reads `source` into `parser`, in pieces of at least `pieceBytes` when it is more than 0, each
// handed over as read; false when md4c gave up or the reading was stopped.
bool read(InlineSource &source, Parser &parser, qsizetype pieceBytes)
{
    QByteArray &bytes = source.bytes();
    MD_PARSER callbacks{};
    // Bare links are found on the source before md4c reads it.
    callbacks.flags = MD_FLAG_STRIKETHROUGH | MD_FLAG_NOHTMLBLOCKS | MD_FLAG_NOHTMLSPANS;
    callbacks.enter_block = &Parser::block;
    callbacks.leave_block = &Parser::block;
    callbacks.enter_span = &Parser::enterSpan;
    callbacks.leave_span = &Parser::leaveSpan;
    callbacks.text = &Parser::text;
    for (qsizetype from = InlineSource::start; from < bytes.size();) {
        const qsizetype to = pieceBytes > 0 ? source.cut(from, from + pieceBytes) : bytes.size();
        // The two bytes before the piece, read already, are its leading word while it is read.
        const char before[2] = {bytes[from - 2], bytes[from - 1]};
        bytes[from - 2] = 'x';
        bytes[from - 1] = ' ';
        parser.pieceFrom = from;
        parser.pieceTo = to;
        parser.leadingWordRead = false;
        parser.result.sourceRead += to - from;
        const int failed = md_parse(bytes.constData() + from - 2, MD_SIZE(to - from + 2), &callbacks, &parser);
        bytes[from - 2] = before[0];
        bytes[from - 1] = before[1];
        // md4c does not always pass on that a callback stopped it.
        if (failed != 0 || parser.stopped || !parser.leadingWordRead)
            return false;
        from = to;
        // Between pieces the receiver may stop the reading.
        if (parser.sink && from < bytes.size() && (parser.out.size > parser.handedOver || !parser.result.runs.empty())) {
            parser.handOver(parser.out.size);
            if (parser.stopped)
                return false;
        }
    }
    return true;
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
    InlineSource source(markdown);
    Parser parser(source);
    if (!read(source, parser, 0)) {
        InlineMarkdown plain;
        plain.text = markdown.toString();
        return plain;
    }
    InlineMarkdown result = std::move(parser.result);
    result.text = std::move(parser.out.text);
    result.text.truncate(parser.out.size);
    result.bareLinkWork = source.bareLinkWork();
    result.structureWork = source.structureWork();
    return result;
}

void InlineMarkdown::parse(QStringView markdown, qsizetype characters,
                           const std::function<bool(InlineMarkdown &&part)> &part)
{
    markdown = trimmedLine(markdown);
    InlineSource source(markdown);
    Parser parser(source);
    parser.sink = part;
    parser.partCharacters = std::max<qsizetype>(1, characters);
    parser.result.bareLinkWork = source.bareLinkWork();
    parser.result.structureWork = source.structureWork();
    if (!read(source, parser, parser.partCharacters)) {
        // md4c gives up only when it runs out of memory (or the reading was stopped): the text as
        // it is, unless parts of the reading were handed over already.
        if (!parser.stopped && !parser.handedAny) {
            InlineMarkdown plain;
            plain.text = markdown.toString();
            part(std::move(plain));
        }
        return;
    }
    if (parser.out.size > parser.handedOver || !parser.result.runs.empty())
        parser.handOver(parser.out.size);
}
