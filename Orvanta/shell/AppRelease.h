#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// A published build of the application, read from a release tag "<prefix><version>-<build>".
struct AppRelease
{
    QString version; // as written in the tag; may be empty and may hold "-"
    qint64 build = 0;
    QUrl releaseNotesURL;
    std::optional<QUrl> dmgURL; // the first disk-image asset, if any

    bool operator==(const AppRelease &) const = default;
};

