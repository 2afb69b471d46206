#include "core/Json.h"

#include <QTest>

class tst_Json : public QObject
{
    Q_OBJECT

private slots:
    void integers_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("value");
        QTest::newRow("small") << QByteArray(R"({"id":7})") << true << qint64(7);
        QTest::newRow("zero") << QByteArray(R"({"id":0})") << true << qint64(0);
        QTest::newRow("negative") << QByteArray(R"({"id":-3})") << true << qint64(-3);
        QTest::newRow("above 2^53 stays exact") << QByteArray(R"({"id":9007199254740993})") << true
                                                << qint64(9007199254740993LL);
        QTest::newRow("max int64") << QByteArray(R"({"id":9223372036854775807})") << true
                                   << std::numeric_limits<qint64>::max();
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
        try {
            const qint64 id = Json::required<qint64>(Json::object(Json::parse(json)), QLatin1StringView("id"));
            QVERIFY(ok);
            QCOMPARE(id, value);
        } catch (const Json::DecodeError &) {
            QVERIFY(!ok);
        }
    }

    void optionalAbsentAndNullAlikeWrongTypeFails()
    {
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
        QVERIFY_THROWS_EXCEPTION(Json::DecodeError, Json::decode<QList<QString>>(Json::parse(R"(["a",1])")));
    }
};

QTEST_GUILESS_MAIN(tst_Json)
#include "tst_Json.moc"
