#include "tasks/AttachmentPreview.h"

#include "core/APIError.h"
#include "core/NetworkAccess.h"
#include "ui/RemoteImageLoader.h"
#include "tasks/AttachmentPreviewWindow.h"
#include "tasks/DocumentReading.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>

namespace {

constexpr int transferTimeoutMs = 60'000;

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

struct Download
{
    QByteArray data;
    int status = 0;                 // 0 when no HTTP status came
    std::optional<QString> failure; // the system's text when the exchange itself failed
};

// A plain download of a medium: the shared network manager, no token, no extra headers.
QCoro::Task<Download> download(QUrl url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https")))
        co_return Download{{}, 0, QStringLiteral("URL de petición inválida.")};
    QNetworkRequest http(url);
    http.setTransferTimeout(transferTimeoutMs);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(sharedNetworkAccessManager()->get(http));
    QNetworkReply *raw = reply.get();
    const std::shared_ptr<const bool> tooLarge = limitReplySize(raw, remoteImageMaxBytes);
    const std::shared_ptr<ReplyBody> body = gatherReplyBody(raw, remoteImageMaxBytes);
    co_await raw;
    if (*tooLarge || body->tooLarge)
        co_return Download{{}, 0, APIError::replyTooLarge().message};
    if (std::optional<APIError> failure = APIError::transportFailure(*raw))
        co_return Download{{}, 0, failure->message};
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    co_return Download{takeReplyBody(*raw, *body), status.isValid() ? status.toInt() : 0, std::nullopt};
}

// The first lead byte at or after `at` (a few bytes on at most: past those the bytes are not UTF-8
// anyway), so two parts decode as the whole does.
qsizetype utf8Boundary(const QByteArray &data, qsizetype at)
{
    for (int step = 0; step < 4 && at < data.size() && (quint8(data.at(at)) & 0xc0) == 0x80; ++step)
        ++at;
    return at;
}

struct MarkdownText
{
    QString text;
    bool utf8 = true;
};

// The text of a Markdown download as far as the viewer shows it, and a little further so it can
// tell that it was cut; the rest is only checked to be UTF-8, a piece at a time, so a long file
// never becomes a long text. Nothing more is checked once the app quits.
MarkdownText decodeMarkdown(const QByteArray &data, const DocumentReading::Stop &stop)
{
    MarkdownText result;
    const qsizetype shown = utf8Boundary(data, std::min(data.size(), AttachmentPreviewWindow::textLimitBytes + 1));
    QStringDecoder head(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    result.text = head.decode(QByteArrayView(data).first(shown));
    result.utf8 = !head.hasError();
    constexpr qsizetype chunk = 1 << 20;
    for (qsizetype start = shown; result.utf8 && start < data.size();) {
        const qsizetype end = utf8Boundary(data, std::min(data.size(), start + chunk));
        QStringDecoder rest(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString checked = rest.decode(QByteArrayView(data).sliced(start, end - start));
        result.utf8 = !rest.hasError();
        start = end;
        if (!stop.piece())
            break;
    }
    return result;
}

struct Copy
{
    QString path;
    QString error;
};

QString lowerExtension(const QUrl &url)
{
    return QFileInfo(url.fileName()).suffix().toLower();
}

} // namespace

AttachmentPreview::AttachmentPreview(QObject *parent)
    : QObject(parent)
{
}

void AttachmentPreview::clearPreviewFile()
{
    if (!m_previewFile)
        return;
    m_previewFile.reset();
    m_previewName.clear();
    emit previewFileChanged();
}

void AttachmentPreview::clearMarkdown()
{
    if (!m_markdownText && !m_markdownTitle)
        return;
    m_markdownText.reset();
    m_markdownTitle.reset();
    emit markdownTextChanged();
}

void AttachmentPreview::clearPreviewLoadError()
{
    if (!m_previewLoadError)
        return;
    m_previewLoadError.reset();
    emit previewLoadErrorChanged();
}

void AttachmentPreview::setDownloading(const std::optional<QUrl> &url)
{
    if (m_downloading == url)
        return;
    m_downloading = url;
    emit downloadingPreviewURLChanged();
}

void AttachmentPreview::setPreviewLoadError(const QString &text)
{
    // A new failure replaces one still shown, and shows again even when the text is the same.
    m_previewLoadError = text;
    emit previewLoadErrorChanged();
}

QCoro::Task<> AttachmentPreview::openPreview(QUrl url)
{
    setDownloading(url);
    const QPointer<AttachmentPreview> self(this);
    Download result = co_await download(url);
    if (!self)
        co_return;

    if (result.failure) {
        setPreviewLoadError(*result.failure);
    } else if (result.status != 0 && (result.status < 200 || result.status > 299)) {
        setPreviewLoadError(QStringLiteral("No se pudo descargar el archivo (código %1).").arg(result.status));
    } else if (const QString extension = lowerExtension(url);
               extension == QLatin1StringView("md") || extension == QLatin1StringView("markdown")) {
        // The bytes go along, so a large download is also freed away from the GUI thread.
        DocumentReading reading;
        const MarkdownText decoded = co_await reading.read<MarkdownText>(
            [data = std::move(result.data)](const DocumentReading::Stop &stop) { return decodeMarkdown(data, stop); });
        if (!self)
            co_return;
        if (!decoded.utf8) {
            setPreviewLoadError(notUTF8Text);
        } else {
            m_markdownSerial = ++m_outcomes;
            m_markdownTitle = url.fileName();
            m_markdownText = decoded.text;
            emit markdownTextChanged();
        }
    } else {
        // Comparing with the copy reads it whole: not on the GUI thread.
        const Copy copy = co_await QtConcurrent::run([data = std::move(result.data), url] {
            Copy written;
            written.path = writeCopy(data, url, &written.error);
            return written;
        });
        if (!self)
            co_return;
        if (copy.path.isEmpty()) {
            setPreviewLoadError(copy.error);
        } else {
            m_previewFileSerial = ++m_outcomes;
            m_previewFile = copy.path;
            m_previewName = url.fileName();
            emit previewFileChanged();
        }
    }
    setDownloading(std::nullopt);
}

QString AttachmentPreview::previewDirectory()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty())
        return {};
    const QString path = QDir(cache).filePath(QStringLiteral("previews"));
    if (!QDir().mkpath(path))
        return {};
    // Also when it was there already: only the user may list or read the copies.
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return {};
    return path;
}

