#pragma once

#include "core/Attachment.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

#include <optional>

class QLabel;
class QPushButton;

// The task editor's row for one attachable file: its title with a symbol, the chosen file's name
// and size (or a hint about the file the task already has), "Quitar" and "Elegir…"/"Cambiar…".
//
// Choosing opens a file dialog limited to the kind's content types; the picked file is read into
// an Attachment and reported through attachmentPicked(). A file larger than `sizeLimit` is not
// read: it is kept by name and size, and the save refuses it with its name. The field checks
// nothing else and uploads nothing.
class AttachmentField : public QWidget
{
    Q_OBJECT

public:
    enum class Kind { image, document };

    // Files above this size are refused before anything is sent (8 MB).
    static constexpr qint64 uploadLimitBytes = 8 * 1024 * 1024;
    // "«name» supera el límite de 8 MB."
    static QString sizeLimitText(const QString &filename);

    static inline const QString readErrorPrefix = QStringLiteral("No se pudo leer el archivo: ");

    AttachmentField(const QString &label, const QString &systemImage, Kind kind, qint64 sizeLimit,
                    QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    std::optional<Attachment> attachment() const { return m_attachment; }
    // What the draft holds now; shown at once, reported nowhere.
    void setAttachment(const std::optional<Attachment> &attachment);
    void setExistingHint(const std::optional<QString> &hint);
    std::optional<QString> readError() const { return m_readError; }

    // Opens the file dialog (window-modal, no nested event loop).
    void choose();
    // What the dialog does with the file picked: reads it, or shows why it could not.
    void importFile(const QString &path);

    // The content types the dialog offers for a kind, in order.
    static QStringList allowedMimeTypes(Kind kind);
    // A file dialog filter for content types: every extension known for them, in lower and upper
    // case (some dialogs match case-sensitively), e.g. "Imágenes (*.png *.PNG)".
    static QString nameFilter(const QString &title, const QStringList &mimeTypes);
    // Reads a picked file whole, or only its size when it is larger than `sizeLimit` (never more
    // than sizeLimit + 1 bytes are read); a negative limit reads any size. On failure: nothing,
    // and `error` says why ("No se pudo leer el archivo: " and the system's text).
    static std::optional<Attachment> readFile(const QString &path, qint64 sizeLimit, QString *error);
    // A window-modal file dialog over `receiver`'s window for one existing file; `onPicked` gets
    // its path (while `receiver` lives).
    static void openFileDialog(QWidget *receiver, const QString &objectName, const QString &title,
                               const QString &filter, const std::function<void(const QString &)> &onPicked);
    // "name · size" as the row shows it.
    static QString fileLine(const Attachment &attachment);

    QPushButton *chooseButton() const { return m_choose; }
    QPushButton *removeButton() const { return m_remove; }
    QLabel *infoLabel() const { return m_info; }
    QLabel *errorLabel() const { return m_error; }

signals:
    // A new file was picked, or "Quitar" removed it (nothing).
    void attachmentPicked(const std::optional<Attachment> &attachment);

protected:
    void changeEvent(QEvent *event) override;

private:
    void remove();
    void refresh();
    void updateColors();

    const Kind m_kind;
    const QString m_label;
    const QString m_systemImage;
    const qint64 m_sizeLimit;
    std::optional<Attachment> m_attachment;
    std::optional<QString> m_existingHint;
    std::optional<QString> m_readError;

    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_choose = nullptr;
    QLabel *m_info = nullptr;
    QLabel *m_error = nullptr;
};
