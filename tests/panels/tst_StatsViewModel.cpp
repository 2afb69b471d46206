// The statistics load against a recording server (two requests at once, the counts' failure
// winning, the details' failure keeping the new counts) and the chart data: slices by status and
// categories by count.
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "panels/StatsViewModel.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using StatusMap = QMap<QString, qint64>;

const QString statsPath = u"/v1/issues/stats"_s;
const QString detailsPath = u"/v1/issues/stats/details"_s;
// The total is the sum of the three statuses, 12 + 3 + 20 = 35, and detailsReply repeats the same
// three numbers.
const QByteArray statsReply = R"({"open":12,"in_progress":3,"resolved":20,"total":35})";
const QByteArray detailsReply =
    R"({"byStatus":{"open":12,"in_progress":3,"resolved":20},"byCategory":{"Electricidad":4,"Fontanería":9},
        "byUser":[{"username":"ana","count":7}]})";

// Members are destroyed in reverse order, so the model goes first and the session, settings and
// server it loaded with outlive it. The server also has to come before the constructor body, which
// asks for its URL.
struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    // An in-memory keychain keeps the tests away from the one of the user running them.
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    StatsViewModel model;

    Fixture() { settings.setServerURLString(server.url().toString()); }
    void serve(const RecordingServer::Reply &stats, const RecordingServer::Reply &details)
    {
        server.route("GET", statsPath, stats);
        server.route("GET", detailsPath, details);
    }
};

} // namespace

class tst_StatsViewModel : public QObject
{
    Q_OBJECT

private slots:
    // Has to run before the first Fixture, which builds an AppSettings.
    void initTestCase() { useTestSettings(); }

    // Holding the counts back proves that the requests overlap: a load that waited for the counts
    // before asking for the details would never bring the second request, and waitForRequests(2)
    // would fail.
    void loadAsksForBothAtOnce()
    {
        Fixture f;
        // The details answer first; the counts still land first.
        f.serve(RecordingServer::Reply::json(200, statsReply).held(), RecordingServer::Reply::json(200, detailsReply));
        QStringList order;
        connect(&f.model, &StatsViewModel::statsChanged, this, [&] { order.append(u"stats"_s); });
        connect(&f.model, &StatsViewModel::detailsChanged, this, [&] { order.append(u"details"_s); });
        // The model is loading as soon as the call returns, before runTask() sees the task, so
        // load() starts its work by itself.
        auto task = f.model.load(f.settings, &f.session);
        QVERIFY(f.model.isLoading());
        QVERIFY(f.server.waitForRequests(2)); // both on the wire while the counts are held back
        QVERIFY(f.model.isLoading());
        f.server.releaseHeld();
        QVERIFY(runTask(std::move(task)).finished);

        QStringList paths;
        for (const RecordedRequest &request : f.server.requests()) {
            QCOMPARE(request.method, "GET");
            QVERIFY(!request.hasQuery);
            paths.append(request.path);
        }
        // The two requests may reach the server in either order. Sorting puts statsPath first, as
        // it is the beginning of detailsPath.
        paths.sort();
        QCOMPARE(paths, (QStringList{statsPath, detailsPath}));
        QCOMPARE(order, (QStringList{u"stats"_s, u"details"_s}));
        QCOMPARE(f.model.stats(), (IssueStats{12, 3, 20, 35}));
        QCOMPARE(f.model.details().byCategory.value(u"Fontanería"_s), 9);
        QCOMPARE(f.model.details().byUser.size(), 1);
        QVERIFY(!f.model.isLoading());
        QVERIFY(!f.model.errorMessage());
    }

    // newCounts tells whether the second load's counts, 1, 1, 1 and 3, replace the first load's.
    // The details of the first load are expected to stay in each row.
    void failures_data()
    {
        QTest::addColumn<int>("statsStatus");
        QTest::addColumn<int>("detailsStatus");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("newCounts");

        QTest::newRow("counts fail") << 500 << 200 << u"Error del servidor (500)."_s << false;
        QTest::newRow("details fail after good counts") << 200 << 403 << u"No tienes permisos para esta acción."_s << true;
        QTest::newRow("both fail: the counts' text") << 404 << 403 << u"Recurso no encontrado."_s << false;
        // The null QString marks this row: failures() then sends a JSON array as the details and
        // fills in the expected text itself.
        QTest::newRow("details unreadable") << 200 << 200 << QString() << true;
    }

