/*
 * Runs tables of texts through the date helpers, covering server timestamps, their display to the
 * user, and plain calendar days. The results depend on two pieces of process-wide state, the TZ
 * variable and the default QLocale. Both are fixed before the first test; the tests that need a
 * given zone set it themselves, and TZ is put back at the end. The calendar-day test also passes
 * dates through IssueDraft and IssueFilter, so that the day is checked where it leaves for the
 * server.
 */
#include "core/DateHelpers.h"

#include "core/Issue.h"
#include "core/IssueDraft.h"
#include "core/IssueFilter.h"

#include <QLocale>
#include <QTest>

#include <ctime>

using namespace Qt::StringLiterals;

namespace {

// Switches this process's local time zone.
void setTimeZone(const QByteArray &zone)
{
    // Changing the variable is not enough by itself: tzset makes the C library read it again, and
    // without that local times could still follow the earlier zone.
    qputenv("TZ", zone);
    tzset();
}

} // namespace

class tst_DateHelpers : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once, before the first test.
    void initTestCase()
    {
        m_savedTZ = qgetenv("TZ");
        // qgetenv gives an empty array both for an unset and for an empty variable, so a separate
        // flag tells the two apart.
        m_hadTZ = qEnvironmentVariableIsSet("TZ");
        // The expected texts, such as "12 mar 2024, 16:30", are Spanish, so the locale must not
        // come from the machine running the tests.
        QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    }

    void cleanupTestCase()
    {
        // An empty TZ is not the same as none, so a variable that was absent at the start is
        // removed instead of being set to an empty value.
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
        // The moment that the valid rows share. The offset rows write it in other zones: 11:30:15
        // at +02:00 is 09:30:15 UTC.
        const QDateTime at0930(QDate(2024, 3, 12), QTime(9, 30, 15), Qt::UTC);
        QTest::newRow("Z") << u"2024-03-12T09:30:15Z"_s << at0930;
        QTest::newRow("fraction and Z") << u"2024-03-12T09:30:15.250Z"_s << at0930.addMSecs(250);
        // QDateTime counts in milliseconds, so of .123456 seconds 123 ms remain and the last three
        // digits are dropped.
        QTest::newRow("microseconds") << u"2024-03-12T09:30:15.123456Z"_s << at0930.addMSecs(123);
        // The digits are a decimal fraction: .5 is half a second, 500 ms, not 5 ms.
        QTest::newRow("one fraction digit") << u"2024-03-12T09:30:15.5Z"_s << at0930.addMSecs(500);
        QTest::newRow("positive offset") << u"2024-03-12T11:30:15+02:00"_s << at0930;
        QTest::newRow("negative offset") << u"2024-03-12T04:00:15-05:30"_s << at0930;
        // 23:30:15 on the 11th plus ten hours is 09:30:15 on the 12th.
        QTest::newRow("offset crosses the day") << u"2024-03-11T23:30:15-10:00"_s << at0930;
        QTest::newRow("empty") << QString() << none;
        QTest::newRow("bare day") << u"2024-03-12"_s << none;
        QTest::newRow("no zone") << u"2024-03-12T09:30:15"_s << none;
        QTest::newRow("space for T") << u"2024-03-12 09:30:15Z"_s << none;
        QTest::newRow("no seconds") << u"2024-03-12T09:30Z"_s << none;
        QTest::newRow("empty fraction") << u"2024-03-12T09:30:15.Z"_s << none;
        // The shape is right but the day does not exist: February 2024 ends on the 29th.
        QTest::newRow("no such day") << u"2024-02-30T09:30:15Z"_s << none;
        // ISO 8601 readers may take 24:00:00 as the next midnight; here it is refused.
        QTest::newRow("hour 24") << u"2024-03-12T24:00:00Z"_s << none;
        QTest::newRow("offset without colon") << u"2024-03-12T09:30:15+0200"_s << none;
        QTest::newRow("trailing text") << u"2024-03-12T09:30:15Zx"_s << none;
        QTest::newRow("other format") << u"12/03/2024 09:30"_s << none;
        // U+0665 is the Arabic-Indic digit five. Unicode counts it as a digit, so a check built on
        // QChar::isDigit would let it through.
        QTest::newRow("non-ASCII digit") << u"2024-03-12T09:30:15.\u0665Z"_s << none;
    }

    // A text that cannot be parsed must reach the user unchanged, so displayDate has to return its
    // input in those rows. For the others it is enough here that the text changes; the display
    // tests below pin the exact wording.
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
        // Summer time began in Los Angeles on 10 March 2024, so the offset is -7 hours: 23:30
        // becomes 16:30. Auckland, at +13, is already at 12:30 on the 13th.
        QTest::newRow("west, Z") << QByteArray("America/Los_Angeles") << u"2024-03-12T23:30:00.000Z"_s
                                 << u"12 mar 2024, 16:30"_s;
        QTest::newRow("east, Z") << QByteArray("Pacific/Auckland") << u"2024-03-12T23:30:00Z"_s
                                 << u"13 mar 2024, 12:30"_s;
        // 09:05 at +02:00 is 07:05 UTC. In July that is 0:05 in Los Angeles (-7) and 19:05 in
        // Auckland (+12).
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

    void displayInTheUsersLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Spanish") << QLocale(QLocale::Spanish, QLocale::Spain) << u"12 mar 2024, 16:30"_s;
        QTest::newRow("US English: month first, 12-hour clock") << QLocale(QLocale::English, QLocale::UnitedStates)
                                                                << u"Mar 12, 2024, 4:30 PM"_s;
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << u"12. März 2024, 16:30"_s;
        QTest::newRow("Portuguese: no linking words") << QLocale(QLocale::Portuguese, QLocale::Brazil)
                                                      << u"12 mar. 2024, 16:30"_s;
        QTest::newRow("C: its short time has seconds") << QLocale::c() << u"12 Mar 2024, 16:30"_s;
    }

    // Abbreviated date and hours and minutes, in the order and words of the user's locale.
    void displayInTheUsersLocale()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, shown);
        // With UTC as the local zone the hour shown is the hour in the text, so the rows differ by
        // locale alone.
        setTimeZone("UTC");
        QLocale::setDefault(locale);
        const QString text = displayDate(u"2024-03-12T16:30:15Z"_s);
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave the row's locale in force for later tests.
        QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
        QCOMPARE(text, shown);
    }

    void daysStayCalendarDaysInEveryZone_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<int>("offsetHours"); // of the local zone on 12 March 2024
        QTest::newRow("UTC") << QByteArray("UTC") << 0;
        QTest::newRow("west of UTC") << QByteArray("America/Los_Angeles") << -7;
        QTest::newRow("east of UTC") << QByteArray("Pacific/Auckland") << 13;
    }

    // Every way a day travels through the app (a task's due date into the editor and back to the
    // server, a filter's bounds) keeps the day, whatever the local zone; a moment is shown in it.
    void daysStayCalendarDaysInEveryZone()
    {
        QFETCH(QByteArray, zone);
        QFETCH(int, offsetHours);
        setTimeZone(zone);
        // The zone really is in force: a local time has its offset.
        QCOMPARE(QDateTime(QDate(2024, 3, 12), QTime(12, 0), Qt::LocalTime).offsetFromUtc(), offsetHours * 3600);

        QCOMPARE(parseDay(u"2024-03-12"_s), QDate(2024, 3, 12));
        // The comparison above returns on failure, so this dereference is reached only once the
        // same text has parsed.
        QCOMPARE(formatDay(*parseDay(u"2024-03-12"_s)), u"2024-03-12"_s);
        QCOMPARE(parseDay(std::optional<QString>(u"2024-12-31"_s)), QDate(2024, 12, 31));

        Issue task;
        task.title = u"Fuga"_s;
        task.dueDate = u"2024-03-12"_s;
        IssueDraft draft(task);
        QVERIFY(draft.hasDueDate);
        QCOMPARE(draft.dueDate, QDate(2024, 3, 12));
        // The update form carries changes, so the day is moved by one to make it appear there.
        draft.dueDate = draft.dueDate.addDays(1);
        // The blank line before and the line break after enclose the part's whole value, so a
        // timestamp starting with this day would not match.
        QVERIFY(draft.makeUpdateForm(task).body().contains("\r\n\r\n2024-03-13\r\n"));

        IssueFilter filter;
        filter.fromDate = QDate(2024, 3, 12);
        filter.toDate = QDate(2024, 3, 31);
        const QList<URLQueryItem> items = filter.queryItems(1, 50);
        QVERIFY(items.contains(URLQueryItem{u"from"_s, u"2024-03-12"_s}));
        QVERIFY(items.contains(URLQueryItem{u"to"_s, u"2024-03-31"_s}));

        // A moment near midnight UTC falls on the local day.
        const QString shown = displayDate(u"2024-03-12T00:30:00Z"_s);
        // 00:30 UTC is 17:30 on the 11th at -7 hours, and 13:30 on the 12th at +13.
        QVERIFY2(shown.startsWith(offsetHours < 0 ? u"11 mar 2024"_s : u"12 mar 2024"_s), qPrintable(shown));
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
        // A moment is not a day: the text is refused, not cut to its first ten characters.
        QTest::newRow("a timestamp") << std::optional<QString>(u"2024-03-12T00:00:00Z"_s);
        QTest::newRow("leading space") << std::optional<QString>(u" 2024-03-12"_s);
        // Four characters that an integer conversion reads as 24, so checking lengths and
        // converting the pieces would not be enough.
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
        // Years are padded to four digits, which keeps the text in the form that parseDay reads.
        QCOMPARE(formatDay(QDate(987, 1, 5)), u"0987-01-05"_s);
        QCOMPARE(formatDay(QDate()), QString());
    }

private:
    // Holds a value worth restoring only when m_hadTZ is true.
    QByteArray m_savedTZ;
    bool m_hadTZ = false;
};

QTEST_GUILESS_MAIN(tst_DateHelpers)
#include "tst_DateHelpers.moc"
