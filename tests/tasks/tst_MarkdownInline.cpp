// Inline Markdown's bare links: addresses, `www.` names and e-mail addresses found in the text as
// a table of shapes with the text and link runs they give, their targets under the viewer's rule
// for opening links, and the work of finding them measured on shapes at growing sizes, which must
// grow in step with the text.
#include "tasks/MarkdownDocumentView.h"
#include "tasks/MarkdownInline.h"

#include <QTest>
#include <QUrl>

#include <tuple>

using namespace Qt::StringLiterals;

namespace {

// The text with each styled run written `{flags|text->href}`: flags e (emphasis), s (strong), c
// (code), d (struck out); the href only for a link.
QString describe(const InlineMarkdown &markdown)
{
    QString out;
    qsizetype at = 0;
    for (const InlineMarkdown::Run &run : markdown.runs) {
        // Runs must be in ascending order and must not overlap: a run starting before `at` would
        // ask `sliced` for a negative length, which breaks its precondition.
        out += markdown.text.sliced(at, run.start - at);
        QString flags;
        // The letters are added in the fixed order e, s, c, d, so a run with several styles has
        // one spelling to compare with.
        if (run.style & InlineMarkdown::emphasis)
            flags += u'e';
        if (run.style & InlineMarkdown::strong)
            flags += u's';
        if (run.style & InlineMarkdown::code)
            flags += u'c';
        if (run.style & InlineMarkdown::strikeOut)
            flags += u'd';
        // The bar is written only after flags; a link with no style is {text->href}, and a styled
        // run with no link is {flags|text}.
        out += u'{' + (flags.isEmpty() ? QString() : flags + u'|') + markdown.text.sliced(run.start, run.length);
        // `link` is an index into `links`; a negative one marks a run that has no target.
        if (run.link >= 0)
            out += u"->"_s + markdown.links.at(run.link);
        out += u'}';
        at = run.start + run.length;
    }
    // Adds what follows the last run. With no runs `at` is still 0 and the text comes back whole,
    // which is why rows where nothing is found expect plain text without braces.
    return out + markdown.text.sliced(at);
}

} // namespace

