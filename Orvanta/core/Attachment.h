#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

// One file the user picked, held whole in memory. `id` is new for every pick, so two picks of
// the same file are different attachments.
//
// A file too large to be uploaded is not read at all: it keeps its size in `unreadSize` and no
// data, so the editor can name it when it refuses to send it.
struct Attachment
{
    QUuid id = QUuid::createUuid();
    QString filename; // the file's name with its extension, no directories
    QByteArray data;
    std::optional<qint64> unreadSize;

    // The file's size in bytes, read or not.
    qint64 size() const { return unreadSize.value_or(data.size()); }

    bool operator==(const Attachment &) const = default;
};
