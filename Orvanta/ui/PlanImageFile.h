#pragma once

#include "core/Attachment.h"

#include <QString>

#include <optional>

// A plan image picked for upload, from the plan library or the task editor. It is held whole in
// memory, so a file over the limit is refused before any of it is read.
struct PlanImageFile
{
    static constexpr qint64 maximumBytes = 256 * 1024 * 1024;
    static inline const QString tooLargeText = QStringLiteral("El archivo es demasiado grande.");

    // The file read whole, named after it; none when it cannot be read or is too large, with the
    // reason in `error` ("No se pudo leer el archivo: " and the system's text, or tooLargeText).
    static std::optional<Attachment> read(const QString &path, QString *error);
};
