#include "tasks/InlineSource.h"

#include <QByteArrayView>
#include <QStringEncoder>

#include <algorithm>

namespace {

bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isAlnum(char c)
{
    return isAlpha(c) || isDigit(c);
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Spaces, as md4c reads them between the parts of a link (line breaks are spaces here).
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

bool isWhitespace(char c)
{
    return isBlank(c) || c == '\r' || c == '\n';
}

bool isControl(char c)
{
    return uchar(c) <= 31 || c == 127;
}

bool isPunctuation(char c)
{
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

bool isEmphasis(char c)
{
    return c == '*' || c == '_' || c == '~';
}

bool isEscape(QByteArrayView text, qsizetype at)
{
    return text[at] == '\\' && at + 1 < text.size() && isPunctuation(text[at + 1]);
}

// The end of the character reference at `at` as md4c reads one, or -1: a name of 2 to 48 letters
// and digits, a letter first, or 1 to 7 decimal or 1 to 6 hexadecimal digits, then `;`.
qsizetype entityEnd(QByteArrayView text, qsizetype at)
{
    const qsizetype size = text.size();
    qsizetype off = at + 1;
    qsizetype least = 2;
    qsizetype most = 48;
    bool (*digit)(char) = isAlnum;
    if (off < size && text[off] == '#') {
        ++off;
        least = 1;
        most = 7;
        digit = isDigit;
        if (off < size && (text[off] == 'x' || text[off] == 'X')) {
            ++off;
            most = 6;
            digit = isHexDigit;
        }
    } else if (off >= size || !isAlpha(text[off])) {
        return -1;
    }
    const qsizetype from = off;
    while (off < size && off - from <= most && digit(text[off]))
        ++off;
    if (off - from < least || off - from > most || off >= size || text[off] != ';')
        return -1;
    return off + 1;
}

struct Interval
{
    qint32 from = 0;
    qint32 to = 0;
    bool operator==(const Interval &) const = default;
};

bool startsBefore(const Interval &a, const Interval &b)
{
    return a.from < b.from;
}

// Code spans, autolinks, links and images of a line, read as md4c reads them: code spans and
// autolinks first, from left to right, with the brackets outside them paired as they nest; then
// each pair, in the order of their closing brackets, a link or an image when an inline destination
// follows it that no code span or autolink crosses (a link holds no link; the line has no link
// definitions). Memory follows what is found, not the brackets and backticks looked at.
class Structure
{
public:
    Structure(QByteArrayView text, qsizetype from)
        : m_text(text)
    {
        groupBacktickRuns(from);
        collect(from);
        for (std::vector<Interval> *list : {&brackets, &links, &linkTexts, &descriptions}) {
            if (!std::is_sorted(list->begin(), list->end(), startsBefore))
                std::sort(list->begin(), list->end(), startsBefore);
        }
        if (m_lastRefusedCodeMark >= 0)
            uncut.push_back({m_firstUnclosedCodeMark, m_lastRefusedCodeMark + 1});
    }

    // Where no bare link is looked for, in two lists in order (these may overlap): code spans and
    // autolinks; the brackets and destinations of links and images.
    std::vector<Interval> codeSpans;
    std::vector<Interval> brackets;
    // Links and images whole, in order.
    std::vector<Interval> links;
    // Links' texts and images' descriptions, in order.
    std::vector<Interval> linkTexts;
    std::vector<Interval> descriptions;
    // Where a paragraph read in pieces could show a code span the whole one does not (see collect()).
    std::vector<Interval> uncut;
    // Dots and `@`: a bare link holds one at least.
    qsizetype linkMarks = 0;
    qsizetype work = 0;

private:
    // A pair of brackets with a destination after it, waiting for the code spans and autolinks
    // up to its end to be known.
    struct Pair
    {
        qint32 opener;
        qint32 closer;
        qint32 end;
        bool image;
    };
    // Consecutive opening brackets waiting for their closing ones: `count` of them from `at`.
    struct Openers
    {
        qint32 at;
        qint32 count;
        bool image;
    };
    // md4c makes no code span of more than 32 backticks.
    static constexpr qint32 longestCodeMark = 32;

    // Where the runs of up to longestCodeMark backticks start, grouped by their length; on the way,
    // the last `)` and how many dots and `@` there are.
    void groupBacktickRuns(qsizetype from)
    {
        const qsizetype size = m_text.size();
        std::vector<qint32> count(longestCodeMark + 1, 0);
        const auto forEachRun = [&](auto each) {
            for (qsizetype i = from; i < size;) {
                ++work;
                if (m_text[i] != '`') {
                    ++i;
                    continue;
                }
                const qsizetype start = i;
                while (i < size && m_text[i] == '`')
                    ++i;
                work += i - start;
                if (i - start <= longestCodeMark)
                    each(qint32(start), qint32(i - start));
            }
        };
        for (qsizetype i = from; i < size; ++i) {
            if (m_text[i] == ')')
                m_lastParenthesis = i;
            else if (m_text[i] == '.' || m_text[i] == '@')
                ++linkMarks;
        }
        forEachRun([&](qint32, qint32 length) { ++count[length]; });
        m_runFrom.assign(longestCodeMark + 2, 0);
        for (qint32 length = 1; length <= longestCodeMark; ++length)
            m_runFrom[length + 1] = m_runFrom[length] + count[length];
        m_runNext.assign(m_runFrom.begin(), m_runFrom.end() - 1);
        m_runStarts.resize(m_runFrom[longestCodeMark + 1]);
        forEachRun([&](qint32 start, qint32 length) { m_runStarts[m_runNext[length]++] = start; });
        m_runNext.assign(m_runFrom.begin(), m_runFrom.end() - 1);
    }

    // Where the first run of `length` backticks at or after `from` starts, or -1.
    qint32 codeSpanCloser(qsizetype from, qsizetype length)
    {
        if (length > longestCodeMark)
            return -1;
        qint32 &next = m_runNext[length];
        while (next < m_runFrom[length + 1] && m_runStarts[next] < from) {
            ++work;
            ++next;
        }
        return next < m_runFrom[length + 1] ? m_runStarts[next] : -1;
    }

    void collect(qsizetype from)
    {
        const qsizetype size = m_text.size();
        // Room for as many code spans as the runs of backticks allow, made once.
        codeSpans.reserve(m_runStarts.size() / 2);
        m_closers.reserve(m_runStarts.size() / 2);
        for (qsizetype i = from; i < size;) {
            ++work;
            if (m_resolved < m_waiting.size())
                resolveWaiting(i);
            const char c = m_text[i];
            if (isEscape(m_text, i)) {
                i += 2;
            } else if (c == '`') {
                qsizetype end = i;
                while (end < size && m_text[end] == '`')
                    ++end;
                work += end - i;
                const qsizetype length = end - i;
                const qint32 closer = codeSpanCloser(end, length);
                // Once a run found no closing one up to the paragraph's end, md4c opens no code
                // span of exactly its longest mark: it remembers where the later runs of every
                // shorter length are, but not of that one. A piece without that first run would
                // open one, so no piece starts from after it up to the last such mark that a
                // closing one follows.
                if (length == longestCodeMark && m_firstUnclosedCodeMark >= 0) {
                    if (closer >= 0)
                        m_lastRefusedCodeMark = qint32(i);
                    i = end;
                } else if (closer >= 0) {
                    m_closers.push_back(closer);
                    codeSpans.push_back({qint32(i), qint32(closer + length)});
                    i = closer + length;
                } else {
                    if (length <= longestCodeMark && m_firstUnclosedCodeMark < 0)
                        m_firstUnclosedCodeMark = qint32(i);
                    i = end;
                }
            } else if (const qsizetype end = c == '<' ? autolinkEnd(i) : -1; end > 0) {
                m_closers.push_back(qint32(end - 1));
                codeSpans.push_back({qint32(i), qint32(end)});
                i = end;
            } else if (c == '!' && i + 1 < size && m_text[i + 1] == '[') {
                m_openers.push_back({qint32(i), 1, true});
                i += 2;
            } else if (c == '[') {
                if (!m_openers.empty() && !m_openers.back().image && m_openers.back().at + m_openers.back().count == i)
                    ++m_openers.back().count;
                else
                    m_openers.push_back({qint32(i), 1, false});
                ++i;
            } else {
                if (c == ']' && !m_openers.empty())
                    close(i);
                ++i;
            }
        }
        resolveWaiting(size + 1);
    }

    // Pairs the closing bracket at `at` with the last opening one; a pair with a destination
    // after it waits to be resolved.
    void close(qsizetype at)
    {
        Openers &last = m_openers.back();
        const qint32 opener = last.at + last.count - 1;
        const bool image = last.image;
        if (--last.count == 0)
            m_openers.pop_back();
        if (at + 1 >= m_text.size() || m_text[at + 1] != '(')
            return;
        if (const qsizetype end = inlineLinkEnd(at + 1); end > 0)
            m_waiting.push_back({opener, qint32(at), qint32(end), image});
    }

    // Resolves, in order, the pairs waiting whose destinations end at or before `at`.
    void resolveWaiting(qsizetype at)
    {
        for (; m_resolved < m_waiting.size() && m_waiting[m_resolved].end <= at; ++m_resolved) {
            ++work;
            const Pair &pair = m_waiting[m_resolved];
            const qint32 afterCloser = pair.closer + 1;
            if ((pair.opener < m_lastLink.from && afterCloser < m_lastLink.to)
                || (pair.opener < m_lastImage.from && afterCloser < m_lastImage.to)
                || (pair.opener < m_lastLink.to && !pair.image) || crossesCodeSpan(afterCloser, pair.end))
                continue;
            const qint32 textFrom = pair.opener + (pair.image ? 2 : 1);
            brackets.push_back({pair.opener, textFrom});
            brackets.push_back({pair.closer, pair.end});
            (pair.image ? descriptions : linkTexts).push_back({textFrom, pair.closer});
            links.push_back({pair.opener, pair.end});
            (pair.image ? m_lastImage : m_lastLink) = {pair.opener, pair.end};
        }
        if (m_resolved == m_waiting.size()) {
            m_waiting.clear();
            m_resolved = 0;
        }
    }

    // The end of the autolink at `at` (`<scheme:address>` or `<e-mail address>`), or -1.
    qsizetype autolinkEnd(qsizetype at)
    {
        const qsizetype size = m_text.size();
        // A scheme: any ASCII character (as md4c reads it), then 1 to 31 letters, digits and
        // `+.-`, then `:`.
        qsizetype off = at + 1;
        if (off < size && uchar(m_text[off]) <= 127) {
            for (++off; off < size && off - at <= 32; ++off) {
                ++work;
                const char c = m_text[off];
                if (c == ':' && off - at >= 3) {
                    for (++off; off < size && m_text[off] != '>'; ++off) {
                        ++work;
                        if (isWhitespace(m_text[off]) || isControl(m_text[off]) || m_text[off] == '<')
                            return -1;
                    }
                    return off < size ? off + 1 : -1;
                }
                if (!isAlnum(c) && c != '+' && c != '-' && c != '.')
                    break;
            }
        }
        // An e-mail address: a name, `@`, and labels of up to 63 letters, digits and inner `-`.
        static constexpr QByteArrayView nameSigns = ".!#$%&'*+/=?^_`{|}~-";
        for (off = at + 1; off < size && (isAlnum(m_text[off]) || nameSigns.contains(m_text[off])); ++off)
            ++work;
        if (off == at + 1 || off >= size || m_text[off] != '@')
            return -1;
        qsizetype label = 0;
        for (++off; off < size; ++off) {
            ++work;
            const char c = m_text[off];
            if (isAlnum(c))
                ++label;
            else if (c == '-' && label > 0)
                ++label;
            else if (c == '.' && label > 0 && m_text[off - 1] != '-')
                label = 0;
            else
                break;
            if (label > 63)
                return -1;
        }
        if (label == 0 || off >= size || m_text[off] != '>' || m_text[off - 1] == '-')
            return -1;
        return off + 1;
    }

    // The end of the destination and title in parentheses at `at`, or -1.
    qsizetype inlineLinkEnd(qsizetype at)
    {
        const qsizetype size = m_text.size();
        if (m_lastParenthesis < at)
            return -1;
        qsizetype off = skipBlanks(at + 1);
        if (off < size && m_text[off] == ')')
            return off + 1;
        off = destinationEnd(off);
        if (off < 0)
            return -1;
        if (const qsizetype title = titleEnd(off); title > 0)
            off = title;
        off = skipBlanks(off);
        return off < size && m_text[off] == ')' ? off + 1 : -1;
    }

    qsizetype skipBlanks(qsizetype off)
    {
        for (; off < m_text.size() && isBlank(m_text[off]); ++off)
            ++work;
        return off;
    }

    qsizetype destinationEnd(qsizetype off)
    {
        const qsizetype size = m_text.size();
        const qsizetype from = off;
        if (off < size && m_text[off] == '<') {
            for (++off; off < size; ++off) {
                ++work;
                if (isEscape(m_text, off))
                    ++off;
                else if (m_text[off] == '<')
                    return -1;
                else if (m_text[off] == '>')
                    return off + 1;
            }
            return -1;
        }
        // Balanced parentheses, at most 32 deep.
        int depth = 0;
        for (; off < size; ++off) {
            ++work;
            const char c = m_text[off];
            if (isEscape(m_text, off)) {
                ++off;
                continue;
            }
            if (isBlank(c) || isControl(c))
                break;
            if (c == '(' && ++depth > 32)
                return -1;
            if (c == ')') {
                if (depth == 0)
                    break;
                --depth;
            }
        }
        return depth != 0 || off == from ? -1 : off;
    }

    // The end of a title after blanks at `off`, or -1.
    qsizetype titleEnd(qsizetype off)
    {
        const qsizetype size = m_text.size();
        const qsizetype from = off;
        off = skipBlanks(off);
        if (off >= size || off == from)
            return -1;
        const char opening = m_text[off];
        const char closing = opening == '(' ? ')' : opening;
        if (opening != '"' && opening != '\'' && opening != '(')
            return -1;
        for (++off; off < size; ++off) {
            ++work;
            if (isEscape(m_text, off))
                ++off;
            else if (m_text[off] == closing)
                return off + 1;
            else if (closing == ')' && m_text[off] == '(')
                return -1;
        }
        return -1;
    }

    // Whether a code span or an autolink that starts within [from, to) closes at or past `to`.
    bool crossesCodeSpan(qint32 from, qint32 to)
    {
        auto each = std::lower_bound(codeSpans.begin(), codeSpans.end(), Interval{from, from}, startsBefore);
        for (; each != codeSpans.end() && each->from < to; ++each) {
            ++work;
            if (m_closers[size_t(each - codeSpans.begin())] >= to)
                return true;
        }
        return false;
    }

    QByteArrayView m_text;
    // Backtick runs: where those of length n start are m_runStarts[m_runFrom[n] .. m_runFrom[n + 1]),
    // the first not yet passed m_runNext[n].
    std::vector<qint32> m_runStarts;
    std::vector<qint32> m_runFrom;
    std::vector<qint32> m_runNext;
    // A destination ends at a `)`: none after the last one.
    qsizetype m_lastParenthesis = -1;
    // Where each code span's or autolink's closing mark starts.
    std::vector<qint32> m_closers;
    std::vector<Openers> m_openers;
    std::vector<Pair> m_waiting;
    size_t m_resolved = 0;
    Interval m_lastLink;
    Interval m_lastImage;
    // The first run of backticks that found no closing one, and the last run of longestCodeMark
    // after it that md4c does not open though one follows.
    qint32 m_firstUnclosedCodeMark = -1;
    qint32 m_lastRefusedCodeMark = -1;
};

// Bare links in the runs of text between what Structure excludes, by md4c's rules for its
// permissive autolinks, found in one pass: `www.` names and http, https and ftp addresses after a
// space or one of `*_~([`, whose domain has a dot and no `_` in its last two labels, running to a
// space, `<`, an escape, a character reference or the end of the run, less trailing punctuation and
// unmatched `)`; e-mail addresses of ASCII letters, digits and `.-_+`, `@`, and a domain with a dot.
// md4c reads a domain on past anything; emphasis marks are part of a run. One in a link's text, or
// that is an image's whole description, is no link but is escaped all the same.
class BareLinkFinder
{
public:
    using Kind = InlineSource::LinkKind;
    using Found = InlineSource::BareLink;

    BareLinkFinder(QByteArrayView text, const Structure &structure)
        : m_text(text)
        , m_structure(structure)
    {
    }

    std::vector<Found> find(qsizetype from)
    {
        m_found.reserve(size_t(m_structure.linkMarks));
        const std::vector<Interval> &codeSpans = m_structure.codeSpans;
        const std::vector<Interval> &brackets = m_structure.brackets;
        auto codeSpan = codeSpans.begin();
        auto bracket = brackets.begin();
        for (;;) {
            const bool codeFirst
                = codeSpan != codeSpans.end() && (bracket == brackets.end() || codeSpan->from < bracket->from);
            if (!codeFirst && bracket == brackets.end())
                break;
            const Interval excluded = codeFirst ? *codeSpan++ : *bracket++;
            if (excluded.from > from)
                findInRun(from, excluded.from);
            from = std::max<qsizetype>(from, excluded.to);
        }
        findInRun(from, m_text.size());
        return std::move(m_found);
    }

    qsizetype work = 0;

private:
    void findInRun(qsizetype from, qsizetype to)
    {
        // Where the last link and the last escape end: an e-mail address's name starts after both.
        qsizetype lastEnd = from;
        qsizetype lastEscapeEnd = from;
        for (qsizetype i = from; i < to; ++i) {
            ++work;
            if (isEscape(m_text, i)) {
                lastEscapeEnd = ++i + 1;
                continue;
            }
            const char c = m_text[i];
            Found link{-1, -1, Kind::www};
            if (c == '.') {
                if (i - 3 >= lastEnd && m_text.sliced(i - 3, 3) == "www" && mayStartAfter(i - 4)) {
                    link = {qint32(i - 3), -1, Kind::www};
                    link.to = qint32(pathEnd(link.from, domainEnd(i + 1), to));
                }
            } else if (c == ':') {
                for (const QByteArrayView scheme : {QByteArrayView("http"), QByteArrayView("https"), QByteArrayView("ftp")}) {
                    const qsizetype start = i - scheme.size();
                    if (start >= lastEnd && m_text.sliced(start, scheme.size()) == scheme && i + 2 < to
                        && m_text[i + 1] == '/' && m_text[i + 2] == '/' && mayStartAfter(start - 1)) {
                        link = {qint32(start), -1, Kind::address};
                        link.to = qint32(pathEnd(link.from, domainEnd(i + 3), to));
                        break;
                    }
                }
            } else if (c == '@') {
                if (isAlnum(at(i - 1)) && isAlnum(at(i + 1))) {
                    link = {qint32(i), qint32(emailEnd(i, to)), Kind::email};
                    while (link.to > 0 && link.from > std::max(lastEnd, lastEscapeEnd) && isNameCharacter(m_text[link.from - 1])) {
                        ++work;
                        --link.from;
                    }
                    // An address whose name runs on into the link before it, an escaped character
                    // or past the run's start, is no link, but its domain is taken all the same.
                    if (link.to > 0 && isNameCharacter(at(link.from - 1))) {
                        lastEnd = link.to;
                        i = link.to - 1;
                        continue;
                    }
                }
            }
            if (link.from >= 0 && link.to > link.from) {
                if (link.kind == Kind::email)
                    link.tentative = mayMarkEmphasis(link.from, i);
                link.textOnly = isInLinkText(link) || isWholeDescription(link);
                // One neither escaped nor a link changes nothing.
                if (!(link.textOnly && link.tentative))
                    m_found.push_back(link);
                lastEnd = link.to;
                i = link.to - 1;
            }
        }
    }

    // Links hold no link of their own.
    bool isInLinkText(const Found &link)
    {
        const std::vector<Interval> &texts = m_structure.linkTexts;
        const auto after = std::upper_bound(texts.begin(), texts.end(), Interval{link.from, link.from}, startsBefore);
        return after != texts.begin() && std::prev(after)->to >= link.to;
    }

    bool isWholeDescription(const Found &link)
    {
        const std::vector<Interval> &descriptions = m_structure.descriptions;
        const Interval whole{link.from, link.to};
        const auto found = std::lower_bound(descriptions.begin(), descriptions.end(), whole, startsBefore);
        return found != descriptions.end() && *found == whole;
    }

    // Whether a `_` in the name [from, to) stands next to something other than a letter or digit.
    bool mayMarkEmphasis(qsizetype from, qsizetype to)
    {
        for (qsizetype i = from; i < to; ++i) {
            ++work;
            if (m_text[i] == '_' && (!isAlnum(at(i - 1)) || !isAlnum(at(i + 1))))
                return true;
        }
        return false;
    }

    char at(qsizetype i) const { return i >= 0 && i < m_text.size() ? m_text[i] : 0; }
    static bool isDomainCharacter(char c) { return isAlnum(c) || c == '-' || c == '.' || c == '_'; }
    static bool isNameCharacter(char c) { return isDomainCharacter(c) || c == '+'; }
    bool mayStartAfter(qsizetype i) const
    {
        const char c = at(i);
        return isWhitespace(c) || c == '*' || c == '_' || c == '~' || c == '(' || c == '[';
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
            for (char c; isDomainCharacter(c = at(s.to)); ++s.to) {
                ++work;
                if (c == '.') {
                    s.dotBefore = s.lastDot;
                    s.lastDot = s.to;
                    s.underscoreBeforeLastDot = lastUnderscore;
                } else if (c == '_') {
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

    // The end of a name or an address from `from` whose domain ends at `domain`, within a run
    // that ends at `to`.
    qsizetype pathEnd(qsizetype from, qsizetype domain, qsizetype to)
    {
        if (domain < 0)
            return -1;
        qsizetype end = std::min(domain, to);
        int open = 0;
        int unmatched = 0;
        for (; end < to; ++end) {
            ++work;
            const char c = m_text[end];
            if (c == '<' || c == 0 || isWhitespace(c) || isEscape(m_text, end) || (c == '&' && entityEnd(m_text, end) > 0))
                break;
            if (c == '(')
                ++open;
            else if (c == ')' && open > 0)
                --open;
            else if (c == ')')
                ++unmatched;
        }
        for (; end > from; --end) {
            ++work;
            const char c = m_text[end - 1];
            if (c == ')' && unmatched > 0)
                --unmatched;
            else if (!QByteArrayView("?!.,:*_~").contains(c))
                break;
        }
        return end;
    }

    // The end of the e-mail address whose `@` is at `sign`, or -1.
    qsizetype emailEnd(qsizetype sign, qsizetype to)
    {
        qsizetype end = sign + 1;
        int dots = 0;
        for (char c; isDomainCharacter(c = at(end)); ++end) {
            ++work;
            dots += c == '.';
        }
        const char last = at(end - 1);
        if (last == '.') {
            --dots;
            --end;
        } else if (last == '-' || last == '_') {
            return -1;
        }
        return dots > 0 ? std::min(end, to) : -1;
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

    QByteArrayView m_text;
    const Structure &m_structure;
    std::vector<Found> m_found;
    Stretch m_stretch;
};

} // namespace

InlineSource::InlineSource(QStringView markdown)
{
    QByteArray source(start + 3 * markdown.size(), Qt::Uninitialized);
    source[0] = 'x';
    source[1] = ' ';
    QStringEncoder utf8(QStringEncoder::Utf8);
    source.truncate(utf8.appendToBuffer(source.data() + start, markdown) - source.constData());
    for (qsizetype i = start; i < source.size(); ++i) {
        if (source[i] == '\n' || source[i] == '\r')
            source[i] = ' ';
    }
    const Structure structure(source, start);
    m_structureWork = structure.work;
    BareLinkFinder finder(source, structure);
    m_links = finder.find(start);
    m_bareLinkWork = finder.work;

    // Everything md4c reads as one span, and where no piece may start, in order and apart.
    const std::vector<Interval> *const lists[] = {&structure.codeSpans, &structure.links, &structure.uncut};
    m_spans.reserve(lists[0]->size() + lists[1]->size() + lists[2]->size());
    size_t next[3] = {};
    for (;;) {
        int first = -1;
        for (int list = 0; list < 3; ++list) {
            if (next[list] < lists[list]->size()
                && (first < 0 || (*lists[list])[next[list]].from < (*lists[first])[next[first]].from))
                first = list;
        }
        if (first < 0)
            break;
        const Interval each = (*lists[first])[next[first]++];
        if (!m_spans.empty() && each.from < m_spans.back().to)
            m_spans.back().to = std::max(m_spans.back().to, each.to);
        else
            m_spans.push_back({each.from, each.to});
    }

    // The links' emphasis marks escaped; spans move past the escapes before them.
    qsizetype marks = 0;
    for (const BareLink &link : m_links) {
        for (qsizetype i = link.from; i < link.to && !link.tentative; ++i)
            marks += isEmphasis(source[i]);
    }
    if (marks == 0) {
        m_bytes = std::move(source);
    } else {
        m_bytes.reserve(source.size() + marks);
        qsizetype copied = 0;
        qsizetype added = 0;
        auto span = m_spans.begin();
        bool spanFromMoved = false;
        const auto moveSpansBefore = [&](qsizetype at) {
            for (; span != m_spans.end() && span->to <= at; ++span) {
                if (!spanFromMoved)
                    span->from += qint32(added);
                span->to += qint32(added);
                spanFromMoved = false;
            }
            if (span != m_spans.end() && span->from <= at && !spanFromMoved) {
                span->from += qint32(added);
                spanFromMoved = true;
            }
        };
        for (BareLink &link : m_links) {
            moveSpansBefore(link.from);
            m_bytes.append(source.sliced(copied, link.from - copied));
            link.from += qint32(added);
            for (qsizetype i = link.from - added; i < link.to; ++i) {
                if (isEmphasis(source[i]) && !link.tentative) {
                    m_bytes.append('\\');
                    ++added;
                }
                m_bytes.append(source[i]);
            }
            copied = link.to;
            link.to += qint32(added);
        }
        moveSpansBefore(source.size());
        m_bytes.append(source.sliced(copied));
    }
    std::erase_if(m_links, [](const BareLink &link) { return link.textOnly; });

    for (qsizetype i = start; i < m_bytes.size(); ++i) {
        if (isEscape(m_bytes, i))
            ++i;
        else if (m_bytes[i] == '*')
            m_lastStar = i;
        else if (m_bytes[i] == '_')
            m_lastUnderscore = i;
        else if (m_bytes[i] == '~')
            m_lastTilde = i;
    }
}

QString InlineSource::target(const BareLink &link) const
{
    QByteArray text;
    text.reserve(link.to - link.from);
    for (qsizetype i = link.from; i < link.to; ++i) {
        if (m_bytes[i] != '\\' || i + 1 >= link.to || !isEmphasis(m_bytes[i + 1]))
            text.append(m_bytes[i]);
    }
    const QString written = QString::fromUtf8(text);
    switch (link.kind) {
    case LinkKind::www: return QStringLiteral("http://") + written;
    case LinkKind::email: return QStringLiteral("mailto:") + written;
    case LinkKind::address: break;
    }
    return written;
}

qsizetype InlineSource::cut(qsizetype from, qsizetype least) const
{
    // The piece is read on its own after the leading word, and md4c drops the spaces at the end of
    // a paragraph: a cut between two characters that neither mark emphasis nor end in a space, and
    // within no span, run of backticks, escape, character reference or bare link. Emphasis is paired across the
    // paragraph: while the piece holds a mark of one kind, none may follow the cut.
    const QByteArrayView text = m_bytes;
    const qsizetype size = text.size();
    auto link = std::lower_bound(m_links.begin(), m_links.end(), from,
                                 [](const BareLink &each, qsizetype at) { return each.to <= at; });
    auto span = std::lower_bound(m_spans.begin(), m_spans.end(), from,
                                 [](const Span &each, qsizetype at) { return each.to <= at; });
    bool star = false;
    bool underscore = false;
    bool tilde = false;
    bool inEntity = false;
    for (qsizetype p = from; p < size;) {
        if (isEscape(text, p)) {
            inEntity = false;
            p += 2;
        } else {
            const char c = text[p];
            star = star || c == '*';
            underscore = underscore || c == '_';
            tilde = tilde || c == '~';
            inEntity = c == '&' || (inEntity && (isAlnum(c) || c == '#'));
            ++p;
        }
        if (p < least)
            continue;
        if (p >= size)
            return size;
        while (link != m_links.end() && link->to <= p)
            ++link;
        while (span != m_spans.end() && span->to <= p)
            ++span;
        const qsizetype paired = std::max({star ? m_lastStar : -1, underscore ? m_lastUnderscore : -1, tilde ? m_lastTilde : -1});
        if (paired >= p) {
            // No cut before that mark: on from it, taking every kind as held.
            p = paired;
            star = underscore = tilde = true;
            inEntity = false;
            continue;
        }
        const char before = text[p - 1];
        const char after = text[p];
        if ((uchar(after) & 0xc0) == 0x80 || isWhitespace(before) || isEmphasis(before) || isEmphasis(after)
            || (before == '!' && after == '[') || (before == '`' && after == '`')
            || (inEntity && (isAlnum(after) || after == '#' || after == ';')) || (link != m_links.end() && link->from < p)
            || (span != m_spans.end() && span->from < p))
            continue;
        return p;
    }
    return size;
}
