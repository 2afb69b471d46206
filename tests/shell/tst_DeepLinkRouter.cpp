/*
 * Checks how a link turns into an issue id and how a router holds that id until it is taken. A
 * table of URLs goes through the static issueID, one row per run, each compared with an expected
 * optional. A second test drives a single router through a fixed sequence of links and clears,
 * where each step builds on the state and the signal count left by the one before.
 */
#include "shell/DeepLinkRouter.h"

#include <QSignalSpy>
#include <QTest>

using OptionalID = std::optional<qint64>;

class tst_DeepLinkRouter : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this with issueIDFromURL by the _data suffix and runs that test once for each
    // row.
    void issueIDFromURL_data()
    {
        // The column names and types must match the QFETCH calls in the test. That is why ids are
        // wrapped as OptionalID(42): a bare 42 would be an int and not fit the column.
        QTest::addColumn<QString>("url");
        QTest::addColumn<OptionalID>("expected");
        const OptionalID none;

        QTest::newRow("host issue, id in path") << "orvanta://issue/42" << OptionalID(42);
        QTest::newRow("scheme and host ignore case") << "ORVANTA://Issue/42" << OptionalID(42);
        QTest::newRow("last path component wins") << "orvanta://issue/7/42" << OptionalID(42);
        QTest::newRow("trailing slash") << "orvanta://issue/42/" << OptionalID(42);
        QTest::newRow("path before query") << "orvanta://issue/42?issue=9" << OptionalID(42);
        // "abc" is no number, so the path yields nothing and the query's 9 is used. With a
        // readable path, as in the row above, the query loses.
        QTest::newRow("bad path falls back to query") << "orvanta://issue/abc?issue=9" << OptionalID(9);
        QTest::newRow("host issue without path") << "orvanta://issue" << none;
        QTest::newRow("host issue, root path only") << "orvanta://issue/" << none;
        QTest::newRow("query on another host") << "orvanta://open?issue=9" << OptionalID(9);
        QTest::newRow("first issue item wins") << "orvanta://open?issue=9&issue=10" << OptionalID(9);
        // Only the first item named issue counts: "abc" fails and the 10 after it is not tried.
        QTest::newRow("first issue item bad, later not read") << "orvanta://open?issue=abc&issue=10" << none;
        QTest::newRow("item name is case-sensitive") << "orvanta://open?Issue=9" << none;
        QTest::newRow("other items skipped") << "orvanta://open?x=1&issue=5" << OptionalID(5);
        QTest::newRow("empty value") << "orvanta://open?issue=" << none;
        QTest::newRow("item without value") << "orvanta://open?issue" << none;
        QTest::newRow("no host, query") << "orvanta:?issue=12" << OptionalID(12);
        // With a single slash the URL has no host, so "issue" is just part of the path and 12 is
        // not taken.
        QTest::newRow("no host, path only") << "orvanta:/issue/12" << none;
        QTest::newRow("other host, path ignored") << "orvanta://tasks/42" << none;
        QTest::newRow("other scheme") << "https://issue/42" << none;
        QTest::newRow("other scheme with query") << "https://example.com/?issue=42" << none;
        QTest::newRow("no scheme") << "issue/42" << none;
        QTest::newRow("empty") << "" << none;
        QTest::newRow("plus sign") << "orvanta://issue/+42" << OptionalID(42);
        QTest::newRow("minus sign") << "orvanta://issue/-3" << OptionalID(-3);
        QTest::newRow("encoded plus") << "orvanta://issue/%2B42" << OptionalID(42);
        QTest::newRow("zero") << "orvanta://issue/0" << OptionalID(0);
        QTest::newRow("plus in query stays a sign") << "orvanta://open?issue=+7" << OptionalID(7);
        // The two ends of qint64 are accepted; one step beyond either gives no id rather than a
        // wrapped or clamped one.
        QTest::newRow("max int64") << "orvanta://issue/9223372036854775807"
                                   << OptionalID(std::numeric_limits<qint64>::max());
        QTest::newRow("min int64") << "orvanta://issue/-9223372036854775808"
                                   << OptionalID(std::numeric_limits<qint64>::min());
        QTest::newRow("above int64") << "orvanta://issue/9223372036854775808" << none;
        QTest::newRow("below int64") << "orvanta://issue/-9223372036854775809" << none;
        QTest::newRow("sign alone") << "orvanta://issue/+" << none;
        QTest::newRow("two signs") << "orvanta://issue/+-4" << none;
        QTest::newRow("fraction") << "orvanta://issue/4.5" << none;
        // The escape is %20, so the component decodes to a blank followed by 42, which is refused,
        // whereas %2B decodes to an accepted plus sign.
        QTest::newRow("blank around digits") << "orvanta://issue/%2042" << none;
        QTest::newRow("non-ASCII digits") << QString::fromUtf8("orvanta://open?issue=\u0664\u0662") << none;
        QTest::newRow("hex") << "orvanta://issue/0x2A" << none;
    }

    void issueIDFromURL()
    {
        QFETCH(QString, url);
        QFETCH(OptionalID, expected);
        QCOMPARE(DeepLinkRouter::issueID(QUrl(url)), expected);
    }

    void pendingIDKeepsOnlyTheLatestLinkAndNotifiesOnChange()
    {
        DeepLinkRouter router;
        // The spy has to exist before the first link, since the counts below are running totals.
        QSignalSpy changed(&router, &DeepLinkRouter::pendingIssueIDChanged);
        QCOMPARE(router.pendingIssueID(), std::nullopt);

        router.handleOpenedURL(QUrl("orvanta://issue/42"));
        QCOMPARE(router.pendingIssueID(), OptionalID(42));
        QCOMPARE(changed.count(), 1);

        // The same id again while it waits notifies nobody.
        router.handleOpenedURL(QUrl("orvanta://open?issue=42"));
        QCOMPARE(changed.count(), 1);

        // Links without an id leave the waiting one in place.
        router.handleOpenedURL(QUrl("orvanta://tasks/9"));
        // The host is right here but the scheme is not, so 42 stays.
        router.handleOpenedURL(QUrl("https://issue/9"));
        QCOMPARE(router.pendingIssueID(), OptionalID(42));
        QCOMPARE(changed.count(), 1);

        // A later link replaces the waiting one.
        router.handleOpenedURL(QUrl("orvanta://issue/43"));
        QCOMPARE(router.pendingIssueID(), OptionalID(43));
        QCOMPARE(changed.count(), 2);

        // Consumed: cleared once, and the same link opens the task again afterwards.
        router.setPendingIssueID(std::nullopt);
        // Clearing an already empty id is no change, so the two calls raise the count only from 2
        // to 3.
        router.setPendingIssueID(std::nullopt);
        QCOMPARE(changed.count(), 3);
        router.handleOpenedURL(QUrl("orvanta://issue/43"));
        QCOMPARE(router.pendingIssueID(), OptionalID(43));
        QCOMPARE(changed.count(), 4);
    }
};

// No GUI application is created, so the test needs no display.
QTEST_GUILESS_MAIN(tst_DeepLinkRouter)
#include "tst_DeepLinkRouter.moc"
