// The attachment row: the dialog's filters, reading a picked file (and not reading one that is too
// large), the read errors, and what the row shows in each state.
#include "ui/AttachmentField.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/inotify.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Lets the enum be the type of a test column, whose values travel through Qt's metatype system.
// The macro has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(AttachmentField::Kind)

namespace {

// 8,388,608 bytes, the largest size still read. It is 64-bit so that sizes derived from it, such
// as one byte more, compare with file sizes without conversion.
constexpr qint64 limit = 8 * 1024 * 1024;

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &data)
{
    QFile file(dir.filePath(name));
    // A short write counts as a failure too, and `qFatal` ends the whole run, since no test means
    // anything without its file.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(name));
    // Returns the full path, not the bare name. The file is closed, and its buffer flushed, when
    // the local QFile goes out of scope, before the caller opens it.
    return file.fileName();
}

// A file of `size` bytes that takes no room on disk.
QString sparseFile(const QTemporaryDir &dir, const QString &name, qint64 size)
{
    QFile file(dir.filePath(name));
    // Growing a file by `resize` writes no data, so a file of five gigabytes is made at once on a
    // file system that supports holes.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        qFatal("cannot make %s", qPrintable(name));
    return file.fileName();
}

// Tells whether any of a file's bytes were read since the watch began: the kernel reports every
// read that returns data, however fast it was.
class ReadWatch
{
public:
    // The descriptor is non-blocking so that `bytesRead` can ask without waiting when nothing has
    // happened. Only reads made after construction are reported, so the watch must be set up
    // before the call under test.
    explicit ReadWatch(const QString &path)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // Only IN_ACCESS is asked for: opening the file or asking for its size raises no event.
        // The path is encoded the way Qt encodes file names, because these have accents.
        if (m_fd < 0 || inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_ACCESS) < 0)
            qFatal("cannot watch %s", qPrintable(path));
    }
    ~ReadWatch() { ::close(m_fd); }
    // A copy would close the same descriptor a second time.
    ReadWatch(const ReadWatch &) = delete;
    ReadWatch &operator=(const ReadWatch &) = delete;

    // Taking the events empties the queue, so a second call answers only for reads made since the
    // first.
    bool bytesRead() const
    {
        // The kernel writes `inotify_event` records into the buffer, hence the alignment.
        alignas(inotify_event) char events[4096];
        // With no event waiting, the non-blocking read returns -1, which counts as nothing read.
        return ::read(m_fd, events, sizeof events) > 0;
    }

private:
    int m_fd;
};

} // namespace

// The first tests call the field's static functions, for filters, types and file reading; the
// later ones build a field and follow its buttons, labels and signal through picks, failures and
// removal. All files live in temporary folders that go away with each test.
class tst_AttachmentField : public QObject
{
    Q_OBJECT

private slots:
    void nameFilter_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<QString>("filter");

