#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

// One file the user picked, held whole in memory. `id` is new for every pick, so two picks of
// the same file are different attachments.
struct Attachment
{
    QUuid id = QUuid::createUuid();
    QString filename; // the file's name with its extension, no directories
    QByteArray data;

    bool operator==(const Attachment &) const = default;
};
