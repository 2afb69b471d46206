// Words and colours of every status and priority, and tasks whose values the server got wrong.
#include "core/Issue.h"
#include "ui/IssueLabels.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Each row's wire text is put into a JSON task, decoded, and the resulting value turned into a
// word and a colour, so the decoder's fallback and the label tables are checked together. Qt Test
// runs a slot once for each row of the slot with the same name plus `_data`.
class tst_IssueLabels : public QObject
{
    Q_OBJECT

private slots:
    void statuses_data()
    {
        QTest::addColumn<QString>("wire");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("hex");
        QTest::newRow("open") << u"open"_s << u"Abierta"_s << u"#7c5cff"_s;
        QTest::newRow("in progress") << u"in_progress"_s << u"En proceso"_s << u"#f39c12"_s;
        QTest::newRow("resolved") << u"resolved"_s << u"Resuelta"_s << u"#2ecc71"_s;
        // "closed" must decode without an error and give the same word and colour as the "open"
        // row.
        QTest::newRow("unknown reads as open") << u"closed"_s << u"Abierta"_s << u"#7c5cff"_s;
    }
    void statuses()
    {
        QFETCH(QString, wire);
        QFETCH(QString, word);
        QFETCH(QString, hex);
        // The JSON has no priority, so decoding must also accept a task that lacks one.
        const Issue issue = Json::decodeBytes<Issue>(
            u"{\"id\":1,\"title\":\"t\",\"category\":\"c\",\"description\":\"d\",\"status\":\"%1\",\"created_at\":\"x\"}"_s.arg(wire).toUtf8());
        QCOMPARE(label(issue.status), word);
        // `name()` gives lower-case #rrggbb without alpha, so the expected text is lower case and
        // opacity needs its own check.
        QCOMPARE(color(issue.status).name(), hex);
        QCOMPARE(color(issue.status).alpha(), 255);
    }

    void priorities_data()
    {
        QTest::addColumn<QString>("wire");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("hex");
        QTest::newRow("low") << u"low"_s << u"Baja"_s << u"#2ecc71"_s;
        QTest::newRow("medium") << u"medium"_s << u"Media"_s << u"#f1c40f"_s;
        QTest::newRow("high") << u"high"_s << u"Alta"_s << u"#e67e22"_s;
        QTest::newRow("critical") << u"critical"_s << u"Crítica"_s << u"#ff5c7a"_s;
        QTest::newRow("unknown reads as medium") << u"urgent"_s << u"Media"_s << u"#f1c40f"_s;
    }
    void priorities()
    {
        QFETCH(QString, wire);
        QFETCH(QString, word);
        QFETCH(QString, hex);
        // Here the status is left out instead.
        const Issue issue = Json::decodeBytes<Issue>(
            u"{\"id\":1,\"title\":\"t\",\"category\":\"c\",\"description\":\"d\",\"priority\":\"%1\",\"created_at\":\"x\"}"_s.arg(wire).toUtf8());
        QCOMPARE(label(issue.priority), word);
        QCOMPARE(color(issue.priority).name(), hex);
    }
};

QTEST_MAIN(tst_IssueLabels)
#include "tst_IssueLabels.moc"
