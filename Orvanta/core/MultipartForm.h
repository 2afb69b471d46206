#pragma once

#include <QByteArray>
#include <QString>

// A "multipart/form-data" request body (RFC 7578), built part by part. The closing delimiter is
// not part of the body: the request builder takes `finalized()` just before sending.
class MultipartForm
{
public:
    explicit MultipartForm(QString boundary = newBoundary());

    // "Boundary-" and a new random upper-case UUID: 45 characters, new for every form.
    static QString newBoundary();

    QString boundary() const { return m_boundary; }
    QByteArray body() const { return m_body; }
    // True until a text or file part has been written.
    bool isEmpty() const { return m_isEmpty; }

    // Appends the UTF-8 bytes of a text, or raw bytes, to the body.
    void append(const QString &text);
    void append(const QByteArray &bytes);

    // A text part; the value is written unchanged.
    void addField(const QString &name, const QString &value);
    // A file part. Quotes and line breaks in the file name are percent-encoded so that a picked
    // file's name cannot end the header line.
    void addFile(const QString &name, const QString &filename, const QString &mimeType, const QByteArray &data);
    // The same with the content type of the file name's extension.
    void addFile(const QString &name, const QString &filename, const QByteArray &data);

    // The body followed by the closing delimiter.
    QByteArray finalized() const;
    // "multipart/form-data; boundary=..."
    QString contentType() const;

    // The content type for a lower-cased extension (no dot); "application/octet-stream" when unknown.
    static QString mimeTypeForExtension(const QString &extension);
    // The content type for the extension of a file name (the text after its last ".").
    static QString mimeType(const QString &filename);

    bool operator==(const MultipartForm &) const = default;

private:
    QString m_boundary;
    QByteArray m_body;
    bool m_isEmpty = true;
};
