/*
 * Holds two ways of reading JSON to the same results: Json::parse, which yields Qt's own JSON
 * values, and Json::Document with its Value and Object types. Most cases feed one text to both and
 * compare, after toQt has rebuilt the document's tree as a QJsonValue. Acceptance matters as much
 * as content, so the tables list texts that must be refused next to lenient ones that must be
 * taken. The remaining tests cover integer decoding, repeated keys, documents opened one after
 * another or inside each other, and the DecodeError thrown for wrong types and malformed text.
 */
#include "core/Json.h"

#include <QTest>

namespace {

// The document's value in QJsonValue form, to compare with what QJsonDocument reads.
QJsonValue toQt(const Json::Value &v)
{
    // Arrays and objects recurse, so the depth of the calls follows the nesting of the text, up to
    // 1024 levels in the tables below.
    if (v.isArray()) {
        QJsonArray array;
        for (const Json::Value &item : v.toArray())
            array.append(toQt(item));
        return array;
    }
    if (v.isObject()) {
        QJsonObject o;
        // QJsonObject::insert replaces a key that is already there, so of repeated members the one
        // that comes last in members() remains.
        for (const auto &[key, value] : v.toObject().members())
            o.insert(key, toQt(value));
        return o;
    }
    if (v.isString())
        return v.toString();
    if (v.isBool())
        return v.toBool();
    if (v.isDouble()) {
        // Two different fallbacks tell whether the number is a whole qint64. For 7 both calls give
        // 7 and the integer is kept exactly; for 1.5 they give 0 and 1, which differ, so the
        // double is used. A single fallback could not be told apart from a real value equal to it.
        const qint64 i = v.toInteger(0);
        return i == v.toInteger(1) ? QJsonValue(i) : QJsonValue(v.toDouble());
    }
    // Null and undefined stay distinct: a missing key or the root of a failed document must not
    // compare equal to a JSON null.
    return v.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(QJsonValue::Undefined);
}

// nested(2) gives "[[]]".
QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

} // namespace

class tst_Json : public QObject
{
    Q_OBJECT

private slots:
    void integers_data()
    {
        // In rows with ok false the value column is only a filler, since decoding throws before
        // there is anything to compare.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("value");
        QTest::newRow("small") << QByteArray(R"({"id":7})") << true << qint64(7);
        QTest::newRow("zero") << QByteArray(R"({"id":0})") << true << qint64(0);
        QTest::newRow("negative") << QByteArray(R"({"id":-3})") << true << qint64(-3);
        // This is 2^53 + 1, which a double cannot hold; a detour through double would give
        // 9007199254740992.
        QTest::newRow("above 2^53 stays exact") << QByteArray(R"({"id":9007199254740993})") << true
                                                << qint64(9007199254740993LL);
        QTest::newRow("max int64") << QByteArray(R"({"id":9223372036854775807})") << true
                                   << std::numeric_limits<qint64>::max();
        QTest::newRow("min int64") << QByteArray(R"({"id":-9223372036854775808})") << true
                                   << std::numeric_limits<qint64>::min();
        // One above the largest qint64: it must fail rather than wrap or saturate.
        QTest::newRow("2^63 fails") << QByteArray(R"({"id":9223372036854775808})") << false << qint64(0);
        // What counts is the value, not the notation: 1.0 and 1e2 are whole and decode as 1 and
        // 100, while 1.5 fails instead of being rounded.
        QTest::newRow("whole fraction reads") << QByteArray(R"({"id":1.0})") << true << qint64(1);
        QTest::newRow("whole exponent reads") << QByteArray(R"({"id":1e2})") << true << qint64(100);
        // 1e19 is whole but larger than the qint64 maximum of about 9.22e18.
        QTest::newRow("exponent beyond 64 bits fails") << QByteArray(R"({"id":1e19})") << false << qint64(0);
        QTest::newRow("fraction fails") << QByteArray(R"({"id":1.5})") << false << qint64(0);
        QTest::newRow("text fails") << QByteArray(R"({"id":"7"})") << false << qint64(0);
        QTest::newRow("bool fails") << QByteArray(R"({"id":true})") << false << qint64(0);
        QTest::newRow("null is missing") << QByteArray(R"({"id":null})") << false << qint64(0);
        QTest::newRow("missing") << QByteArray(R"({})") << false << qint64(0);
    }

