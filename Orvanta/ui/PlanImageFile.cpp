/*
 * Reads through AttachmentField with a byte limit, turning a result that carries unreadSize into a
 * tooLargeText refusal.
 */
#include "ui/PlanImageFile.h"

#include "ui/AttachmentField.h"

std::optional<Attachment> PlanImageFile::read(const QString &path, QString *error)
{
    std::optional<Attachment> file = AttachmentField::readFile(path, maximumBytes, error);
    if (file && file->unreadSize) {
        if (error)
            *error = tooLargeText;
        return std::nullopt;
    }
    return file;
}
