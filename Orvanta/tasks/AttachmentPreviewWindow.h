#pragma once

#include <QCoroTask>
#include <QImage>
#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>

class DocumentReading;
class QHBoxLayout;
class QLabel;
class QPdfDocument;
class QScrollArea;
class TextColumn;
class TextColumnSource;

// The app's own preview of a downloaded attachment's local copy: an image (zoomable), a PDF, plain
// text, or, for any other type, its name, type and size. The file is only read, never handed to
// another program. An image is decoded off the GUI thread, within the bounds every downloaded
// picture keeps and at most at the size of the screen, while the window shows it is loading; an
// image or PDF that can't be read says so. Text longer than textLimitBytes shows its first part
// under a notice; it is read and decoded off the GUI thread and shown in a text column that lays
// out only the lines near its view.
// Emits closeRequested() on "Cerrar".
class AttachmentPreviewWindow : public QWidget
{
    Q_OBJECT

public:
    enum class Kind { image, pdf, text, other };

    static constexpr qint64 textLimitBytes = 4 * 1024 * 1024;
    static inline const QString textLimitNotice =
        QStringLiteral("El archivo es demasiado largo: se muestran sus primeros 4 MB.");
    static inline const QString imageFailureText = QStringLiteral("No se pudo decodificar la imagen.");
    static inline const QString pdfFailureText = QStringLiteral("No se pudo abrir el PDF.");

    // `path` is the local copy; `name` the file name the server gave it.
    AttachmentPreviewWindow(const QString &path, const QString &name, QWidget *parent = nullptr);
    ~AttachmentPreviewWindow() override;

    Kind kind() const { return m_kind; }
    QString name() const { return m_name; }
    // The view an extension asks for (images and PDF are then checked by reading the file).
    static Kind kindForExtension(const QString &extension);

    // Whether the image is still being decoded; imageLoaded() is emitted when it ends either way.
    bool isImageLoading() const { return m_imageLoading; }

    // Why the image or PDF isn't shown; empty when it is.
    QString failure() const { return m_failure; }
    // The decoded image's size: the picture's own, or smaller to fit the screen.
    QSize imageSize() const { return m_image.size(); }
    // The largest image decoded: the available screen area in device pixels.
    QSize imageBound() const;

    // The decoded image's scale (1 = one image pixel per device-independent pixel).
    qreal zoom() const { return m_zoom; }
    void setZoom(qreal zoom);

    // Whether the text of a text preview is in its view yet; textRendered() tells when it is.
    bool isTextRendered() const { return m_textRendered; }
    // The text preview's column.
    TextColumn *textColumn() const { return m_textColumn; }

    // The notice over a text shown only up to textLimitBytes.
    static QLabel *makeTextLimitNotice(QWidget *parent);

    QSize sizeHint() const override { return {760, 600}; }

signals:
    void closeRequested();
    void imageLoaded();
    void textRendered();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> loadImage(QString path, QSize bound);
    QWidget *makeLoadingView();
    QWidget *makeImageView();
    QWidget *makeFailureView(const QString &text);
    QWidget *makePdfView();
    QWidget *makeTextView(const QString &path);
    QWidget *makeInfoView(const QString &path);

    QString m_name;
    Kind m_kind = Kind::other;
    QImage m_image;
    QString m_failure;
    QWidget *m_imageCanvas = nullptr;
    QScrollArea *m_imageArea = nullptr;
    QPdfDocument *m_pdf = nullptr;
    QHBoxLayout *m_header = nullptr;
    QWidget *m_loadingView = nullptr;
    bool m_imageLoading = false;
    // Set when the window goes, so that a decode under way stops.
    std::shared_ptr<std::atomic_bool> m_imageCancelled = std::make_shared<std::atomic_bool>(false);
    qreal m_zoom = 1;
    bool m_textRendered = false;
    TextColumn *m_textColumn = nullptr;
    std::unique_ptr<TextColumnSource> m_textSource;
    std::unique_ptr<DocumentReading> m_textReading;
};
