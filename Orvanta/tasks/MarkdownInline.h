#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <vector>

// One line of inline Markdown as shown: its text and the styled runs in it. Raw HTML is text;
// entities and backslash escapes are resolved; an image shows its description and nothing is
// loaded. Bare `www.` names, http(s) addresses and e-mail addresses outside code and links are
// links too, shown and opened with every character they are written with (a `_`, `*` or `~` in
// one marks no emphasis). The parse takes time in proportion to the text, whatever markup it
// holds, and runs on any thread.
struct InlineMarkdown
{
    enum Style : quint8 { emphasis = 1, strong = 2, code = 4, strikeOut = 8, link = 16 };

    struct Run
    {
        qsizetype start = 0;
        qsizetype length = 0;
        quint8 style = 0;
        qint32 link = -1; // into links
        bool operator==(const Run &) const = default;
    };

    QString text;
    std::vector<Run> runs; // the styled stretches, in order, not overlapping
    QStringList links;
    qsizetype callbacks = 0; // how many pieces the parser reported: the work done
    qsizetype bareLinkWork = 0; // characters looked at to find bare links
    qsizetype structureWork = 0; // characters looked at to find code spans and links before them
    qsizetype sourceRead = 0; // bytes of the line md4c was given, for this part or before it

    // Line breaks in `markdown` count as spaces; spaces and tabs at either end are dropped. A line
    // that would start a block elsewhere (a list, a quote, a rule) is text here.
    static InlineMarkdown parse(QStringView markdown);
    // The same, handed over in order in parts of at most about `characters` of text as the reading
    // goes: each part's runs count from the start of the whole text and name links by their index
    // in all the parts' links together. The reading stops when part() returns false, which it is
    // asked at least every `characters` bytes of source wherever the text allows a piece to end.
    static void parse(QStringView markdown, qsizetype characters, const std::function<bool(InlineMarkdown &&part)> &part);
};
