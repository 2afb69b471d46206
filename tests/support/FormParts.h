#pragma once

// Expected multipart bodies, written with {B} for the boundary the form chose, and the attachments
// that go into forms.
//
//   const QByteArray body = textPart("status", "resolved") + filePart("file", "a.pdf", "application/pdf", "%PDF")
//       + closingPart;
//   QCOMPARE(form.body(), QByteArray(body).replace("{B}", form.boundary().toUtf8()));

#include "core/Attachment.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

inline QByteArray textPart(const QByteArray &name, const QByteArray &value)
{
    return "--{B}\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

inline QByteArray filePart(const QByteArray &name, const QByteArray &filename, const QByteArray &type,
                           const QByteArray &data)
{
    return "--{B}\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename
        + "\"\r\nContent-Type: " + type + "\r\n\r\n" + data + "\r\n";
}

// The line that ends the body as it goes on the wire.
inline const QByteArray closingPart = "--{B}--\r\n";

// A file the user picked: a new identity each time, as a new pick has.
inline Attachment attachment(const QString &filename, const QByteArray &data)
{
    return Attachment{QUuid::createUuid(), filename, data};
}
