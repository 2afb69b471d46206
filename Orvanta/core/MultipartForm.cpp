/*
 * Builds a multipart request body as bytes. addField() and addFile() append complete parts to
 * m_body, and finalized() returns a copy with the closing delimiter. The boundary is fixed at
 * construction, because contentType() must announce the same one that the delimiters in the body
 * use.
 */
#include "core/MultipartForm.h"

#include <QUuid>

using namespace Qt::StringLiterals;

namespace {

constexpr QByteArrayView crlf = "\r\n";

QByteArray escapedFilename(const QString &filename)
{
    QByteArray out = filename.toUtf8();
    out.replace('"', "%22");
    out.replace('\r', "%0D");
    out.replace('\n', "%0A");
    return out;
}

} // namespace

MultipartForm::MultipartForm(QString boundary)
    : m_boundary(std::move(boundary))
{
}

QString MultipartForm::newBoundary()
{
    return u"Boundary-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The append() overloads write no delimiter or headers and leave m_isEmpty as it is.
void MultipartForm::append(const QString &text)
{
    m_body.append(text.toUtf8());
}

void MultipartForm::append(const QByteArray &bytes)
{
    m_body.append(bytes);
}

void MultipartForm::addField(const QString &name, const QString &value)
{
    m_body.append("--").append(m_boundary.toUtf8()).append(crlf);
    m_body.append("Content-Disposition: form-data; name=\"").append(name.toUtf8()).append("\"").append(crlf);
    // The blank line ends the part's headers; without it the value would be read as another
    // header.
    m_body.append(crlf);
    // This line break belongs to the delimiter that follows, not to the value, so it is needed
    // even when the value ends in one.
    m_body.append(value.toUtf8()).append(crlf);
    m_isEmpty = false;
}

void MultipartForm::addFile(const QString &name, const QString &filename, const QString &mimeType,
                            const QByteArray &data)
{
    m_body.append("--").append(m_boundary.toUtf8()).append(crlf);
    m_body.append("Content-Disposition: form-data; name=\"")
        .append(name.toUtf8())
        .append("\"; filename=\"")
        .append(escapedFilename(filename))
        .append("\"")
        .append(crlf);
    // The second line break is the blank line between headers and content.
    m_body.append("Content-Type: ").append(mimeType.toUtf8()).append(crlf).append(crlf);
    m_body.append(data).append(crlf);
    m_isEmpty = false;
}

void MultipartForm::addFile(const QString &name, const QString &filename, const QByteArray &data)
{
    addFile(name, filename, mimeType(filename), data);
}

QByteArray MultipartForm::finalized() const
{
    // Works on a copy, so m_body stays open: more parts can be added later and a second call
    // doesn't close it twice.
    QByteArray out = m_body;
    out.append("--").append(m_boundary.toUtf8()).append("--").append(crlf);
    return out;
}

QString MultipartForm::contentType() const
{
    return u"multipart/form-data; boundary="_s + m_boundary;
}

QString MultipartForm::mimeTypeForExtension(const QString &extension)
{
    static constexpr struct
    {
        QLatin1StringView extension;
        QLatin1StringView type;
    } table[] = {
        {"jpg"_L1, "image/jpeg"_L1},      {"jpeg"_L1, "image/jpeg"_L1},  {"png"_L1, "image/png"_L1},
        {"webp"_L1, "image/webp"_L1},     {"gif"_L1, "image/gif"_L1},    {"pdf"_L1, "application/pdf"_L1},
        {"txt"_L1, "text/plain"_L1},      {"md"_L1, "text/markdown"_L1}, {"markdown"_L1, "text/markdown"_L1},
    };
    const QString lower = extension.toLower();
    for (const auto &entry : table) {
        if (lower == entry.extension)
            return entry.type;
    }
    return u"application/octet-stream"_s;
}

QString MultipartForm::mimeType(const QString &filename)
{
    // Takes what follows the last dot: "plan.v2.PNG" gives "PNG", which is matched in lower case
    // as image/png. A name without a dot, or ending in one, has an empty extension and gets
    // application/octet-stream.
    const qsizetype dot = filename.lastIndexOf(u'.');
    return mimeTypeForExtension(dot < 0 ? QString() : filename.mid(dot + 1));
}