        // Each extension is expected in lower case and then again in upper case, in the order of
        // the types, so that names such as INFORME.PDF match where case counts.
        QTest::newRow("photos") << u"Imágenes"_s << AttachmentField::allowedMimeTypes(AttachmentField::Kind::image)
                                << u"Imágenes (*.jpg *.jpeg *.png *.gif *.webp *.JPG *.JPEG *.PNG *.GIF *.WEBP)"_s;
        QTest::newRow("documents")
            << u"Documentos"_s << AttachmentField::allowedMimeTypes(AttachmentField::Kind::document)
            << u"Documentos (*.pdf *.txt *.md *.markdown *.PDF *.TXT *.MD *.MARKDOWN)"_s;
        QTest::newRow("plan images") << u"Imágenes"_s << QStringList{u"image/jpeg"_s, u"image/png"_s, u"image/webp"_s}
                                     << u"Imágenes (*.jpg *.jpeg *.png *.webp *.JPG *.JPEG *.PNG *.WEBP)"_s;
    }

    void nameFilter()
    {
        QFETCH(QString, title);
        QFETCH(QStringList, types);
        QFETCH(QString, filter);
        QCOMPARE(AttachmentField::nameFilter(title, types), filter);
    }

    void allowedMimeTypes()
    {
        QCOMPARE(AttachmentField::allowedMimeTypes(AttachmentField::Kind::image),
                 (QStringList{u"image/jpeg"_s, u"image/png"_s, u"image/gif"_s, u"image/webp"_s}));
        QCOMPARE(AttachmentField::allowedMimeTypes(AttachmentField::Kind::document),
                 (QStringList{u"application/pdf"_s, u"text/plain"_s, u"text/markdown"_s}));
    }

    void readFile_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("read"); // whether the bytes are kept

        QTest::newRow("empty file") << qint64(0) << true;
        QTest::newRow("small file") << qint64(3) << true;
        QTest::newRow("exactly the limit") << limit << true;
        QTest::newRow("one byte over") << limit + 1 << false;
        // A size that does not fit in 32 bits. The first factor is made 64-bit so that the product
        // does not overflow an int.
        QTest::newRow("five gigabytes") << qint64(5) * 1024 * 1024 * 1024 << false;
    }

    void readFile()
    {
        QFETCH(qint64, size);
        QFETCH(bool, read);

        QTemporaryDir dir;
        // The space, the accent and the upper-case extension must come back unchanged in
        // `filename`.
        const QString path = sparseFile(dir, u"Plano Sótano.PNG"_s, size);
        const ReadWatch watch(path);
        QString error;
        // A file over the limit is not an error: it gives an attachment and leaves `error` empty.
        const std::optional<Attachment> file = AttachmentField::readFile(path, limit, &error);
        QVERIFY(file);
        QVERIFY(error.isEmpty());
        QCOMPARE(file->filename, u"Plano Sótano.PNG"_s);
        QCOMPARE(file->size(), size);
        // Over the limit the data is empty and the size is kept in `unreadSize`, from which
        // `size()` must still give the true figure.
        QCOMPARE(file->data.size(), read ? size : 0);
        QCOMPARE(file->unreadSize.has_value(), !read);
        // A file known to be too large is refused by its size alone.
        QCOMPARE(watch.bytesRead(), read && size > 0);
    }

    void readErrors_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("file gone") << u"no-existe.pdf"_s;
        QTest::newRow("a folder") << u"carpeta"_s;
    }

    void readErrors()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        // Made for both rows. The folder exists but cannot be read as a file, while the other name
        // is missing altogether.
        QDir(dir.path()).mkdir(u"carpeta"_s);
        QString error;
        QVERIFY(!AttachmentField::readFile(dir.filePath(name), limit, &error));
        QVERIFY2(error.startsWith(u"No se pudo leer el archivo: "_s), qPrintable(error));
        // Something must follow the prefix, so the message also gives a reason.
        QVERIFY(error.size() > AttachmentField::readErrorPrefix.size());
    }

    void rowStates()
    {
        QTemporaryDir dir;
        const QString photo = writeFile(dir, u"foto.png"_s, "png");
        const QString empty = writeFile(dir, u"vacio.txt"_s, "");
        AttachmentField field(u"Foto"_s, u"photo"_s, AttachmentField::Kind::image, limit);
        field.setExistingHint(u"Ya hay una imagen; subir otra la reemplaza."_s);
        field.show();
        // Connected before the first pick, so its count covers all the signals of this test.
        QSignalSpy picked(&field, &AttachmentField::attachmentPicked);

        // Nothing chosen: "Elegir…" and the hint.
        QCOMPARE(field.chooseButton()->text(), u"Elegir…"_s);
        QVERIFY(field.removeButton()->isHidden());
        QCOMPARE(field.infoLabel()->text(), u"Ya hay una imagen; subir otra la reemplaza."_s);
        QVERIFY(field.errorLabel()->isHidden());

        field.importFile(photo);
        QCOMPARE(picked.count(), 1);
        // A copy, because the next pick replaces the field's attachment and its id is needed to
        // compare.
        const Attachment first = *field.attachment();
        QCOMPARE(first.data, "png");
        QCOMPARE(field.chooseButton()->text(), u"Cambiar…"_s);
        QVERIFY(!field.removeButton()->isHidden());
        QVERIFY(field.infoLabel()->text().startsWith(u"foto.png · 3"_s));

        // The same file again is a new pick.
        field.importFile(photo);
        // The bytes and the path are the same, yet the signal is sent again and the id below
        // changes.
        QCOMPARE(picked.count(), 2);
        QVERIFY(field.attachment()->id != first.id);

        // A failed read keeps the file and says why; a later pick clears the error.
        field.importFile(dir.filePath(u"borrado.png"_s));
        // A failed read sends no signal, so the count stays where it was.
        QCOMPARE(picked.count(), 2);
        QCOMPARE(field.attachment()->data, "png");
        QVERIFY(field.errorLabel()->text().startsWith(u"No se pudo leer el archivo: "_s));
        QVERIFY(!field.errorLabel()->isHidden());
        field.importFile(empty);
        QVERIFY(field.errorLabel()->isHidden());
        // An empty file is still an attachment, with empty data; this is different from having
        // none, as after removal.
        QCOMPARE(field.attachment()->data, QByteArray());
        // Built with QLocale because the number and unit are written according to the locale.
        QCOMPARE(field.infoLabel()->text(), u"vacio.txt · "_s + QLocale().formattedDataSize(0, 1, QLocale::DataSizeSIFormat));

        // "Quitar" removes the file and brings the hint back; an error shown stays.
        field.importFile(dir.filePath(u"borrado.png"_s));
        QTest::mouseClick(field.removeButton(), Qt::LeftButton);
        // Two picks of the photo, one of the empty file and this removal make four; the two failed
        // reads add nothing.
        QCOMPARE(picked.count(), 4);
        // The signal carries an optional, and removal sends it empty.
        QVERIFY(!picked.last().first().value<std::optional<Attachment>>());
        QVERIFY(!field.attachment());
        QCOMPARE(field.chooseButton()->text(), u"Elegir…"_s);
        QVERIFY(field.removeButton()->isHidden());
        QCOMPARE(field.infoLabel()->text(), u"Ya hay una imagen; subir otra la reemplaza."_s);
        QVERIFY(!field.errorLabel()->isHidden());
    }

    void tooLargeFileIsKeptByNameAndSize()
    {
        QTemporaryDir dir;
        AttachmentField field(u"Documento"_s, u"doc"_s, AttachmentField::Kind::document, limit);
        field.importFile(sparseFile(dir, u"plano.pdf"_s, limit + 1));
        QVERIFY(field.attachment());
        QCOMPARE(field.attachment()->size(), limit + 1);
        QVERIFY(field.attachment()->data.isEmpty());
        // The size is shown in decimal units: 8,388,609 bytes are 8.39 million, rounded to 8.4.
        QVERIFY(field.infoLabel()->text().startsWith(u"plano.pdf · 8.4"_s));
    }

    void chooseOpensTheFilteredDialog_data()
    {
        QTest::addColumn<AttachmentField::Kind>("kind");
        QTest::addColumn<QString>("filter");
        QTest::newRow("image") << AttachmentField::Kind::image
                               << u"Imágenes (*.jpg *.jpeg *.png *.gif *.webp *.JPG *.JPEG *.PNG *.GIF *.WEBP)"_s;
        QTest::newRow("document") << AttachmentField::Kind::document
                                  << u"Documentos (*.pdf *.txt *.md *.markdown *.PDF *.TXT *.MD *.MARKDOWN)"_s;
    }

    void chooseOpensTheFilteredDialog()
    {
        QFETCH(AttachmentField::Kind, kind);
        QFETCH(QString, filter);
        QTemporaryDir dir;
        // Both rows pick this PDF, the image one too, so the field must take what the dialog
        // returns even when its filter would not list it.
        const QString path = writeFile(dir, u"INFORME.PDF"_s, "%PDF");
        QWidget window;
        // The window owns the field and deletes it.
        auto *field = new AttachmentField(u"Adjunto"_s, u"doc"_s, kind, limit, &window);
        window.show();

        QTest::mouseClick(field->chooseButton(), Qt::LeftButton);
        // The click has already returned, so the dialog must open without waiting for an answer,
        // and it must be found under the window by its object name.
        auto *dialog = window.findChild<QFileDialog *>(u"AttachmentFileDialog"_s);
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
        QCOMPARE(dialog->nameFilters(), QStringList{filter});

        dialog->selectFile(path);
        // `accept` is protected in QFileDialog, so it is called by name through the meta-object.
        // The call is direct within one thread, so the file is already attached on the next line.
        QMetaObject::invokeMethod(dialog, "accept");
        QVERIFY(field->attachment());
        QCOMPARE(field->attachment()->filename, u"INFORME.PDF"_s);
        QCOMPARE(field->attachment()->data, "%PDF");
    }
};

// Creates a QApplication, which the widgets and the dialog need.
QTEST_MAIN(tst_AttachmentField)
#include "tst_AttachmentField.moc"