    void failures()
    {
        QFETCH(int, statsStatus);
        QFETCH(int, detailsStatus);
        QFETCH(QString, error);
        QFETCH(bool, newCounts);

        Fixture f;
        f.serve(RecordingServer::Reply::json(200, statsReply), RecordingServer::Reply::json(200, detailsReply));
        runTask(f.model.load(f.settings, &f.session));
        // A copy of the first load's details, taken while they are known to be good, to compare
        // with after the failing load.
        const StatsDetails before = f.model.details();
        f.server.reset();

        const QByteArray newStats = R"({"open":1,"in_progress":1,"resolved":1,"total":3})";
        // A failing status gets an empty body, so the error text has to come from the status. In
        // the unreadable row both statuses are 200 and only the details' "[]" is wrong, since an
        // object is expected there.
        f.serve(RecordingServer::Reply::json(statsStatus, statsStatus == 200 ? newStats : QByteArray("{}")),
                RecordingServer::Reply::json(detailsStatus, detailsStatus == 200 && !error.isNull() ? detailsReply : QByteArray("[]")));
        // Must stay below serve(), which still reads the null as its mark; filled in earlier, the
        // row would be served good details and no error would come.
        if (error.isNull())
            error = u"La respuesta del servidor tiene un formato inesperado."_s;
        QVERIFY(runTask(f.model.load(f.settings, &f.session)).finished);
        QCOMPARE(f.model.errorText(), error);
        QCOMPARE(f.model.stats(), newCounts ? (IssueStats{1, 1, 1, 3}) : (IssueStats{12, 3, 20, 35}));
        QCOMPARE(f.model.details(), before);
        QVERIFY(!f.model.isLoading());

        // The next load clears the text at its start.
        f.server.reset();
        // The delay keeps the counts on their way while the text is checked, so an empty message
        // right after load() is due to the start of the load and not to its success.
        f.serve(RecordingServer::Reply::json(200, statsReply).withDelay(200ms), RecordingServer::Reply::json(200, detailsReply));
        auto task = f.model.load(f.settings, &f.session);
        QVERIFY(!f.model.errorMessage());
        runTask(std::move(task));
        QVERIFY(!f.model.errorMessage());
    }

    void countsFailureCancelsTheDetails()
    {
        Fixture f;
        // The details are never answered: a load that waited for them would not end short of the
        // minute-long time-out.
        f.serve(RecordingServer::Reply::json(500, "{}"), RecordingServer::Reply::json(200, detailsReply).held());
        // The limit of 30 seconds is well under the request time-out, so a load that sat waiting
        // for the held details would show up as not finished.
        QVERIFY(runTask(f.model.load(f.settings, &f.session), 30s).finished);
        QCOMPARE(f.model.errorText(), u"Error del servidor (500)."_s);
        // This is the fixture's first load, so empty details mean that nothing was taken from the
        // abandoned request.
        QVERIFY(f.model.details().byCategory.isEmpty());
    }

    // The model is deleted while the counts are still 200 ms away. The task has to come to its end
    // all the same, without reaching for the deleted model.
    void aLoadOutlivesItsModel()
    {
        Fixture f;
        f.serve(RecordingServer::Reply::json(200, statsReply).withDelay(200ms), RecordingServer::Reply::json(200, detailsReply));
        // Allocated by hand so that it can be deleted in mid-load; the fixture's own model takes
        // no part.
        auto *model = new StatsViewModel;
        auto task = model->load(f.settings, &f.session);
        delete model;
        QVERIFY(runTask(std::move(task)).finished);
    }