QString AttachmentPreview::copyExtension(const QUrl &url)
{
    QString kept;
    for (const QChar c : lowerExtension(url)) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
            kept.append(c);
        if (kept.size() == maximumExtensionLength)
            break;
    }
    return kept.isEmpty() ? QStringLiteral("bin") : kept;
}

QString AttachmentPreview::copyPath(const QUrl &url)
{
    const QString directory = previewDirectory();
    if (directory.isEmpty())
        return {};
    // A fixed namespace: the same URL names the same copy in every run.
    constexpr QUuid copies(0x6f1d4c2e, 0x8a53, 0x4f0b, 0x9d, 0x7e, 0x3c, 0x2a, 0x1b, 0x5e, 0x7f, 0x90);
    const QUuid name = QUuid::createUuidV5(copies, url.toString(QUrl::FullyEncoded));
    return QDir(directory).filePath(name.toString(QUuid::WithoutBraces) + u'.' + copyExtension(url));
}

namespace {

bool holds(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != data.size())
        return false;
    constexpr qsizetype chunk = 1 << 20;
    for (qsizetype offset = 0; offset < data.size(); offset += chunk) {
        if (file.read(chunk) != QByteArrayView(data).sliced(offset, std::min(chunk, data.size() - offset)))
            return false;
    }
    return true;
}

} // namespace

QString AttachmentPreview::writeCopy(const QByteArray &data, const QUrl &url, QString *error)
{
    const QString path = copyPath(url);
    if (path.isEmpty()) {
        *error = QStringLiteral("No se pudo crear la carpeta de vistas previas.");
        return {};
    }
    if (holds(path, data))
        return path;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(data) != data.size() || !file.commit()) {
        *error = file.errorString();
        return {};
    }
    return path;
}
