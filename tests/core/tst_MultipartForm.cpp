/*
 * Pins the exact bytes of multipart/form-data bodies, where one misplaced line break changes how a
 * server splits the parts. A form collects fields, files and raw pieces; body gives what has been
 * gathered so far, and finalized adds the closing delimiter. Most tests pass a fixed boundary so
 * the whole output can be compared. The rest cover the generated boundary, the escaping of file
 * names and the choice of a MIME type from the extension.
 */
#include "core/MultipartForm.h"

#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_MultipartForm : public QObject
{
    Q_OBJECT

private slots:
    void newFormIsEmptyWithAFreshBoundary()
    {
        const MultipartForm form;
        QVERIFY(form.isEmpty());
        QVERIFY(form.body().isEmpty());
        // "Boundary-" has 9 characters and the UUID text 36.
        QCOMPARE(form.boundary().size(), 45);
        static const QRegularExpression shape(
            u"^Boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);
        QVERIFY2(shape.match(form.boundary()).hasMatch(), qPrintable(form.boundary()));
        // Each form draws its own boundary.
        QVERIFY(MultipartForm().boundary() != form.boundary());
        QCOMPARE(form.contentType(), u"multipart/form-data; boundary="_s + form.boundary());
    }

    void textPartsAreWrittenUnchanged_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("plain") << u"Fuga"_s
                               << QByteArray("--B\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nFuga\r\n");
        // A null value still makes a complete part: the headers, the blank line and an empty
        // content followed by its line break.
        QTest::newRow("empty value") << QString()
                                     << QByteArray("--B\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n\r\n");
        // Line breaks are not normalised: the CRLF and the lone LF both stay as typed, and quotes
        // in a value need no escaping, unlike those in a file name.
        QTest::newRow("line breaks and accents")
            << u"Línea 1\r\nLínea \"2\"\n"_s
            << QByteArray("--B\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nL\xc3\xadnea 1\r\nL\xc3\xadnea \"2\"\n\r\n");
    }

    void textPartsAreWrittenUnchanged()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, body);
        MultipartForm form(u"B"_s);
        form.addField(u"title"_s, value);
        QVERIFY(!form.isEmpty());
        QCOMPARE(form.body(), body);
    }

    void closedFormWithOneFieldEndsWithTheDelimiter()
    {
        MultipartForm form(u"Boundary-0A1B"_s);
        form.addField(u"name"_s, u"Planta baja"_s);
        QCOMPARE(form.finalized(),
                 QByteArray("--Boundary-0A1B\r\n"
                            "Content-Disposition: form-data; name=\"name\"\r\n"
                            "\r\n"
                            "Planta baja\r\n"
                            "--Boundary-0A1B--\r\n"));
        // closing does not change the form
        QCOMPARE(form.finalized(), form.body() + "--Boundary-0A1B--\r\n");
    }

    void fieldThenFileExactBytes()
    {
        MultipartForm form(u"B"_s);
        form.addField(u"name"_s, u"Planta 1"_s);
        // The explicit length keeps the bytes after the embedded zero, which would otherwise end
        // the text; 17 counts the 16 written bytes and the literal's own closing zero. The content
        // also contains a line that looks like a delimiter, to show that file bytes are never
        // altered.
        const QByteArray image("\x89PNG\r\n\x1a\n\0\r\n--B\r\n", 17);
        // Without a type argument the form derives it from the name, here image/png despite the
        // capitals.
        form.addFile(u"map"_s, u"planta.PNG"_s, image);
        const QByteArray expected = "--B\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nPlanta 1\r\n"
                                    "--B\r\nContent-Disposition: form-data; name=\"map\"; filename=\"planta.PNG\"\r\n"
                                    "Content-Type: image/png\r\n\r\n"
                                    + image + "\r\n--B--\r\n";
        QCOMPARE(form.finalized(), expected);
    }

    void rawAppendLeavesIsEmptyAlone()
    {
        MultipartForm form(u"B"_s);
        form.append(u"--B\r\n"_s);
        form.append(QByteArray("\0\xff", 2));
        // isEmpty asks whether a field or file was added, not whether there are bytes: the body
        // already holds 7 here. Adding a file counts even when its content is empty.
        QVERIFY(form.isEmpty());
        QCOMPARE(form.body(), QByteArray("--B\r\n\0\xff", 7));
        form.addFile(u"file"_s, u"nota.txt"_s, u"text/plain"_s, QByteArray());
        QVERIFY(!form.isEmpty());
    }

    void fileNamesCannotForgeHeaders_data()
    {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("plain") << u"foto.jpg"_s << QByteArray("foto.jpg");
        QTest::newRow("accents stay UTF-8") << u"café ñ.jpg"_s << QByteArray("caf\xc3\xa9 \xc3\xb1.jpg");
        QTest::newRow("quote") << u"a\"b.jpg"_s << QByteArray("a%22b.jpg");
        // Quotes, CR and LF become %22, %0D and %0A, so the name cannot close its quoted string or
        // begin a new header line. The rest of the injected text stays readable inside the name.
        QTest::newRow("header injection") << u"x.jpg\"\r\nContent-Type: text/html\r\n\r\n<script>"_s
                                          << QByteArray("x.jpg%22%0D%0AContent-Type: text/html%0D%0A%0D%0A<script>");
        QTest::newRow("lone line feed") << u"a\nb.png"_s << QByteArray("a%0Ab.png");
        // The percent sign itself is not escaped, so the escaping cannot be undone without
        // ambiguity.
        QTest::newRow("percent stays") << u"100%.png"_s << QByteArray("100%.png");
    }

    void fileNamesCannotForgeHeaders()
    {
        QFETCH(QString, filename);
        QFETCH(QByteArray, written);
        MultipartForm form(u"B"_s);
        form.addFile(u"photo"_s, filename, u"image/jpeg"_s, "DATA");
        QCOMPARE(form.body(), "--B\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"" + written
                                  + "\"\r\nContent-Type: image/jpeg\r\n\r\nDATA\r\n");
    }

    void mimeTypeByExtension_data()
    {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("type");
        QTest::newRow("jpg") << u"a.jpg"_s << u"image/jpeg"_s;
        QTest::newRow("JPG in capitals") << u"IMG_1.JPG"_s << u"image/jpeg"_s;
        QTest::newRow("jpeg") << u"a.jpeg"_s << u"image/jpeg"_s;
        QTest::newRow("png") << u"a.png"_s << u"image/png"_s;
        QTest::newRow("webp") << u"a.WebP"_s << u"image/webp"_s;
        QTest::newRow("gif") << u"a.gif"_s << u"image/gif"_s;
        QTest::newRow("pdf") << u"informe.pdf"_s << u"application/pdf"_s;
        QTest::newRow("txt") << u"nota.txt"_s << u"text/plain"_s;
        QTest::newRow("md") << u"leeme.md"_s << u"text/markdown"_s;
        QTest::newRow("markdown any case") << u"leeme.MarkDown"_s << u"text/markdown"_s;
        // Only the text after the last dot decides.
        QTest::newRow("last extension counts") << u"foto.pdf.png"_s << u"image/png"_s;
        QTest::newRow("no extension") << u"LEEME"_s << u"application/octet-stream"_s;
        // The extension is empty here, which gets the same generic type as an unknown one.
        QTest::newRow("trailing dot") << u"foto."_s << u"application/octet-stream"_s;
        QTest::newRow("unknown") << u"datos.zip"_s << u"application/octet-stream"_s;
        QTest::newRow("extension as a whole word") << u"a.jpgx"_s << u"application/octet-stream"_s;
    }

    void mimeTypeByExtension()
    {
        QFETCH(QString, filename);
        QFETCH(QString, type);
        QCOMPARE(MultipartForm::mimeType(filename), type);
        const qsizetype dot = filename.lastIndexOf(u'.');
        // Passes the extension as typed, without its dot, so "JPG" and "WebP" show that
        // mimeTypeForExtension ignores case by itself. Names without a dot have nothing to pass
        // and skip this check.
        if (dot >= 0)
            QCOMPARE(MultipartForm::mimeTypeForExtension(filename.mid(dot + 1)), type);
    }
};

QTEST_GUILESS_MAIN(tst_MultipartForm)
#include "tst_MultipartForm.moc"