    void integers()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(qint64, value);
        // Through QJsonDocument and through Json::Document alike.
        try {
            // The verdict is checked on both paths: reaching the next line requires ok to be true,
            // and landing in the catch requires it to be false. A missing exception therefore
            // fails the test as surely as an unwanted one.
            const qint64 id = Json::required<qint64>(Json::object(Json::parse(json)), QLatin1StringView("id"));
            QVERIFY(ok);
            QCOMPARE(id, value);
        } catch (const Json::DecodeError &) {
            QVERIFY(!ok);
        }
        Json::Document doc;
        // Parsing must succeed in the failing rows too. Their texts are valid JSON, and the error
        // belongs to the typed read that follows.
        QVERIFY(doc.parse(json));
        try {
            const qint64 id = Json::required<qint64>(Json::object(doc.root()), QLatin1StringView("id"));
            QVERIFY(ok);
            QCOMPARE(id, value);
        } catch (const Json::DecodeError &) {
            QVERIFY(!ok);
        }
    }

    // Json::Document takes and reads what QJsonDocument takes and reads, including its leniencies.
    void documentAgreesWithQJsonDocument_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("object") << QByteArray(R"( {"a":[1,"x",true,false,null,{}]} )") << true;
        // A document's root has to be an array or an object; a bare number or text is refused.
        QTest::newRow("bare number") << QByteArray("5") << false;
        QTest::newRow("bare text") << QByteArray(R"("a")") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf[1]") << true;
        QTest::newRow("garbage after") << QByteArray("[1] x") << false;
        QTest::newRow("trailing comma in list") << QByteArray("[1,]") << false;
        QTest::newRow("trailing comma in object") << QByteArray(R"({"a":1,})") << false;
        QTest::newRow("cut short") << QByteArray(R"({"a":1)") << false;
        QTest::newRow("bad literal") << QByteArray("[tru]") << false;
        QTest::newRow("vertical tab is no space") << QByteArray("[\v1]") << false;
        // This row and the next sit on either side of the nesting limit.
        QTest::newRow("1024 levels") << nested(1024) << true;
        QTest::newRow("1025 levels") << nested(1025) << false;
        QTest::newRow("whole numbers") << QByteArray("[0,-0,-0.0,1.0,1e2,-1.0,9007199254740993]") << true;
        // The first two numbers are the ends of the qint64 range and stay integers; the third is
        // one past the maximum and is read as a double.
        QTest::newRow("64-bit limits") << QByteArray("[9223372036854775807,-9223372036854775808,9223372036854775808]") << true;
        QTest::newRow("lenient number forms") << QByteArray("[1.,.5,-.5,1.e2]") << true;
        // The smallest subnormal double is about 4.94e-324. 3e-324 lies above half of it and
        // rounds up to it, while 2e-324 in a row below lies under half and would round to zero,
        // which is refused for a number not written as zero.
        QTest::newRow("smallest subnormal") << QByteArray("[3e-324]") << true;
        QTest::newRow("long integer") << QByteArray("[123456789012345678901234567890]") << true;
        QTest::newRow("overflow") << QByteArray("[1e400]") << false;
        QTest::newRow("underflow") << QByteArray("[2e-324]") << false;
        // Zero stays zero whatever the exponent, so this must not be mistaken for the overflow of
        // 1e400.
        QTest::newRow("zero with a large exponent") << QByteArray("[0e400]") << true;
        QTest::newRow("exponent without digits") << QByteArray("[1e+]") << false;
        QTest::newRow("leading zero") << QByteArray("[01]") << false;
        QTest::newRow("plus sign") << QByteArray("[+1]") << false;
        QTest::newRow("lone minus") << QByteArray("[-]") << false;
        QTest::newRow("escapes") << QByteArray("[\"a\\tb\\n\\/\\\"\",\"\\u00e9\",\"\\ud834\\udd1e\"]") << true;
        QTest::newRow("lone surrogates kept") << QByteArray("[\"\\ud800\",\"\\udc00A\"]") << true;
        QTest::newRow("unknown escape is the character") << QByteArray("[\"\\x\\'\"]") << true;
        // The byte 0xff can never occur in valid UTF-8, yet it is taken when a backslash stands
        // before it.
        QTest::newRow("escaped Latin-1 byte") << QByteArray("[\"\\\xff\"]") << true;
        QTest::newRow("short unicode escape") << QByteArray("[\"\\u12\"]") << false;
        QTest::newRow("raw control characters") << QByteArray("[\"a\x01\tb\x7f\"]") << true;
        // These bytes spell U+D800 directly in UTF-8 and are refused, although the same code unit
        // written as an escape is accepted two kinds of rows above.
        QTest::newRow("UTF-8 surrogate") << QByteArray("[\"\xed\xa0\x80\"]") << false;
        // C0 80 is a two-byte spelling of U+0000, which UTF-8 requires in its shortest form.
        QTest::newRow("overlong UTF-8") << QByteArray("[\"\xc0\x80\"]") << false;
        // F4 90 80 80 would be U+110000, the first value past the Unicode range.
        QTest::newRow("above U+10FFFF") << QByteArray("[\"\xf4\x90\x80\x80\"]") << false;
        QTest::newRow("noncharacter") << QByteArray("[\"\xef\xbf\xbf\"]") << true;
        QTest::newRow("byte order mark in texts")
            << QByteArray("[\"\xef\xbb\xbf\xef\xbb\xbf\",\"\\n\xef\xbb\xbf\"]") << true;
        QTest::newRow("last duplicate wins") << QByteArray("{\"a\":\"x\",\"a\":1,\"b\":{\"c\":1,\"\\u0063\":[2]}}") << true;
    }

    void documentAgreesWithQJsonDocument()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, accepted);
        QJsonParseError error{};
        const QJsonDocument qt = QJsonDocument::fromJson(json, &error);
        // Checks the table against Qt itself first, so a row that is wrong about Qt fails here and
        // is not blamed on Json::Document.
        QCOMPARE(error.error == QJsonParseError::NoError, accepted);
        Json::Document doc;
        QCOMPARE(doc.parse(json), accepted);
        if (accepted)
            QCOMPARE(toQt(doc.root()), qt.isArray() ? QJsonValue(qt.array()) : QJsonValue(qt.object()));
    }

    void lookupTakesTheLastOccurrence()
    {
        // "\u0069d" is "id" written with an escape; a raw byte order mark makes "x" another key.
        const QByteArray json = "{\"id\":1,\"\\u0069d\":2,\"name\":\"a\",\"name\":\"b\",\"\xef\xbb\xbfx\":3}";
        Json::Document doc;
        QVERIFY(doc.parse(json));
        const Json::Object o = doc.root().toObject();
        const QJsonObject q = Json::parse(json).toObject();
        // "missing" belongs to the list because an absent key must give undefined on both sides.
        for (const char *key : {"id", "name", "x", "missing"})
            QCOMPARE(toQt(o.value(QLatin1StringView(key))), q.value(QLatin1StringView(key)));
        QCOMPARE(o.value(QLatin1StringView("id")).toInteger(), 2);
        QCOMPARE(o.value(QLatin1StringView("name")).toString(), QStringLiteral("b"));
    }

    // A document takes over the buffers the thread's last one left: it still reads its own text
    // alone, after a larger one, after a failed one and while another is open (a record holding
    // JSON text of its own is read inside the reading of its reply).
    void documentsReadTheirOwnTextWhateverCameBefore()
    {
        // Qt parses the text anew on each call, so the expected value cannot be affected by
        // buffers that documents share.
        const auto compareRead = [](const Json::Document &doc, const QByteArray &json) {
            const QJsonDocument qt = QJsonDocument::fromJson(json);
            return toQt(doc.root()) == (qt.isArray() ? QJsonValue(qt.array()) : QJsonValue(qt.object()));
        };
        QByteArray large = "[";
        for (int i = 0; i < 5000; ++i)
            large += R"({"id":)" + QByteArray::number(i) + R"(,"name":"n","tags":[1,2,3]},)";
        // Each of the 5000 elements ends in a comma, so an empty object is added to keep the list
        // valid.
        large += "{}]";
        const QByteArray outerText = R"({"a":[1,{"b":"x"}],"c":"y"})";
        const QByteArray innerText = R"([{"d":true},null,"z"])";
        {
            Json::Document doc;
            QVERIFY(doc.parse(large));
            QVERIFY(compareRead(doc, large));
        }
        {
            Json::Document outer;
            QVERIFY(outer.parse(outerText));
            {
                // The inner document opens while the outer one is in use. The outer is read again
                // both now and after the inner is destroyed, since either moment could disturb its
                // text.
                Json::Document inner;
                QVERIFY(inner.parse(innerText));
                QVERIFY(compareRead(inner, innerText));
                QVERIFY(compareRead(outer, outerText));
            }
            QVERIFY(compareRead(outer, outerText));
            QCOMPARE(outer.root().toObject().value(QLatin1StringView("c")).toString(), QStringLiteral("y"));
        }
        {
            Json::Document failed;
            // The text breaks off inside the list, after some values have been read; none of them
            // may show through the root.
            QVERIFY(!failed.parse(R"({"a":[1,2)"));
            QVERIFY(failed.root().isUndefined());
        }
        // Goes from the smallest text to the largest right after the failure, so each document
        // starts from what a shorter one left behind.
        for (const QByteArray &json : {innerText, outerText, large}) {
            Json::Document doc;
            QVERIFY(doc.parse(json));
            QVERIFY(compareRead(doc, json));
        }
    }

    void optionalAbsentAndNullAlikeWrongTypeFails()
    {
        // "a" is null, "b" is absent and "c" has the wrong type for a text. The first two give
        // nullopt or the fallback; the third throws, so a fallback never hides a type error.
        const QJsonObject o = Json::object(Json::parse(R"({"a":null,"c":3})"));
        QCOMPARE(Json::optional<QString>(o, QLatin1StringView("a")), std::nullopt);
        QCOMPARE(Json::optional<QString>(o, QLatin1StringView("b")), std::nullopt);
        QCOMPARE(Json::optional<QString>(o, QLatin1StringView("a"), QStringLiteral("x")), QStringLiteral("x"));
        QVERIFY_THROWS_EXCEPTION(Json::DecodeError, Json::optional<QString>(o, QLatin1StringView("c")));
    }

    void malformedJsonFails()
    {
        QVERIFY_THROWS_EXCEPTION(Json::DecodeError, Json::parse("{"));
        QVERIFY_THROWS_EXCEPTION(Json::DecodeError, Json::parse(""));
        // The text itself parses; it is the number among the strings that makes decoding the list
        // fail.
        QVERIFY_THROWS_EXCEPTION(Json::DecodeError, Json::decode<QList<QString>>(Json::parse(R"(["a",1])")));
    }
};

QTEST_GUILESS_MAIN(tst_Json)
#include "tst_Json.moc"
