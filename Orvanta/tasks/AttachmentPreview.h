#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

// The attachment previews of the task detail: a tapped photo or document is downloaded (without
// the bearer token, like every medium) and ends in exactly one of three outcomes: a Markdown
// document for the app's Markdown viewer (kept in memory), a local copy for the preview window,
// or an error text for the alert. A preview started by a tap runs to its end even when the screen
// has gone; it then writes nothing.
//
// Local copies go to a private folder of the user's cache (0700, files 0600), named by a UUID made
// from the file's URL and an extension that holds only lower-case letters and digits, so nothing
// the server sends can choose where a copy lands. Copies are kept; the folder is the app's own.
// A file opened again reuses its copy, which is written again only when the bytes changed.
// Turning a download into text and comparing it with its copy run off the GUI thread; a Markdown
// document is kept only as far as the viewer shows it (see AttachmentPreviewWindow::textLimitBytes).
class AttachmentPreview : public QObject
{
    Q_OBJECT
    Q_PROPERTY(std::optional<QUrl> downloadingPreviewURL READ downloadingPreviewURL NOTIFY downloadingPreviewURLChanged)
    Q_PROPERTY(std::optional<QString> previewFile READ previewFile NOTIFY previewFileChanged)
    Q_PROPERTY(std::optional<QString> markdownText READ markdownText NOTIFY markdownTextChanged)
    Q_PROPERTY(std::optional<QString> previewLoadError READ previewLoadError NOTIFY previewLoadErrorChanged)

public:
    static inline const QString notUTF8Text =
        QStringLiteral("El archivo Markdown no está en un formato de texto reconocible.");
    static constexpr qsizetype maximumExtensionLength = 10;

    explicit AttachmentPreview(QObject *parent = nullptr);

    // The file whose download is running (one slot: the last tap holds it).
    const std::optional<QUrl> &downloadingPreviewURL() const { return m_downloading; }
    bool isDownloading(const QUrl &url) const { return m_downloading == url; }
    // The local copy to show in the preview window, and the name the server gave the file.
    const std::optional<QString> &previewFile() const { return m_previewFile; }
    const QString &previewName() const { return m_previewName; }
    // A Markdown document to show: its title (the URL's file name) and its text, at most a few
    // bytes past the text preview's limit (so the viewer can tell that it cut it).
    const std::optional<QString> &markdownTitle() const { return m_markdownTitle; }
    const std::optional<QString> &markdownText() const { return m_markdownText; }
    const std::optional<QString> &previewLoadError() const { return m_previewLoadError; }

    // Numbers the documents and copies handed out, so a presentation that closes can tell whether
    // the fields still hold what it showed (two files may have the same text or copy).
    quint64 markdownSerial() const { return m_markdownSerial; }
    quint64 previewFileSerial() const { return m_previewFileSerial; }

    // Each presentation clears its own field when it closes.
    void clearPreviewFile();
    void clearMarkdown(); // the text, then the title
    void clearPreviewLoadError();

    // Downloads `url` and sets one of the three outcomes; clears downloadingPreviewURL last.
    QCoro::Task<> openPreview(QUrl url);

    // The private folder of the copies, created (0700) when missing; empty when it can't be made.
    static QString previewDirectory();
    // The lower-cased extension of the URL's file name with only its letters and digits kept, at
    // most maximumExtensionLength of them; "bin" when nothing is left.
    static QString copyExtension(const QUrl &url);
    // Where the copy of `url` goes: the folder, a name-based UUID of the URL, copyExtension().
    static QString copyPath(const QUrl &url);
    // Makes the copy of `url` hold `data` (0600) and returns its path, leaving a copy that holds
    // them already untouched; on failure an empty text, with the reason in `error`. It reads and
    // writes files: call it off the GUI thread.
    static QString writeCopy(const QByteArray &data, const QUrl &url, QString *error);

signals:
    void downloadingPreviewURLChanged();
    void previewFileChanged();
    void markdownTextChanged();
    void previewLoadErrorChanged();

private:
    void setDownloading(const std::optional<QUrl> &url);
    void setPreviewLoadError(const QString &text);

    std::optional<QUrl> m_downloading;
    std::optional<QString> m_previewFile;
    QString m_previewName;
    std::optional<QString> m_markdownTitle;
    std::optional<QString> m_markdownText;
    std::optional<QString> m_previewLoadError;
    quint64 m_outcomes = 0;
    quint64 m_markdownSerial = 0;
    quint64 m_previewFileSerial = 0;
};
