#include "core/DateHelpers.h"

#include <QLocale>
#include <QTest>

#include <ctime>

using namespace Qt::StringLiterals;

namespace {

// Switches this process's local time zone.
void setTimeZone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    tzset();
}

} // namespace

class tst_DateHelpers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_savedTZ = qgetenv("TZ");
        m_hadTZ = qEnvironmentVariableIsSet("TZ");
        QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    }

    void cleanupTestCase()
    {
        if (m_hadTZ)
            qputenv("TZ", m_savedTZ);
        else
            qunsetenv("TZ");
        tzset();
    }

    void serverTimestamps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("utc"); // invalid: not a timestamp
        const QDateTime none;
        const QDateTime at0930(QDate(2024, 3, 12), QTime(9, 30, 15), Qt::UTC);
        QTest::newRow("Z") << u"2024-03-12T09:30:15Z"_s << at0930;
        QTest::newRow("fraction and Z") << u"2024-03-12T09:30:15.250Z"_s << at0930.addMSecs(250);
        QTest::newRow("microseconds") << u"2024-03-12T09:30:15.123456Z"_s << at0930.addMSecs(123);
        QTest::newRow("one fraction digit") << u"2024-03-12T09:30:15.5Z"_s << at0930.addMSecs(500);
        QTest::newRow("positive offset") << u"2024-03-12T11:30:15+02:00"_s << at0930;
        QTest::newRow("negative offset") << u"2024-03-12T04:00:15-05:30"_s << at0930;
        QTest::newRow("offset crosses the day") << u"2024-03-11T23:30:15-10:00"_s << at0930;
        QTest::newRow("empty") << QString() << none;
        QTest::newRow("bare day") << u"2024-03-12"_s << none;
        QTest::newRow("no zone") << u"2024-03-12T09:30:15"_s << none;
        QTest::newRow("space for T") << u"2024-03-12 09:30:15Z"_s << none;
        QTest::newRow("no seconds") << u"2024-03-12T09:30Z"_s << none;
        QTest::newRow("empty fraction") << u"2024-03-12T09:30:15.Z"_s << none;
        QTest::newRow("no such day") << u"2024-02-30T09:30:15Z"_s << none;
        QTest::newRow("hour 24") << u"2024-03-12T24:00:00Z"_s << none;
        QTest::newRow("offset without colon") << u"2024-03-12T09:30:15+0200"_s << none;
        QTest::newRow("trailing text") << u"2024-03-12T09:30:15Zx"_s << none;
        QTest::newRow("other format") << u"12/03/2024 09:30"_s << none;
        QTest::newRow("non-ASCII digit") << u"2024-03-12T09:30:15.\u0665Z"_s << none;
    }

    void serverTimestamps()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, utc);
        const std::optional<QDateTime> parsed = parseServerTimestamp(text);
        if (!utc.isValid()) {
            QCOMPARE(parsed, std::nullopt);
            QCOMPARE(displayDate(text), text);
            return;
        }
        QVERIFY(parsed);
        QCOMPARE(parsed->toUTC(), utc);
        QVERIFY(displayDate(text) != text);
    }

    void displayInTheUsersTimeZone_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("west, Z") << QByteArray("America/Los_Angeles") << u"2024-03-12T23:30:00.000Z"_s
                                 << u"12 mar 2024, 16:30"_s;
        QTest::newRow("east, Z") << QByteArray("Pacific/Auckland") << u"2024-03-12T23:30:00Z"_s
                                 << u"13 mar 2024, 12:30"_s;
        QTest::newRow("west, offset is not kept") << QByteArray("America/Los_Angeles")
                                                  << u"2024-07-01T09:05:00+02:00"_s << u"1 jul 2024, 0:05"_s;
        QTest::newRow("east, offset is not kept") << QByteArray("Pacific/Auckland") << u"2024-07-01T09:05:00+02:00"_s
                                                  << u"1 jul 2024, 19:05"_s;
    }

    void displayInTheUsersTimeZone()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        setTimeZone(zone);
        QCOMPARE(displayDate(text), shown);
    }

    void daysStayCalendarDaysInEveryZone_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("UTC") << QByteArray("UTC");
        QTest::newRow("west of UTC") << QByteArray("America/Los_Angeles");
        QTest::newRow("east of UTC") << QByteArray("Pacific/Auckland");
    }

    void daysStayCalendarDaysInEveryZone()
    {
        QFETCH(QByteArray, zone);
        setTimeZone(zone);
        // The server's day reads as that day and is sent back unchanged.
        QCOMPARE(parseDay(u"2024-03-12"_s), QDate(2024, 3, 12));
        QCOMPARE(formatDay(*parseDay(u"2024-03-12"_s)), u"2024-03-12"_s);
        QCOMPARE(parseDay(std::optional<QString>(u"2024-12-31"_s)), QDate(2024, 12, 31));
        // A day picked late in the local evening or early in the local morning is that day.
        const QDateTime lateEvening(QDate(2024, 3, 12), QTime(23, 30), Qt::LocalTime);
        const QDateTime earlyMorning(QDate(2024, 3, 12), QTime(0, 30), Qt::LocalTime);
        QCOMPARE(formatDay(lateEvening.date()), u"2024-03-12"_s);
        QCOMPARE(formatDay(earlyMorning.date()), u"2024-03-12"_s);
        // A day shown from the server's text is the same day, not shifted by the zone.
        QCOMPARE(parseDay(u"2024-01-01"_s)->day(), 1);
    }

    void malformedDaysGiveNothing_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::newRow("nothing") << std::optional<QString>();
        QTest::newRow("empty") << std::optional<QString>(QString());
        QTest::newRow("day first") << std::optional<QString>(u"12-03-2024"_s);
        QTest::newRow("slashes") << std::optional<QString>(u"2024/03/12"_s);
        QTest::newRow("single digits") << std::optional<QString>(u"2024-3-12"_s);
        QTest::newRow("no such day") << std::optional<QString>(u"2023-02-29"_s);
        QTest::newRow("month 13") << std::optional<QString>(u"2024-13-01"_s);
        QTest::newRow("a timestamp") << std::optional<QString>(u"2024-03-12T00:00:00Z"_s);
        QTest::newRow("leading space") << std::optional<QString>(u" 2024-03-12"_s);
        QTest::newRow("signed year") << std::optional<QString>(u"+024-03-12"_s);
    }

    void malformedDaysGiveNothing()
    {
        QFETCH(std::optional<QString>, text);
        QCOMPARE(parseDay(text), std::nullopt);
    }

    void formatDayPadsAndRejectsInvalid()
    {
        QCOMPARE(formatDay(QDate(2024, 2, 29)), u"2024-02-29"_s);
        QCOMPARE(formatDay(QDate(987, 1, 5)), u"0987-01-05"_s);
        QCOMPARE(formatDay(QDate()), QString());
    }

private:
    QByteArray m_savedTZ;
    bool m_hadTZ = false;
};

QTEST_GUILESS_MAIN(tst_DateHelpers)
#include "tst_DateHelpers.moc"
