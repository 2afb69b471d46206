#pragma once

#include <QByteArray>
#include <QSize>

#include <optional>

// What one of Qt's own readers does with a GIF or WebP file when asked for its first picture,
// told from the header before the reader is asked anything: even asking a reader for the size may
// allocate (an animated WebP's canvas), and a GIF reader allocates its logical screen, which its
// reported size may not show.
struct QtReaderPlan
{
    QByteArray format; // "gif" or "webp", as QImageReader names it
    QSize size;        // the picture the reader returns
    qint64 heldBytes;  // the most the reader holds at once, the returned picture included

    bool operator==(const QtReaderPlan &) const = default;
};

// None when the bytes are neither format, or their header is cut or names no picture.
std::optional<QtReaderPlan> qtReaderPlan(const QByteArray &bytes);
