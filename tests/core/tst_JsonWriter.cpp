/*
 * Checks the exact bytes JsonWriter produces and whether Qt's parser reads them back as the same
 * text. Texts are tested alone through quoted and as a member of an object; a further test covers
 * member order and numbers that JSON cannot express.
 */
#include "core/JsonWriter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <limits>

class tst_JsonWriter : public QObject
{
    Q_OBJECT

private slots:
    // Every text must come back unchanged from a standard JSON reader, lone surrogates included:
    // UTF-8 has no form for them, so they are written as escapes instead of turning into "?".
    void textsReadBackUnchanged_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("plain") << u"Sala 1"_qs << QByteArray("\"Sala 1\"");
        QTest::newRow("quote and backslash") << u"a\"b\\c"_qs << QByteArray("\"a\\\"b\\\\c\"");
        QTest::newRow("named escapes") << u"\b\f\n\r\t"_qs << QByteArray("\"\\b\\f\\n\\r\\t\"");
        // Control characters without a short escape are written as four hex digits.
        QTest::newRow("other control") << QString(QChar(0x01)) << QByteArray("\"\\u0001\"");
        QTest::newRow("accent") << u"Almacén"_qs << QByteArray("\"Almac\xc3\xa9n\"");
        // A proper surrogate pair is one character and goes out as its four UTF-8 bytes, not as
        // escapes.
        QTest::newRow("pair") << u"\U0001F6A7"_qs << QByteArray("\"\xf0\x9f\x9a\xa7\"");
        QTest::newRow("lone high surrogate") << QString(QChar(0xd800)) << QByteArray("\"\\ud800\"");
        QTest::newRow("lone low surrogate") << (u"x"_qs + QChar(0xdc00)) << QByteArray("\"x\\udc00\"");
        // Low before high forms no pair, so each half is escaped separately.
        QTest::newRow("reversed pair") << (QString(QChar(0xdc00)) + QChar(0xd800)) << QByteArray("\"\\udc00\\ud800\"");
    }

    void textsReadBackUnchanged()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, written);
        QCOMPARE(JsonWriter::quoted(text), written);
        const QByteArray body = JsonWriter::object().add("name", text).finished();
        QCOMPARE(QJsonDocument::fromJson(body).object().value(u"name"_qs).toString(), text);
    }

    void membersKeepTheirOrderAndNonFiniteNumbersInvalidate()
    {
        JsonWriter writer = JsonWriter::object();
        writer.add("type", "Feature").add("b", qint64(2)).add("a", 1.5);
        QCOMPARE(writer.finished(), QByteArray("{\"type\":\"Feature\",\"b\":2,\"a\":1.5}"));
        QVERIFY(writer.isValid());
        // JSON has no NaN. Adding one does not throw, so callers learn of it only by asking
        // isValid after the last add.
        writer.add("x", std::numeric_limits<double>::quiet_NaN());
        QVERIFY(!writer.isValid());
    }
};

QTEST_GUILESS_MAIN(tst_JsonWriter)
#include "tst_JsonWriter.moc"
