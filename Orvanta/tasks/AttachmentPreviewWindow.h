#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class QLabel;
class QPdfDocument;
class QScrollArea;

// The app's own preview of a downloaded attachment's local copy: an image (zoomable), a PDF, plain
// text, or, for any other type, its name, type and size. The file is only read, never handed to
// another program. Emits closeRequested() on "Cerrar".
class AttachmentPreviewWindow : public QWidget
{
    Q_OBJECT

public:
    enum class Kind { image, pdf, text, other };

    // `path` is the local copy; `name` the file name the server gave it.
    AttachmentPreviewWindow(const QString &path, const QString &name, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    QString name() const { return m_name; }
    // The view an extension asks for (images and PDF are then checked by reading the file).
    static Kind kindForExtension(const QString &extension);

    // The image's scale (1 = actual size).
    qreal zoom() const { return m_zoom; }
    void setZoom(qreal zoom);

    QSize sizeHint() const override { return {760, 600}; }

signals:
    void closeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makeImageView();
    QWidget *makePdfView();
    QWidget *makeTextView(const QString &path);
    QWidget *makeInfoView(const QString &path);

    QString m_name;
    Kind m_kind = Kind::other;
    QImage m_image;
    QLabel *m_imageLabel = nullptr;
    QScrollArea *m_imageArea = nullptr;
    QPdfDocument *m_pdf = nullptr;
    qreal m_zoom = 1;
};