    // For each status a value in the breakdown replaces the count, an absent one leaves the count
    // in place, and whatever is not above zero is then dropped. The order is open, in progress,
    // resolved.
    void statusSlices_data()
    {
        QTest::addColumn<IssueStats>("stats");
        QTest::addColumn<StatusMap>("byStatus");
        QTest::addColumn<QList<StatusSlice>>("slices");

        const QList<StatusSlice> all{{u"Abiertas"_s, 12}, {u"En proceso"_s, 3}, {u"Resueltas"_s, 20}};
        QTest::newRow("from the counts") << IssueStats{12, 3, 20, 35} << StatusMap() << all;
        // Open is 12 from the breakdown and not 1 from the counts; the other two are absent there
        // and stay at 3 and 20.
        QTest::newRow("the breakdown wins")
            << IssueStats{1, 3, 20, 24} << StatusMap{{u"open"_s, 12}} << all;
        QTest::newRow("a missing status falls back to the counts")
            << IssueStats{0, 0, 20, 20} << StatusMap{{u"open"_s, 12}, {u"in_progress"_s, 3}} << all;
        // Open is present as 0 and so hides the 5, in progress is -1, and resolved falls back to
        // its count of 2, the one slice left.
        QTest::newRow("zeros and negatives dropped, order kept")
            << IssueStats{5, 0, 2, 7} << StatusMap{{u"open"_s, 0}, {u"in_progress"_s, -1}}
            << QList<StatusSlice>{{u"Resueltas"_s, 2}};
        // A key that is present with 0 is not the same as a missing key: in progress loses its
        // count of 1, while open keeps its 5.
        QTest::newRow("a zero in the breakdown hides a count") << IssueStats{5, 1, 0, 6}
                                                               << StatusMap{{u"in_progress"_s, 0}}
                                                               << QList<StatusSlice>{{u"Abiertas"_s, 5}};
        QTest::newRow("no tasks") << IssueStats{} << StatusMap() << QList<StatusSlice>();
    }

    // The row's values go out as JSON and come back through a real load, so the slices are built
    // from what the model parsed.
    void statusSlices()
    {
        QFETCH(IssueStats, stats);
        QFETCH(StatusMap, byStatus);
        QFETCH(QList<StatusSlice>, slices);

        Fixture f;
        QJsonObject statsJson = stats.toJson();
        StatsDetails details;
        details.byStatus = byStatus;
        f.serve(RecordingServer::Reply::json(200, QJsonValue(statsJson)), RecordingServer::Reply::json(200, QJsonValue(details.toJson())));
        runTask(f.model.load(f.settings, &f.session));
        QVERIFY(!f.model.errorMessage());
        QCOMPARE(f.model.statusSlices(), slices);
    }

    void categoryCounts_data()
    {
        QTest::addColumn<QByteArray>("byCategory");
        QTest::addColumn<QList<CategoryCount>>("counts");

        QTest::newRow("largest first, zeros kept")
            << QByteArray(R"({"Pintura":0,"Electricidad":4,"Fontanería":9})")
            << QList<CategoryCount>{{u"Fontanería"_s, 9}, {u"Electricidad"_s, 4}, {u"Pintura"_s, 0}};
        // The reply names b before a, yet a is expected first: Qt keeps a JSON object's keys
        // sorted, and the sort by count must leave equal counts in that order.
        QTest::newRow("equal counts keep the breakdown's order")
            << QByteArray(R"({"b":2,"a":2,"c":5})")
            << QList<CategoryCount>{{u"c"_s, 5}, {u"a"_s, 2}, {u"b"_s, 2}};
        QTest::newRow("none") << QByteArray("{}") << QList<CategoryCount>();
    }

    void categoryCounts()
    {
        QFETCH(QByteArray, byCategory);
        QFETCH(QList<CategoryCount>, counts);

        Fixture f;
        // The row's bytes are pasted in as the value of byCategory, so each row has to be a
        // complete JSON object; "{}" makes {"byCategory":{}}.
        f.serve(RecordingServer::Reply::json(200, "{}"), RecordingServer::Reply::json(200, R"({"byCategory":)" + byCategory + "}"));
        runTask(f.model.load(f.settings, &f.session));
        QVERIFY(!f.model.errorMessage());
        QCOMPARE(f.model.stats(), IssueStats{}); // missing counts read 0
        QCOMPARE(f.model.categoryCounts(), counts);
        // Sorting again gives the same order.
        QCOMPARE(f.model.categoryCounts(), counts);
    }
};

QTEST_MAIN(tst_StatsViewModel)
#include "tst_StatsViewModel.moc"
