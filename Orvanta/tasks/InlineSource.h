#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <vector>

// A line of inline Markdown as md4c is given it: UTF-8 after a leading word, which makes the line a
// paragraph whatever it starts with, its line breaks as spaces. Its bare links (`www.` names, http,
// https and ftp addresses, e-mail addresses, outside code, links and autolinks, by md4c's rules for
// its permissive autolinks) are found on the source first, in one pass that reads code spans and
// links as md4c does; the `_`, `*` and `~` in them are escaped, so that md4c shows them as written
// rather than as emphasis or strike-out. Those in a link's text are escaped too, but are no
// links: a link holds no link. (md4c's own search for them reads emphasis first, and takes
// time that grows with the square of the text.)
//
// md4c reads a paragraph whole before it reports any of it, so a long line is given to it in pieces:
// cut() finds places no inline span can cross, where the pieces read one after the other show what
// the whole line does. Everything here takes time in proportion to the line.
class InlineSource
{
public:
    enum class LinkKind : quint8 { www, address, email };
    // Positions are bytes of a line of at most a text preview's limit: 32 bits hold them.
    struct BareLink
    {
        qint32 from = 0; // bytes of bytes(), escapes included
        qint32 to = 0;
        LinkKind kind = LinkKind::www;
        // An e-mail address with a `_` next to a sign in its name, which md4c may read as emphasis
        // before it reads the address; it then shows no link. Nothing in it is escaped: it is a
        // link only if md4c shows all of it as text.
        bool tentative = false;
        // In a link's text or an image's whole description: escaped, but no link.
        bool textOnly = false;
    };

    explicit InlineSource(QStringView markdown);

    // Where the line starts, after the leading word and its space.
    static constexpr qsizetype start = 2;
    // What md4c reads. The reader may change bytes it has read (the two before a piece it reads
    // next become the leading word again) and put them back.
    QByteArray &bytes() { return m_bytes; }
    const std::vector<BareLink> &bareLinks() const { return m_links; }
    // Where a bare link leads: its text as written, after "http://" for a name and "mailto:" for an
    // e-mail address.
    QString target(const BareLink &link) const;

    // The first place at or after `least` where the piece that starts at `from` may end; the size
    // of bytes() when there is none.
    qsizetype cut(qsizetype from, qsizetype least) const;

    // Characters looked at to find code spans and links, and then bare links.
    qsizetype structureWork() const { return m_structureWork; }
    qsizetype bareLinkWork() const { return m_bareLinkWork; }

private:
    struct Span
    {
        qint32 from;
        qint32 to;
    };

    QByteArray m_bytes;
    std::vector<BareLink> m_links;
    // Code spans, autolinks, links and images, in order and apart.
    std::vector<Span> m_spans;
    // The last `*`, `_` and `~` that are not escaped.
    qsizetype m_lastStar = -1;
    qsizetype m_lastUnderscore = -1;
    qsizetype m_lastTilde = -1;
    qsizetype m_structureWork = 0;
    qsizetype m_bareLinkWork = 0;
};