// Each `_data` slot fills a table and the slot of the same name runs once per row, fetching the
// columns by name and type. The parser is driven in three ways: read whole, read in parts that are
// joined again, and stopped after the first part. The work tests compare the parser's own counters
// and not elapsed time, so a slow machine does not change their outcome.
class tst_MarkdownInline : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs the Markdown source with the exact string `describe` must give, so one
    // comparison covers the shown text, where each run starts and ends, its styles and its target.
    void bareLinks_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("shown");

        // Addresses and names.
        QTest::newRow("https address") << u"ver https://example.org/a?b=c hoy"_s
                                       << u"ver {https://example.org/a?b=c->https://example.org/a?b=c} hoy"_s;
        QTest::newRow("http address") << u"http://example.org"_s << u"{http://example.org->http://example.org}"_s;
        QTest::newRow("ftp address") << u"ftp://example.org/x"_s << u"{ftp://example.org/x->ftp://example.org/x}"_s;
        QTest::newRow("www name") << u"ver www.example.org hoy"_s << u"ver {www.example.org->http://www.example.org} hoy"_s;
        QTest::newRow("e-mail address") << u"escriba a soporte@example.org hoy"_s
                                        << u"escriba a {soporte@example.org->mailto:soporte@example.org} hoy"_s;
        QTest::newRow("e-mail with dots, dashes and plus") << u"a.b-c_d+e@f-g.h_i.es"_s
                                                           << u"{a.b-c_d+e@f-g.h_i.es->mailto:a.b-c_d+e@f-g.h_i.es}"_s;
        QTest::newRow("upper-case scheme") << u"HTTPS://EXAMPLE.ORG"_s << u"HTTPS://EXAMPLE.ORG"_s;
        QTest::newRow("upper-case www") << u"WWW.EXAMPLE.ORG"_s << u"WWW.EXAMPLE.ORG"_s;
        QTest::newRow("scheme inside a word") << u"xhttps://example.org"_s << u"xhttps://example.org"_s;
        QTest::newRow("www inside a word") << u"awww.example.org"_s << u"awww.example.org"_s;
        QTest::newRow("domain without a dot") << u"www.example http://localhost/x"_s << u"www.example http://localhost/x"_s;
        QTest::newRow("underscore in the last two labels") << u"www.a_b.org http://a.b_c www.x_y.a.org"_s
                                                           << u"www.a_b.org http://a.b_c {www.x_y.a.org->http://www.x_y.a.org}"_s;
        // The final dot counts when the labels are told apart: the last two are then "es" and an
        // empty one, which leaves a_b outside them. The dot itself is still kept out of the link.
        QTest::newRow("underscore before a final dot") << u"www.a_b.es. y"_s << u"{www.a_b.es->http://www.a_b.es}. y"_s;
        QTest::newRow("after an underscore") << u"a_www.b.es"_s << u"a_{www.b.es->http://www.b.es}"_s;
        QTest::newRow("names in one stretch") << u"www.a_www.b_www.c.es"_s
                                              << u"{www.a_www.b_www.c.es->http://www.a_www.b_www.c.es}"_s;
        QTest::newRow("e-mail without a dot") << u"a@b"_s << u"a@b"_s;
        // A dash or underscore at the end is not trimmed off as a full stop is: it leaves the
        // whole address as text.
        QTest::newRow("e-mail ending in a dash") << u"a@b.c- a@b.c_"_s << u"a@b.c- a@b.c_"_s;
        // The name before the @ is searched backwards and stops at the colon, which stays outside
        // the link.
        QTest::newRow("e-mail after punctuation") << u"correo:a@b.es"_s << u"correo:{a@b.es->mailto:a@b.es}"_s;
        QTest::newRow("scheme and nothing") << u"http:// y https://."_s << u"http:// y https://."_s;

        // Where they end.
        QTest::newRow("trailing full stop") << u"Vea www.example.org."_s << u"Vea {www.example.org->http://www.example.org}."_s;
        // The ¿ touching the first address is a non-ASCII character, and that keeps it from being
        // linked. The second one is linked, and all four marks after it are cut off.
        QTest::newRow("trailing punctuation") << u"¿https://example.org/a?!, y www.a.es:*_~"_s
                                              << u"¿https://example.org/a?!, y {www.a.es->http://www.a.es}:*_~"_s;
        QTest::newRow("e-mail's trailing full stop") << u"a@b.es. c@d.es.."_s
                                                     << u"{a@b.es->mailto:a@b.es}. {c@d.es.->mailto:c@d.es.}."_s;
        QTest::newRow("two trailing dots") << u"www.a.. y"_s << u"{www.a->http://www.a}.. y"_s;
        QTest::newRow("in parentheses") << u"(www.example.org)"_s << u"({www.example.org->http://www.example.org})"_s;
        // The parentheses inside the address are balanced by (b), so only the last one, opened
        // before the address, is left out.
        QTest::newRow("balanced parentheses in the path") << u"(ver https://es.example.org/A_(b))"_s
                                                          << u"(ver {https://es.example.org/A_(b)->https://es.example.org/A_(b)})"_s;
        // Only an unmatched closing parenthesis at the very end is cut. Once it is gone the
        // address ends in c, so the earlier one stays in the path.
        QTest::newRow("closing parenthesis inside") << u"www.a.es/b)c)"_s << u"{www.a.es/b)c->http://www.a.es/b)c})"_s;
        QTest::newRow("opening parenthesis kept") << u"www.a.es/b("_s << u"{www.a.es/b(->http://www.a.es/b(}"_s;
        QTest::newRow("angle bracket ends") << u"www.a.es<b"_s << u"{www.a.es->http://www.a.es}<b"_s;
        // Square brackets get no such balancing: the closing one becomes part of the link and of
        // its target.
        QTest::newRow("unmatched bracket kept") << u"[www.a.es]"_s << u"[{www.a.es]->http://www.a.es]}"_s;
        QTest::newRow("tab ends") << u"www.a.es\tb"_s << u"{www.a.es->http://www.a.es}\tb"_s;
        // A line break within a paragraph is shown as a space, and the link ends there like at any
        // blank.
        QTest::newRow("line break ends") << u"www.a.es\nb"_s << u"{www.a.es->http://www.a.es} b"_s;
        // The entity is shown as the character it stands for, but the address stops before it, so
        // the target is cut short at x=1.
        QTest::newRow("entity ends") << u"https://a.es/?x=1&amp;y=2"_s << u"{https://a.es/?x=1->https://a.es/?x=1}&y=2"_s;
        QTest::newRow("escape ends") << u"https://a.es/\\*x"_s << u"{https://a.es/->https://a.es/}*x"_s;
        QTest::newRow("code span ends") << u"www.a.es`x`"_s << u"{www.a.es->http://www.a.es}{c|x}"_s;

        // Around other markup.
        QTest::newRow("inside emphasis") << u"*www.example.org*"_s << u"{e|www.example.org->http://www.example.org}"_s;
        QTest::newRow("inside strong") << u"**https://a.es** fin"_s << u"{s|https://a.es->https://a.es} fin"_s;
        QTest::newRow("inside struck-out text") << u"~~a@b.es~~"_s << u"{d|a@b.es->mailto:a@b.es}"_s;
        // The star between the letter and the name is enough to separate them, unlike in
        // awww.example.org.
        QTest::newRow("emphasis right before") << u"a*www.a.es*"_s << u"a{e|www.a.es->http://www.a.es}"_s;
        // Underscores tight around an address give emphasis without a link, whereas the stars and
        // tildes of the rows above give both.
        QTest::newRow("underscores around") << u"_www.a.es_ _a@b.es_"_s << u"{e|www.a.es} {e|a@b.es}"_s;
        // A star followed by a letter does not end the address: it takes in *b, and the opening
        // star, left without a partner, is shown as text. The tildes do close before c.
        QTest::newRow("emphasis closed inside a word") << u"*www.a.es*b ~~a@b.es~~c"_s
                                                       << u"*{www.a.es*b->http://www.a.es*b} {d|a@b.es->mailto:a@b.es}c"_s;
        QTest::newRow("emphasis in the path") << u"ver *www.a.es/b* y"_s << u"ver {e|www.a.es/b->http://www.a.es/b} y"_s;
        QTest::newRow("inside a code span") << u"`www.a.es` `https://a.es` `a@b.es`"_s
                                            << u"{c|www.a.es} {c|https://a.es} {c|a@b.es}"_s;
        // The text of a link is not given links of its own, so the target written in parentheses
        // is the one kept.
        QTest::newRow("link text that is an address") << u"[www.a.es](https://b.es)"_s << u"{www.a.es->https://b.es}"_s;
        QTest::newRow("address inside link text") << u"[ver www.a.es y a@b.es](https://b.es)"_s
                                                  << u"{ver www.a.es y a@b.es->https://b.es}"_s;
        QTest::newRow("angle-bracket link") << u"<https://a.es/x> y <a@b.es>"_s
                                            << u"{https://a.es/x->https://a.es/x} y {a@b.es->mailto:a@b.es}"_s;
        QTest::newRow("name in angle brackets") << u"<www.a.es>"_s << u"<www.a.es>"_s;
        // A name touching the parenthesis that closes a link stays text; with a space between them
        // it is linked.
        QTest::newRow("after a link") << u"[a](https://b.es)www.c.es [d](https://e.es) www.f.es"_s
                                      << u"{a->https://b.es}www.c.es {d->https://e.es} {www.f.es->http://www.f.es}"_s;
        // A picture is shown as its description. A name that opens the description is not linked,
        // while one after a space inside it is.
        QTest::newRow("image description") << u"![www.a.es](p.png) ![ver www.a.es](p.png)"_s
                                           << u"www.a.es ver {www.a.es->http://www.a.es}"_s;
        // The underscores of the address must not pair with each other or with those of _y_. The
        // text splits into three runs because the emphasis changes, and all three carry the outer
        // link's target.
        QTest::newRow("emphasis beside an address in link text") << u"[*ver* http://x.es/__a__/b _y_](u)"_s
                                                                 << u"{e|ver->u}{ http://x.es/__a__/b ->u}{e|y->u}"_s;
        // The tildes inside the description stay as text, and the strike-out after the picture
        // must still be found in its right place.
        QTest::newRow("picture in a link, an address its description") << u"[![http://x.es/~u/~v](i.png)](u) ~~d~~"_s
                                                                       << u"{http://x.es/~u/~v->u} {d|d}"_s;
        QTest::newRow("code span of 32 backticks") << QString(32, u'`') + u"www.a.es"_s + QString(32, u'`')
                                                   << u"{c|www.a.es}"_s;
        // md4c opens none once a backtick that never closes has been looked past.
        QTest::newRow("32 backticks after a backtick that never closes")
            << u"` "_s + QString(32, u'`') + u" http://x.es/__init__.py "_s + QString(32, u'`')
            << u"` "_s + QString(32, u'`') + u" {http://x.es/__init__.py->http://x.es/__init__.py} "_s + QString(32, u'`');

        // Next to each other.
        QTest::newRow("adjacent names") << u"www.a.es www.b.es"_s
                                        << u"{www.a.es->http://www.a.es} {www.b.es->http://www.b.es}"_s;
        // A comma can be part of neither address, so it separates them and stays outside both
        // links.
        QTest::newRow("adjacent e-mail addresses") << u"a@b.es,c@d.es"_s << u"{a@b.es->mailto:a@b.es},{c@d.es->mailto:c@d.es}"_s;
        // An address runs over an e-mail address in its path, so there is one link and no second
        // one inside it.
        QTest::newRow("e-mail address in a path")
            << u"www.a.es/x@b.es https://c.es/y@d.es"_s
            << u"{www.a.es/x@b.es->http://www.a.es/x@b.es} {https://c.es/y@d.es->https://c.es/y@d.es}"_s;
        QTest::newRow("e-mail addresses sharing a part") << u"a@b.es@c.es x@y.esa@b.esa@c.es"_s
                                                         << u"{a@b.es->mailto:a@b.es}@c.es {x@y.esa->mailto:x@y.esa}@b.esa@c.es"_s;
        QTest::newRow("escaped character before an e-mail address") << u"\\_a@b.es"_s << u"_a@b.es"_s;
        // A name or address after an opening parenthesis in a path belongs to the link already
        // begun. The parenthesis is kept although nothing closes it.
        QTest::newRow("name in a path")
            << u"www.a.es(www.b.es https://c.es/(https://d.es"_s
            << u"{www.a.es(www.b.es->http://www.a.es(www.b.es} {https://c.es/(https://d.es->https://c.es/(https://d.es}"_s;
        QTest::newRow("address then name") << u"https://a.es (www.b.es)"_s
                                           << u"{https://a.es->https://a.es} ({www.b.es->http://www.b.es})"_s;

        // Characters that also mark emphasis or strike-out: an address keeps them, in its text and
        // its target, and emphasis beside it is read as ever.
        QTest::newRow("underscores of a file name")
            << u"Instalar desde https://github.com/acme/obra/blob/main/obra/__init__.py y probar."_s
            << u"Instalar desde {https://github.com/acme/obra/blob/main/obra/__init__.py"
               u"->https://github.com/acme/obra/blob/main/obra/__init__.py} y probar."_s;
        // The tilde of the first address could pair with that of the second and strike out
        // everything between them, so the tildes have to be shielded across both addresses.
        QTest::newRow("tildes of home folders")
            << u"Documentos en http://people.example.org/~ana/planos/ y http://people.example.org/~luis/actas/"_s
            << u"Documentos en {http://people.example.org/~ana/planos/->http://people.example.org/~ana/planos/} y "
               u"{http://people.example.org/~luis/actas/->http://people.example.org/~luis/actas/}"_s;
        // The underscore before "static" could open emphasis and the one after "p" could close it,
        // which would join the two addresses in one emphasised stretch and drop both marks.
        QTest::newRow("underscores that would pair")
            << u"Estilos en https://docs.example.org/3/_static/estilo.css y https://x.example.org/p_/q hoy."_s
            << u"Estilos en {https://docs.example.org/3/_static/estilo.css->https://docs.example.org/3/_static/estilo.css} y "
               u"{https://x.example.org/p_/q->https://x.example.org/p_/q} hoy."_s;
        QTest::newRow("strong text and emphasis beside") << u"Vea **esto**: https://a.es/__init__.py y _aquello_."_s
                                                         << u"Vea {s|esto}: {https://a.es/__init__.py->https://a.es/__init__.py} y {e|aquello}."_s;
        QTest::newRow("stars in a path") << u"*nota*: www.a.es/*x*/y y *otra*"_s
                                         << u"{e|nota}: {www.a.es/*x*/y->http://www.a.es/*x*/y} y {e|otra}"_s;
        QTest::newRow("struck-out text beside") << u"~~viejo~~ http://a.es/~ana/ ~~nuevo~~"_s
                                                << u"{d|viejo} {http://a.es/~ana/->http://a.es/~ana/} {d|nuevo}"_s;
        // Emphasis around an address comes out as three runs, since the link changes at both ends
        // of the address while the style stays.
        QTest::newRow("emphasis around, underscores inside") << u"_ver www.a.es/a_b hoy_"_s
                                                             << u"{e|ver }{e|www.a.es/a_b->http://www.a.es/a_b}{e| hoy}"_s;
        QTest::newRow("strong text around, underscores inside") << u"**https://a.es/__x__/y**"_s
                                                                << u"{s|https://a.es/__x__/y->https://a.es/__x__/y}"_s;
        QTest::newRow("marks at the end are no part") << u"www.a.es/~x~ y www.b.es/_y_ y ftp://a.es/*/_/~ fin"_s
                                                      << u"{www.a.es/~x->http://www.a.es/~x}~ y {www.b.es/_y->http://www.b.es/_y}_ y "
                                                         u"{ftp://a.es/*/_/->ftp://a.es/*/_/}~ fin"_s;
        QTest::newRow("underscore in an e-mail name") << u"escriba a juan_perez@a.es o a *ana*"_s
                                                      << u"escriba a {juan_perez@a.es->mailto:juan_perez@a.es} o a {e|ana}"_s;
        // An underscore may begin an e-mail name, and it is kept when nothing later closes it as
        // emphasis.
        QTest::newRow("e-mail name after an underscore") << u"_ana@a.es y ya"_s << u"{_ana@a.es->mailto:_ana@a.es} y ya"_s;
        // md4c reads such an underscore as emphasis, when it closes, before the address.
        QTest::newRow("e-mail name after emphasis that closes") << u"_ana@a.es ya_"_s << u"{e|ana@a.es ya}"_s;

        // Non-ASCII around.
        QTest::newRow("letter before a name") << u"ñwww.a.es «www.b.es»"_s << u"ñwww.a.es «www.b.es»"_s;
        // Non-ASCII characters are accepted in a path, and the target keeps them as typed, without
        // percent-encoding.
        QTest::newRow("non-ASCII path") << u"www.a.es/ñandú?q=é fin"_s << u"{www.a.es/ñandú?q=é->http://www.a.es/ñandú?q=é} fin"_s;
        QTest::newRow("non-ASCII before and after") << u"Ésta: www.a.es, ¡sí!"_s << u"Ésta: {www.a.es->http://www.a.es}, ¡sí!"_s;
        // In a domain they are not accepted, so the whole name stays text.
        QTest::newRow("non-ASCII domain") << u"www.ñandú.es"_s << u"www.ñandú.es"_s;
        QTest::newRow("non-ASCII in an e-mail address") << u"josé@a.es jose@ñ.es"_s << u"josé@a.es jose@ñ.es"_s;
        QTest::newRow("no-break space ends nothing") << u"www.a.es\u00a0b"_s << u"{www.a.es\u00a0b->http://www.a.es\u00a0b}"_s;
        // The emoji takes two UTF-16 units in a QString and four bytes in UTF-8, so a mix-up of
        // the two counts would show in the text around the link.
        QTest::newRow("emoji after") << u"www.a.es 😀"_s << u"{www.a.es->http://www.a.es} 😀"_s;
    }

    // The text and link runs each shape gives; only those made of a link keep a target.
    void bareLinks()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, shown);
        QCOMPARE(describe(InlineMarkdown::parse(markdown)), shown);
    }

    // Plain text with bare links, one run as md4c reports it, is handed over in parts as it is
    // read, never cut inside a link; together the parts are the whole reading.
    void bareLinksInParts_data()
    {
        QTest::addColumn<QString>("markdown");

        QTest::newRow("names") << u"www.a.b "_s.repeated(2'000);
        QTest::newRow("e-mail addresses") << u"a@b.c "_s.repeated(2'000);
        // One address has 20 + 130 = 150 characters, more than the 100 asked for in a part, so a
        // part has to grow beyond that size to keep the link whole.
        QTest::newRow("addresses longer than a part") << (u"https://example.org/"_s + QString(130, u'a') + u" "_s).repeated(80);
        QTest::newRow("plain words") << u"palabra "_s.repeated(2'000);
        QTest::newRow("addresses with emphasis marks") << u"http://a.es/~x_y*z/ _b@c.es "_s.repeated(1'000);
    }

    void bareLinksInParts()
    {
        QFETCH(QString, markdown);
        constexpr qsizetype characters = 100;
        const InlineMarkdown whole = InlineMarkdown::parse(markdown);
        InlineMarkdown joined;
        qsizetype parts = 0;
        InlineMarkdown::parse(markdown, characters, [&](InlineMarkdown &&part) {
            ++parts;
            joined.text += part.text;
            // Runs are added without shifting them, so their starts and link indexes must already
            // count from the beginning of the whole reading and not from that of their part.
            joined.runs.insert(joined.runs.end(), part.runs.begin(), part.runs.end());
            joined.links += part.links;
            // Returning true asks for the next part.
            return true;
        });
        // A reading handed over in one piece would pass the comparison below, so the number of
        // parts is checked too. Parts may average up to 200 characters: some 16,000 characters of
        // names must come in about 80 parts or more.
        QVERIFY2(parts >= whole.text.size() / (2 * characters), qPrintable(QString::number(parts)));
        QCOMPARE(describe(joined), describe(whole));
    }

    // A bare link's target may be opened by the viewer only when it is http, https or mailto.
    void bareLinkOpens_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("opens");

        QTest::newRow("www name") << u"www.example.org/a?b=c"_s << u"http://www.example.org/a?b=c"_s << true;
        QTest::newRow("https address") << u"https://example.org/x"_s << u"https://example.org/x"_s << true;
        QTest::newRow("e-mail address") << u"soporte@example.org"_s << u"mailto:soporte@example.org"_s << true;
        // The address is recognised and keeps its target, but the viewer must refuse to open it.
        QTest::newRow("ftp address") << u"ftp://example.org/x"_s << u"ftp://example.org/x"_s << false;
    }

    void bareLinkOpens()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, target);
        QFETCH(bool, opens);
        const InlineMarkdown read = InlineMarkdown::parse(markdown);
        // Exactly one link is required. A failed comparison returns at once, so `front()` below is
        // not reached with an empty list.
        QCOMPARE(read.links, QStringList{target});
        QCOMPARE(MarkdownDocumentView::isOpenableLink(QUrl(read.links.front())), opens);
    }

    // Shapes at a size and at twice it: the work of reading them (pieces md4c reports and
    // characters looked at for bare links) grows in step with the text.
    void linearWork_data()
    {
        QTest::addColumn<QString>("shape"); // %1: the piece's number
        QTest::addColumn<int>("pieces");    // at the smaller size

        QTest::newRow("names") << u"www.a.b "_s << 6'000;
        QTest::newRow("names in emphasis") << u"*www.a.b*"_s << 6'000;
        QTest::newRow("addresses") << u"https://a.b "_s << 6'000;
        QTest::newRow("e-mail addresses") << u"a@b.c "_s << 6'000;
        // The number gives each definition a label of its own, so they are not duplicates of a
        // single one.
        QTest::newRow("link definitions") << u"[a%1]: https://example.org/%1\n"_s << 3'000;
        QTest::newRow("lines each with a link") << u"Paso %1: vea www.example.org/%1 y siga.\n"_s << 2'000;
        QTest::newRow("opening brackets") << u"["_s << 40'000;
        QTest::newRow("brackets closed and opened") << u"]["_s << 20'000;
        QTest::newRow("names in one stretch") << u"www.a_"_s << 8'000;
        QTest::newRow("addresses in one stretch") << u"http://a_"_s << 6'000;
        QTest::newRow("e-mail addresses in one stretch") << u"a@a_"_s << 10'000;
        QTest::newRow("e-mail name before many signs") << u"a.@"_s << 10'000;
        QTest::newRow("parentheses in a path") << u"(www.a.b)"_s << 6'000;
        // Ten marks after each name make the trimming at the end do its work 3,000 times.
        QTest::newRow("trailing punctuation") << u"www.a.b.,.,.,.,.,"_s << 3'000;
        QTest::newRow("addresses with emphasis marks") << u"http://a.b/~_*x "_s << 6'000;
        QTest::newRow("e-mail names read as emphasis") << u" _a@b.c x_"_s << 6'000;
        QTest::newRow("code spans") << u"`a` "_s << 10'000;
        QTest::newRow("links") << u"[a](b) "_s << 6'000;
        // Each opening could send the search for a closing parenthesis to the end of the text, and
        // so could those of the next two rows for their own closing character.
        QTest::newRow("links without an end") << u"[a]("_s << 10'000;
        QTest::newRow("images without an end") << u"![a]("_s << 8'000;
        QTest::newRow("autolinks without an end") << u"<a:b "_s << 8'000;
        QTest::newRow("character references that are none") << u"&#"_s << 20'000;
        QTest::newRow("backslashes") << u"\\"_s << 20'000;
        QTest::newRow("emphasis marks and brackets") << u"_["_s << 20'000;
        QTest::newRow("two kinds of marks and brackets") << u"*_["_s << 13'000;
    }

    void linearWork()
    {
        QFETCH(QString, shape);
        QFETCH(int, pieces);
        // Builds the text from `count` pieces and returns the total work as a plain sum, to
        // compare the two sizes, with the two kinds of character reading divided by the text's
        // length, to hold against fixed limits.
        const auto work = [&](int count) {
            QString markdown;
            // The number is filled in only where the shape has a place for it, since `arg` warns
            // about a string without one. It replaces both places in shapes that use it twice.
            for (int n = 1; n <= count; ++n)
                markdown += shape.contains(u"%1"_s) ? shape.arg(n) : shape;
            const InlineMarkdown read = InlineMarkdown::parse(markdown);
            const double size = double(markdown.size());
            return std::tuple{double(read.callbacks + read.bareLinkWork + read.structureWork), read.bareLinkWork / size,
                              read.structureWork / size};
        };
        const auto [once, onceLooked, onceRead] = work(pieces);
        const auto [twice, twiceLooked, twiceRead] = work(2 * pieces);
        // Bare links are looked for in a few passes over the text at most; code spans and links in
        // a few more, but for a link's destination, which md4c reads for each of the (at most 32)
        // links whose parentheses may hold it.
        QVERIFY2(onceLooked <= 4 && twiceLooked <= 4, qPrintable(u"%1 and %2 looks a character"_s.arg(onceLooked).arg(twiceLooked)));
        QVERIFY2(onceRead <= 40 && twiceRead <= 40, qPrintable(u"%1 and %2 reads a character"_s.arg(onceRead).arg(twiceRead)));
        // Work in step with the text doubles, and work growing with its square is four times as
        // much. The 2.2 leaves a tenth for fixed costs: 100,000 may become 220,000 but not
        // 400,000.
        QVERIFY2(twice <= 2.2 * once, qPrintable(u"%1 then %2"_s.arg(once).arg(twice)));
    }

    // md4c reads a paragraph whole before it reports any of it: a long one is given to it in
    // pieces, so that a reading stopped after its first part has read little more than that part,
    // whatever the paragraph holds.
    void stoppedReadingReadsLittle_data()
    {
        QTest::addColumn<QString>("shape");

        QTest::newRow("brackets") << u"["_s;
        QTest::newRow("brackets closed and opened") << u"]["_s;
        QTest::newRow("links without an end") << u"[a]("_s;
        QTest::newRow("character references that are none") << u"&#"_s;
        QTest::newRow("backslashes") << u"\\"_s;
        QTest::newRow("references and names") << u"&amp;&eacute; www.a.b "_s;
        QTest::newRow("addresses with emphasis marks") << u"http://a.b/~_*x "_s;
        QTest::newRow("words") << u"palabra "_s;
    }

    void stoppedReadingReadsLittle()
    {
        QFETCH(QString, shape);
        constexpr qsizetype characters = 1'000;
        // Whole repetitions only, so each text comes to 100,000 characters or slightly fewer:
        // "palabra " has 8 and is repeated 12,500 times.
        const QString markdown = shape.repeated(100'000 / shape.size());
        qsizetype read = 0;
        int parts = 0;
        InlineMarkdown::parse(markdown, characters, [&](InlineMarkdown &&part) {
            read += part.sourceRead;
            ++parts;
            // Returning false stops the reading, and the callback must not be called again.
            return false;
        });
        // Also fails when no part was handed over at all, in which case the count of bytes read
        // would be 0 and pass the check below.
        QCOMPARE(parts, 1);
        // At most 2,000 of the roughly 100,000 may have been read. The shapes are all ASCII, so
        // bytes and characters are the same number here.
        QVERIFY2(read <= 2 * characters, qPrintable(u"%1 bytes read"_s.arg(read)));
    }
};

// No window system is needed: the parser works on strings, and the viewer is used only through a
// static function, without creating a widget.
QTEST_GUILESS_MAIN(tst_MarkdownInline)
#include "tst_MarkdownInline.moc"
