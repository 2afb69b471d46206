/*
 * Keeps one optional attachment and shows it as a row with choose and remove buttons, an info line
 * and an error line. Choosing opens a dialog whose picked path goes through importFile to
 * readFile; the result is stored, the row refreshed, and then the signal sent. Changes from
 * outside come through setAttachment and setExistingHint, which refresh but emit nothing. Texts
 * and visibility are derived from the stored state in refresh, colours from the palette in
 * updateColors.
 */
#include "ui/AttachmentField.h"

#include "core/MultipartForm.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int iconSize = 16;

// Every extension the upload forms know a content type for.
const QStringList knownExtensions{u"jpg"_s, u"jpeg"_s, u"png"_s, u"gif"_s, u"webp"_s,
                                  u"pdf"_s, u"txt"_s,  u"md"_s,  u"markdown"_s};

void setForeground(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

QLabel *captionLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFont(textStyleFont(TextStyle::Caption));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->hide();
    return label;
}

} // namespace

AttachmentField::AttachmentField(const QString &label, const QString &systemImage, Kind kind, qint64 sizeLimit,
                                 QWidget *parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_label(label)
    , m_systemImage(systemImage)
    , m_sizeLimit(sizeLimit)
{
    setObjectName(QStringLiteral("AttachmentField"));
    setAccessibleName(label);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    auto *row = new QHBoxLayout;
    m_icon = new QLabel(this);
    m_icon->setFixedSize(iconSize, iconSize);
    row->addWidget(m_icon);
    m_title = new QLabel(label, this);
    m_title->setAccessibleName(label);
    row->addWidget(m_title);
    row->addStretch(1);
    m_remove = new QPushButton(QStringLiteral("Quitar"), this);
    m_remove->setObjectName(QStringLiteral("remove"));
    m_remove->setAccessibleName(QStringLiteral("Quitar"));
    m_remove->setFlat(true);
    // Without this, a push button inside a dialog becomes auto-default and Enter in another field
    // could press it.
    m_remove->setAutoDefault(false);
    row->addWidget(m_remove);
    m_choose = new QPushButton(this);
    m_choose->setObjectName(QStringLiteral("choose"));
    m_choose->setAutoDefault(false);
    row->addWidget(m_choose);
    layout->addLayout(row);

    m_info = captionLabel(this);
    m_info->setObjectName(QStringLiteral("info"));
    layout->addWidget(m_info);
    m_error = captionLabel(this);
    m_error->setObjectName(QStringLiteral("readError"));
    layout->addWidget(m_error);

    connect(m_choose, &QPushButton::clicked, this, &AttachmentField::choose);
    connect(m_remove, &QPushButton::clicked, this, &AttachmentField::remove);
    // Both calls use the child widgets, so they must come after all of them have been created.
    updateColors();
    refresh();
}

void AttachmentField::setAttachment(const std::optional<Attachment> &attachment)
{
    if (m_attachment == attachment)
        return;
    m_attachment = attachment;
    refresh();
}

void AttachmentField::setExistingHint(const std::optional<QString> &hint)
{
    m_existingHint = hint;
    refresh();
}

QString AttachmentField::sizeLimitText(const QString &filename)
{
    return QStringLiteral("«%1» supera el límite de 8 MB.").arg(filename);
}

QStringList AttachmentField::allowedMimeTypes(Kind kind)
{
    switch (kind) {
    case Kind::image:
        return {u"image/jpeg"_s, u"image/png"_s, u"image/gif"_s, u"image/webp"_s};
    case Kind::document:
        return {u"application/pdf"_s, u"text/plain"_s, u"text/markdown"_s};
    }
    // Reached only by a value outside the enum; the switch has no default, so compilers can warn
    // when a new kind is not handled.
    return {};
}

// Lower-case patterns come first, then the same list in upper case: if png and gif match, the
// result is "title (*.png *.gif *.PNG *.GIF)". A type with no known extension adds no pattern.
QString AttachmentField::nameFilter(const QString &title, const QStringList &mimeTypes)
{
    QStringList lower;
    for (const QString &type : mimeTypes) {
        for (const QString &extension : knownExtensions) {
            if (MultipartForm::mimeTypeForExtension(extension) == type)
                lower.append(QStringLiteral("*.") + extension);
        }
    }
    QStringList patterns = lower;
    for (const QString &pattern : lower)
        patterns.append(pattern.toUpper());
    return title + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

// There are three outcomes: the whole content, an attachment with empty data and a recorded size
// when the file is over the limit, or nothing on failure. Callers must therefore not take a
// returned attachment as proof that its data was read.
std::optional<Attachment> AttachmentField::readFile(const QString &path, qint64 sizeLimit, QString *error)
{
    QFile file(path);
    const QString filename = QFileInfo(path).fileName();
    const auto failed = [&] {
        if (error)
            *error = readErrorPrefix + file.errorString();
        return std::nullopt;
    };
    if (!file.open(QIODevice::ReadOnly))
        return failed();
    // A size equal to the limit passes: with 8388608 bytes allowed, a reported 8388609 returns
    // here without reading any content.
    if (sizeLimit >= 0 && file.size() > sizeLimit)
        return Attachment{QUuid::createUuid(), filename, {}, file.size()};
    // The size the file system gives may be stale or zero (a device, a growing file): read no
    // more than one byte past the limit either way.
    QByteArray data = sizeLimit >= 0 ? file.read(sizeLimit + 1) : file.readAll();
    if (file.error() != QFileDevice::NoError)
        return failed();
    // The extra byte read shows that the limit was passed. A source that reports size 0 is
    // recorded as limit + 1, so the stored size is above the limit whatever the file system says.
    if (sizeLimit >= 0 && data.size() > sizeLimit)
        return Attachment{QUuid::createUuid(), filename, {}, std::max<qint64>(file.size(), data.size())};
    return Attachment{QUuid::createUuid(), filename, std::move(data), std::nullopt};
}

QString AttachmentField::fileLine(const Attachment &attachment)
{
    // The SI format counts in thousands: 1500000 bytes read as 1.5 MB in an English locale.
    return attachment.filename + QStringLiteral(" · ")
        + QLocale().formattedDataSize(attachment.size(), 1, QLocale::DataSizeSIFormat);
}

void AttachmentField::openFileDialog(QWidget *receiver, const QString &objectName, const QString &title,
                                     const QString &filter, const std::function<void(const QString &)> &onPicked)
{
    auto *dialog = new QFileDialog(receiver->window(), title);
    dialog->setObjectName(objectName);
    // open() returns before the user has chosen, so no caller is left to delete the dialog; it
    // deletes itself on closing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(filter);
    // The dialog belongs to the window and can outlive the receiver. Naming the receiver as
    // context ends the connection with it, so a callback that captured it is not run afterwards.
    connect(dialog, &QFileDialog::fileSelected, receiver, onPicked);
    dialog->open();
}

void AttachmentField::choose()
{
    openFileDialog(this, QStringLiteral("AttachmentFileDialog"), m_label,
                   nameFilter(m_kind == Kind::image ? QStringLiteral("Imágenes") : QStringLiteral("Documentos"),
                              allowedMimeTypes(m_kind)),
                   [this](const QString &path) { importFile(path); });
}

// On failure the previous attachment stays and no signal is sent; only the error line changes. A
// successful import also clears the error of an earlier attempt.
void AttachmentField::importFile(const QString &path)
{
    m_readError.reset();
    QString error;
    if (std::optional<Attachment> file = readFile(path, m_sizeLimit, &error)) {
        m_attachment = std::move(file);
        // Refreshed before the signal, so a listener that looks at the row sees the new file.
        refresh();
        emit attachmentPicked(m_attachment);
        return;
    }
    m_readError = error;
    refresh();
}

// With the attachment gone, the info line falls back to the existing hint if there is one.
void AttachmentField::remove()
{
    m_attachment.reset();
    refresh();
    emit attachmentPicked(std::nullopt);
}

// Nothing else updates the row's texts, so each change to the attachment, hint or read error has
// to be followed by this call. An attachment takes precedence over the hint.
void AttachmentField::refresh()
{
    m_remove->setVisible(m_attachment.has_value());
    m_choose->setText(m_attachment ? QStringLiteral("Cambiar…") : QStringLiteral("Elegir…"));
    m_choose->setAccessibleName(m_choose->text());
    QString info;
    if (m_attachment)
        info = fileLine(*m_attachment);
    else if (m_existingHint)
        info = *m_existingHint;
    m_info->setText(info);
    m_info->setAccessibleName(info);
    m_info->setVisible(m_attachment || m_existingHint);
    m_error->setText(m_readError.value_or(QString()));
    m_error->setAccessibleName(m_error->text());
    m_error->setVisible(m_readError.has_value());
}

void AttachmentField::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        updateColors();
}

void AttachmentField::updateColors()
{
    // Read from the field's own palette, since the labels' text colours have been overridden. Only
    // the children's palettes are written, so this does not bring the field another palette
    // change.
    const QPalette base = palette();
    m_icon->setPixmap(symbolIcon(m_systemImage, base).pixmap(iconSize, iconSize));
    setForeground(m_info, secondaryTextColor(base));
    setForeground(m_error, systemRed(base));
    QPalette removePalette = m_remove->palette();
    removePalette.setColor(QPalette::ButtonText, systemRed(base));
    m_remove->setPalette(removePalette);
}
