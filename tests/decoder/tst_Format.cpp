/*
 * Checks that a picture's format is told from its first bytes alone, using a table of short byte
 * strings and the format each must give. Beside the signatures of the supported formats stand near
 * misses, cut short or slightly altered, which must come out as other.
 */
#include "decoder/Format.h"

#include "decoder/DecoderChecks.h"

#include <QTest>

using decoder::Format;

Q_DECLARE_METATYPE(decoder::Format)

class FormatTest : public QObject
{
    Q_OBJECT

private slots:
    void toldByTheFirstBytes_data();
    void toldByTheFirstBytes();
};

void FormatTest::toldByTheFirstBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Format>("format");

    // The length is passed because the constructor would otherwise stop at the first zero byte.
    QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1a\n\0\0", 10) << Format::png;
    QTest::newRow("png signature cut") << QByteArray("\x89PNG\r\n\x1a", 7) << Format::other;
    QTest::newRow("jpeg") << QByteArray("\xff\xd8\xff\xe0", 4) << Format::jpeg;
    QTest::newRow("gif 87a") << QByteArray("GIF87a") << Format::gif;
    QTest::newRow("gif 89a") << QByteArray("GIF89a\x01\0") << Format::gif;
    QTest::newRow("gif of another version") << QByteArray("GIF88a") << Format::other;
    QTest::newRow("webp") << QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16) << Format::webp;
    QTest::newRow("riff of sound") << QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16) << Format::other;
    // The kind takes bytes 8 to 11, so 11 bytes fall one short of it.
    QTest::newRow("riff cut before its kind") << QByteArray("RIFF\x10\0\0\0WEB", 11) << Format::other;
    QTest::newRow("svg") << QByteArray("<svg xmlns='http://www.w3.org/2000/svg'/>") << Format::other;
    QTest::newRow("nothing") << QByteArray() << Format::other;
}

void FormatTest::toldByTheFirstBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Format, format);

    QCOMPARE(decoder::sniffedFormat(bytesOf(bytes)), format);
}

QTEST_GUILESS_MAIN(FormatTest)
#include "tst_Format.moc"
