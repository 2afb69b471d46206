// The task list's state against a recording server: the exact requests of bootstrap, paging and
// loads, the texts of failures, live events, overlapping loads, and the list model's signals
// (checked by QAbstractItemModelTester from the empty model on).
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/Paginated.h"
#include "core/SessionStore.h"
#include "tasks/IssueListModel.h"
#include "tasks/IssueListViewModel.h"
#include "support/IssuePages.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Without a title the task keeps the one sampleIssue() gives it, "Tarea 1" for id 1. A title of
// its own lets a test tell two versions of the same task apart.
Issue task(qint64 id, const QString &title = {})
{
    Issue issue = sampleIssue(id);
    if (!title.isEmpty())
        issue.title = title;
    return issue;
}

// Keeps the order of the list, so comparing the result checks the position of each task as well as
// its presence.
QList<qint64> ids(const IssueListViewModel &model)
{
    QList<qint64> result;
    for (const Issue &issue : model.issueList())
        result.append(issue.id);
    return result;
}

// The three items each page request carries, followed by those of the filter. Lists compare item
// by item, so a test using this also fixes the order of the query and notices any extra item.
QList<URLQueryItem> issuesQuery(qint64 pageNumber, QList<URLQueryItem> more = {})
{
    QList<URLQueryItem> query{{u"page"_s, QString::number(pageNumber)}, {u"pageSize"_s, u"50"_s}, {u"order"_s, u"new"_s}};
    return query + more;
}

// The signals a list model sent, one line each.
struct ModelSignals
{
    // The connections capture this object's address and have no context object to end them, so it
    // must stay where it was built, neither copied nor moved, for as long as the model can send
    // signals.
    explicit ModelSignals(QAbstractItemModel *model)
    {
        QObject::connect(model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex &, int first, int last) {
            // Both ends are inclusive, as Qt reports them: "insert 51-99" is 49 rows.
            lines.append(u"insert %1-%2"_s.arg(first).arg(last));
        });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex &, int first, int last) {
            lines.append(u"remove %1-%2"_s.arg(first).arg(last));
        });
        QObject::connect(model, &QAbstractItemModel::dataChanged, [this](const QModelIndex &from, const QModelIndex &to) {
            lines.append(u"change %1-%2"_s.arg(from.row()).arg(to.row()));
        });
        QObject::connect(model, &QAbstractItemModel::modelReset, [this] { lines.append(u"reset"_s); });
    }
    // Returns the log and empties it, so each check sees only what was sent since the one before.
    // An empty result means the model stayed silent.
    QStringList take() { return std::exchange(lines, {}); }
    QStringList lines;
};

// The order of members is the order of construction: the screen comes before the model that is
// tied to it, and the model before the tester and the log that watch it. Both watchers are
// therefore in place before the first row exists.
struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    // A plain QObject is enough to act as the screen, because the model needs it only for its
    // lifetime: destroying it cancels the work in flight.
    QObject screen;
    IssueListViewModel model{&screen};
    QAbstractItemModelTester tester{model.issues(), QAbstractItemModelTester::FailureReportingMode::QtTest};
    ModelSignals changes{model.issues()};

    Fixture()
    {
        settings.setServerURLString(server.url().toString());
        runTask(session.signIn(u"tok-1"_s, SessionUser{7, u"ana"_s, std::nullopt, u"user"_s, std::nullopt, std::nullopt}));
    }

    // Loads a first page of tasks first..last with that total.
    void loadFirst(qint64 first, qint64 last, std::optional<qint64> total)
    {
        server.enqueue(RecordingServer::Reply::json(200, issuesPage(sampleIssues(first, last), total)));
        // runTask() drives the event loop until the coroutine ends; "finished" tells that end from
        // giving up, so a load that hangs fails here.
        QVERIFY(runTask(model.load(settings, session)).finished);
        server.clearRequests();
        changes.take();
    }
};

} // namespace

class tst_IssueListViewModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTestSettings(); }
    void init() { userDefaults().clear(); }

    void freshModel()
    {
        Fixture f;
        QCOMPARE(f.model.page(), 1);
        // Tests that trace rows rely on this size: a full first page is tasks 1 to 50, in rows 0
        // to 49.
        QCOMPARE(IssueListViewModel::pageSize, 50);
        QCOMPARE(f.model.total(), 0);
        QVERIFY(!f.model.isLoading() && !f.model.isLoadingMore() && !f.model.errorMessage());
        QVERIFY(f.model.issueList().isEmpty() && f.model.categories().isEmpty() && f.model.assignees().isEmpty()
                && f.model.maps().isEmpty());
        QCOMPARE(f.model.filter(), IssueFilter());
        QCOMPARE(f.model.issues()->rowCount(), 0);
    }

    void bootstrapFillsWhatIsEmptyThenLoads()
    {
        Fixture f;
        // The first of the reference lists fails, which shows that the ones after it and the tasks
        // are still asked for.
        f.server.route("GET", u"/v1/issues/categories"_s, RecordingServer::Reply::json(500, "{}"));
        f.server.route("GET", u"/v1/users/for-assign"_s,
                       RecordingServer::Reply::json(200, R"({"items":[{"id":3,"username":"luis"}],"total":1})"));
        f.server.route("GET", u"/v1/maps"_s,
                       RecordingServer::Reply::json(200, R"([{"id":1,"name":"Planta baja"},{"id":2,"name":"Capa","parent_id":1},{"id":4,"name":"Sótano"}])"));
        f.server.route("GET", u"/v1/issues"_s, RecordingServer::Reply::json(200, issuesPage(sampleIssues(1, 3), 3)));

        QVERIFY(runTask(f.model.bootstrap(f.settings, f.session)).finished);
        QStringList sent;
        for (const RecordedRequest &request : f.server.requests()) {
            QCOMPARE(request.header("Authorization"), "Bearer tok-1");
            sent.append(QString::fromLatin1(request.method) + u' ' + request.path + u'?' + request.rawQuery);
        }
        // The whole sequence is compared, so the order counts too: the reference lists go first
        // and the task page last. The maps request also asks the server to leave layers out.
        QCOMPARE(sent, (QStringList{u"GET /v1/issues/categories?"_s, u"GET /v1/users/for-assign?"_s,
                                    u"GET /v1/maps?exclude_layers=true"_s,
                                    u"GET /v1/issues?page=1&pageSize=50&order=new"_s}));
        QVERIFY(f.model.categories().isEmpty()); // failed: silently empty
        QCOMPARE(f.model.assignees(), (QList<UserRef>{{3, u"luis"_s}}));
        // The server was asked to leave layers out, yet this reply has one, map 2 with parent 1.
        // The model drops it by itself and keeps maps 1 and 4.
        QCOMPARE(f.model.maps(), (QList<MapRef>{{1, u"Planta baja"_s, std::nullopt}, {4, u"Sótano"_s, std::nullopt}}));
        QCOMPARE(ids(f.model), (QList<qint64>{1, 2, 3}));
        QVERIFY(!f.model.errorMessage());
        // A first page is announced as one reset, not as an insertion for each row.
        QCOMPARE(f.changes.take(), QStringList{u"reset"_s});

        // Again (the screen shown again): only the list still empty is asked for; the tasks stay.
        f.server.clearRequests();
        // Assignees and maps are filled, so they are not asked for again. Categories failed before
        // and are still empty, which makes them the single request, and the listed tasks are not
        // loaded anew.
        QVERIFY(runTask(f.model.bootstrap(f.settings, f.session)).finished);
        QCOMPARE(f.server.requestCount(), 1);
        QCOMPARE(f.server.lastRequest().path, u"/v1/issues/categories"_s);
        QVERIFY(f.changes.take().isEmpty());
    }

    // A task created by someone else while the reference lists load must not stand in for the
    // first page.
    void liveTaskBeforeTheFirstPageDoesNotStopIt()
    {
        Fixture f;
        // The delay holds the bootstrap at its first step, so the live event below arrives before
        // the task page has been asked for.
        f.server.route("GET", u"/v1/issues/categories"_s, RecordingServer::Reply::json(200, "[]").withDelay(200ms));
        f.server.route("GET", u"/v1/users/for-assign"_s, RecordingServer::Reply::json(200, R"({"items":[]})"));
        f.server.route("GET", u"/v1/maps"_s, RecordingServer::Reply::json(200, "[]"));
        f.server.route("GET", u"/v1/issues"_s, RecordingServer::Reply::json(200, issuesPage(sampleIssues(1, 3), 3)));
        auto done = std::make_shared<bool>(false);
        // The coroutine takes what it needs as parameters and captures nothing. The lambda object
        // is gone at the end of this statement while the coroutine runs on, and only parameters
        // are kept in its frame.
        [](Fixture &f, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await f.model.bootstrap(f.settings, f.session);
            *done = true;
        }(f, done);
        // The model now has one row, which a check for "no rows yet" would take for a loaded page.
        // The result below must be the server's three tasks in their order, with task 3 listed
        // once.
        f.model.apply(IssueRealtimeEvent::created(task(3)));
        QCOMPARE(f.model.count(), 1);
        QTRY_VERIFY(*done);
        QCOMPARE(ids(f.model), (QList<qint64>{1, 2, 3}));
        QCOMPARE(f.model.total(), 3);
    }

    void paging()
    {
        Fixture f;
        f.loadFirst(1, 50, 120);
        QCOMPARE(f.model.total(), 120);

        // Only the last row asks for more.
        QVERIFY(runTask(f.model.loadMoreIfNeeded(task(49), f.settings, f.session)).finished);
        QCOMPARE(f.server.requestCount(), 0);

        // Page 2: a task inserted while it was in flight is not appended twice.
        f.server.enqueue(RecordingServer::Reply::json(200, issuesPage(sampleIssues(51, 100), 120)).withDelay(200ms));
        QSignalSpy more(&f.model, &IssueListViewModel::isLoadingMoreChanged);
        auto outcome = std::make_shared<bool>(false);
        [](IssueListViewModel &model, Fixture &f, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await model.loadMoreIfNeeded(task(50), f.settings, f.session);
            *done = true;
        }(f.model, f, outcome);
        QVERIFY(f.model.isLoadingMore());
        QCOMPARE(f.changes.take(), QStringList{u"insert 50-50"_s}); // the spinner row
        // Task 75 is put at the front now and also belongs to the page in flight, which brings 51
        // to 100.
        f.model.insert(task(75));
        QTRY_VERIFY(*outcome);
        QCOMPARE(f.server.lastRequest().queryItems, issuesQuery(2));
        // 50 tasks, the inserted one and the 49 of page 2 that were not listed yet make 100.
        QCOMPARE(f.model.count(), 100);
        QCOMPARE(f.model.issueList().first().id, 75);
        // The insertion had raised the total to 121 for a moment.
        QCOMPARE(f.model.total(), 120); // the reply's total replaces the local count
        QCOMPARE(f.model.page(), 2);
        // After the insertion at 0 the tasks fill rows 0 to 50 and the spinner is row 51. The 49
        // new tasks go in before it as rows 51 to 99, which moves it to row 100, where it is
        // removed last.
        QCOMPARE(f.changes.take(), (QStringList{u"insert 0-0"_s, u"insert 51-99"_s, u"remove 100-100"_s}));
        // One change as the page starts and one as it ends; the insertion in between does not
        // touch the flag.
        QCOMPARE(more.count(), 2);

        // A failed page: the text waits, the page stays, the next scroll asks for the same page.
        f.server.clearRequests();
        // Page 3 fails. The page number may move on only with a reply that was read, otherwise the
        // next scroll would ask for page 4 and tasks 101 to 119 would be missing.
        f.server.enqueue(RecordingServer::Reply::json(503, "{}"));
        QVERIFY(runTask(f.model.loadMoreIfNeeded(f.model.issueList().last(), f.settings, f.session)).finished);
        QCOMPARE(f.model.errorText(), u"Error del servidor (503)."_s);
        QCOMPARE(f.model.page(), 2);
        QCOMPARE(f.model.count(), 100);
        // Nineteen tasks and no total: 100 becomes 119 rows, while the known total of 120 stays,
        // so the list still counts as incomplete.
        f.server.enqueue(RecordingServer::Reply::json(200, issuesPage(sampleIssues(101, 119), std::nullopt)));
        QVERIFY(runTask(f.model.loadMoreIfNeeded(f.model.issueList().last(), f.settings, f.session)).finished);
        QCOMPARE(f.server.requests().at(0).queryItems, issuesQuery(3));
        QCOMPARE(f.server.requests().at(1).queryItems, issuesQuery(3));
        QCOMPARE(f.model.count(), 119);
        QCOMPARE(f.model.total(), 120); // no total in the reply: kept
        QCOMPARE(f.model.page(), 3);
        QCOMPARE(f.model.errorText(), u"Error del servidor (503)."_s); // only a load clears it

        // A page of known tasks appends nothing but still advances; with every task listed no
        // more requests go.
        f.server.clearRequests();
        // Both tasks are already listed, so no row is added, but the page number goes from 3 to 4.
        // If it stayed, the same useless page would be asked for at each scroll.
        f.server.enqueue(RecordingServer::Reply::json(200, issuesPage(sampleIssues(1, 2), 119)));
        QVERIFY(runTask(f.model.loadMore(f.settings, f.session)).finished);
        QCOMPARE(f.model.count(), 119);
        QCOMPARE(f.model.total(), 119);
        QCOMPARE(f.model.page(), 4);
        // Now 119 rows meet a total of 119, so the last row no longer asks. The one request
        // counted below is that of loadMore() above.
        QVERIFY(runTask(f.model.loadMoreIfNeeded(f.model.issueList().last(), f.settings, f.session)).finished);
        QCOMPARE(f.server.requestCount(), 1);
        QVERIFY(!f.model.isLoadingMore());
    }

    void firstPageWithoutTotal()
    {
        Fixture f;
        f.loadFirst(1, 12, std::nullopt);
        // With no total in the first reply the number of rows takes its place, 12 of 12. The list
        // counts as complete, and its last row asks for nothing.
        QCOMPARE(f.model.total(), 12);
        QVERIFY(runTask(f.model.loadMoreIfNeeded(task(12), f.settings, f.session)).finished);
        QCOMPARE(f.server.requestCount(), 0);
        QVERIFY(!f.model.isLoadingMore());
    }

    void duplicatesInOnePageAreListedOnce()
    {
        Fixture f;
        // Task 1 comes twice with different titles. The first one wins, and the list has two rows.
        f.server.enqueue(RecordingServer::Reply::json(200, issuesPage({task(1), task(2), task(1, u"otra"_s)}, 3)));
        QVERIFY(runTask(f.model.load(f.settings, f.session)).finished);
        QCOMPARE(ids(f.model), (QList<qint64>{1, 2}));
        QCOMPARE(f.model.issueList().first().title, u"Tarea 1"_s);
        // The total is not corrected to the two rows listed.
        QCOMPARE(f.model.total(), 3); // the server's word
    }

    void loadSendsTheFilterAsItWasWhenItStarted()
    {
        Fixture f;
        IssueFilter filter;
        // The blanks at both ends must not reach the server, which gets "fuga".
        filter.query = u"  fuga "_s;
        filter.status = IssueStatus::inProgress;
        filter.scope = IssueFilter::Scope::assignedToMe;
        filter.assignedTo = 3;
        f.model.setFilter(filter);
        f.server.enqueue(RecordingServer::Reply::json(200, issuesPage({}, 0)).withDelay(100ms));
        auto done = std::make_shared<bool>(false);
        [](Fixture &f, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await f.model.load(f.settings, f.session);
            *done = true;
        }(f, done);
        // The load has started and is waiting for its reply. It read the filter before it first
        // waited, so clearing it now must not alter the request that is checked below.
        f.model.setFilter(IssueFilter());
        QTRY_VERIFY(*done);
        QCOMPARE(f.server.lastRequest().queryItems,
                 issuesQuery(1, {{u"q"_s, u"fuga"_s}, {u"status"_s, u"in_progress"_s},
                                 {u"only_assigned_to_me"_s, u"true"_s}, {u"assigned_to"_s, u"3"_s}}));
    }

    // One row for each kind of failure. "listed" tells a first load, which leaves the model empty,
    // from a reload, which must keep its rows; "signedIn" is the state of the session afterwards.
    void failures_data()
    {
        QTest::addColumn<bool>("listed"); // tasks already listed when the load fails
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("signedIn");

        // The body is not JSON, so the text falls back to the status code; the next row has an
        // "error" field, whose text is shown as it is.
        QTest::newRow("first load, server error") << false << 500 << QByteArray("x") << u"Error del servidor (500)."_s << true;
        QTest::newRow("first load, server's own text")
            << false << 400 << QByteArray(R"({"error":"Filtro no válido"})") << u"Filtro no válido"_s << true;
        QTest::newRow("rows shown: kept") << true << 500 << QByteArray("x") << u"Error del servidor (500)."_s << true;
        // The status is 200 but the id is a string, so the reply cannot be read as tasks. It
        // counts as a failure like the others and leaves the rows alone.
        QTest::newRow("unreadable reply")
            << true << 200 << QByteArray(R"({"items":[{"id":"x"}]})") << u"La respuesta del servidor tiene un formato inesperado."_s << true;
        // The only failure here that reaches beyond the model: the session is signed out as well.
        QTest::newRow("401 ends the session") << true << 401 << QByteArray("{}") << u"Sesión no válida o caducada."_s << false;
    }

    void failures()
    {
        QFETCH(bool, listed);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QFETCH(bool, signedIn);
        Fixture f;
        if (listed)
            f.loadFirst(1, 50, 80);
        f.server.enqueue(RecordingServer::Reply::json(status, body));
        // Created after loadFirst(), so the two changes counted are the start and the end of the
        // failing load.
        QSignalSpy loading(&f.model, &IssueListViewModel::isLoadingChanged);
        QVERIFY(runTask(f.model.load(f.settings, f.session)).finished);
        QCOMPARE(f.model.errorText(), text);
        QCOMPARE(loading.count(), 2);
        QVERIFY(!f.model.isLoading());
        QCOMPARE(f.model.count(), listed ? 50 : 0);
        QCOMPARE(f.model.total(), listed ? 80 : 0);
        // A failed load must not even send a reset with the same rows, as that would cost a view
        // its selection and scroll position.
        QVERIFY(f.changes.take().isEmpty());
        QCOMPARE(f.session.isSignedIn(), signedIn);

        // The next successful load clears the text.
        f.server.enqueue(RecordingServer::Reply::json(200, issuesPage(sampleIssues(1, 2), 2)));
        QVERIFY(runTask(f.model.load(f.settings, f.session)).finished);
        QVERIFY(!f.model.errorMessage());
    }

    void noServerConfigured()
    {
        Fixture f;
        // The text is not a usable address, so the load ends with a message of its own instead of
        // an error from the network.
        f.settings.setServerURLString(u"no es una url"_s);
        QVERIFY(runTask(f.model.load(f.settings, f.session)).finished);
        QCOMPARE(f.model.errorText(), u"No hay ningún servidor configurado."_s);
    }

    void liveEvents()
    {
        Fixture f;
        f.loadFirst(1, 3, 3);
        QSignalSpy total(&f.model, &IssueListViewModel::totalChanged);

        // Created, twice for the same task (the editor's save and the server's event): one row.
        Issue created = task(9, u"Nueva"_s);
        f.model.apply(IssueRealtimeEvent::created(created));
        f.model.apply(IssueRealtimeEvent::created(created));
        // The editor's way in. It follows the same rule as the event: a task already listed is
        // neither added nor counted again.
        f.model.insert(created);
        QCOMPARE(ids(f.model), (QList<qint64>{9, 1, 2, 3}));
        QCOMPARE(f.model.total(), 4);
        QCOMPARE(f.changes.take(), QStringList{u"insert 0-0"_s});

        // Updated: in place; an absent task is not inserted; an equal value changes nothing.
        Issue changed = task(2, u"Cambiada"_s);
        // Two fields change, so the comparison of the whole task below covers more than the title.
        changed.status = IssueStatus::resolved;
        f.model.apply(IssueRealtimeEvent::updated(changed));
        f.model.apply(IssueRealtimeEvent::updated(changed));
        f.model.apply(IssueRealtimeEvent::updated(task(77)));
        QCOMPARE(ids(f.model), (QList<qint64>{9, 1, 2, 3}));
        QCOMPARE(f.model.issueList().at(2), changed);
        QCOMPARE(f.model.issues()->index(2).data().toString(), u"Cambiada"_s);
        // One signal for three updates: the second is equal to what is stored, and task 77 is not
        // listed. The row is 2 because task 9 came in at the front.
        QCOMPARE(f.changes.take(), QStringList{u"change 2-2"_s});
        QCOMPARE(f.model.total(), 4);

        // Deleted: one removal; an absent id touches nothing; settings change nothing.
        f.model.apply(IssueRealtimeEvent::deleted(1));
        f.model.apply(IssueRealtimeEvent::deleted(1));
        f.model.apply(IssueRealtimeEvent::settingsUpdated());
        QCOMPARE(ids(f.model), (QList<qint64>{9, 2, 3}));
        QCOMPARE(f.model.total(), 3);
        QCOMPARE(f.changes.take(), QStringList{u"remove 1-1"_s});
        // From 3 to 4 with the creation and back to 3 with the deletion. Events that left the
        // number alone sent no signal.
        QCOMPARE(total.count(), 2);
        QCOMPARE(f.server.requestCount(), 0);
    }

    void deletionNeverTakesTheTotalBelowZero()
    {
        Fixture f;
        f.loadFirst(1, 2, 0); // a reply with items and a total of 0
        QCOMPARE(f.model.total(), 0);
        // The row goes although the total cannot drop: taking one from 0 would give -1, so it
        // stops at 0.
        f.model.apply(IssueRealtimeEvent::deleted(1));
        QCOMPARE(f.model.total(), 0);
        QCOMPARE(ids(f.model), QList<qint64>{2});
    }

    // Overlapping requests: the slow reply to an older load, or a page asked for before a newer
    // load, must not replace what the newer load brought.
    void overlappingLoads()
    {
        Fixture f;
        f.loadFirst(1, 50, 200);
        // The slow replies come 300 ms later than the newest one, so the outdated results arrive
        // last, when they could do the most harm.
        f.server.setHandler([](const RecordedRequest &request) -> std::optional<RecordingServer::Reply> {
            if (request.queryValue(u"page"_s) == u"2"_s) // the page of the old filter: slow
                return RecordingServer::Reply::json(200, issuesPage(sampleIssues(51, 100), 200)).withDelay(300ms);
            if (request.queryValue(u"q"_s) == u"vieja"_s) // the first load: slow
                return RecordingServer::Reply::json(200, issuesPage(sampleIssues(900, 949), 50)).withDelay(300ms);
            return RecordingServer::Reply::json(200, issuesPage(sampleIssues(1000, 1001), 2));
        });
        auto finished = std::make_shared<int>(0);
        // This lambda does use a capture, so "run" must live as long as its coroutines. It does,
        // since the test waits for all three before it ends.
        const auto run = [finished](QCoro::Task<> task) -> QCoro::Task<> {
            co_await std::move(task);
            ++*finished;
        };

        // Page 2 is asked for under the empty filter. The two loads that follow make it outdated
        // before its reply arrives.
        run(f.model.loadMore(f.settings, f.session));
        IssueFilter old;
        old.query = u"vieja"_s;
        f.model.setFilter(old);
        run(f.model.load(f.settings, f.session));
        IssueFilter newer;
        newer.query = u"nueva"_s;
        f.model.setFilter(newer);
        run(f.model.load(f.settings, f.session));
        // Several requests run at once: a load neither waits for a page in flight nor is refused
        // because another load is running.
        QVERIFY(f.model.isLoading() && f.model.isLoadingMore());

        // Waits for the two outdated ones as well; checking as soon as the newest is done would
        // miss the moment they could overwrite it.
        QTRY_COMPARE(*finished, 3);
        QCOMPARE(f.server.requestCount(), 3);
        QCOMPARE(ids(f.model), (QList<qint64>{1000, 1001}));
        QCOMPARE(f.model.total(), 2);
        // An accepted page 2 would have left 2 here, and the next scroll would have skipped a page
        // of the new filter.
        QCOMPARE(f.model.page(), 1);
        QVERIFY(!f.model.isLoading());
        // Dropping an outdated reply must still end its spinner row, or the list would seem to
        // load for ever.
        QVERIFY(!f.model.isLoadingMore());
        QVERIFY(!f.model.errorMessage());
    }

    // A screen that goes away aborts its own work, which then writes nothing: no error text.
    void workOfAScreenThatWentWritesNothing()
    {
        auto screen = std::make_unique<QObject>();
        Fixture f;
        // A model of its own, tied to a screen the test can destroy, while the one in the fixture
        // stays unused.
        IssueListViewModel model(screen.get());
        QAbstractItemModelTester tester(model.issues(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        f.server.setHandler([](const RecordedRequest &) -> std::optional<RecordingServer::Reply> {
            return RecordingServer::Reply::json(200, "[]").withDelay(2s);
        });
        auto done = std::make_shared<bool>(false);
        [](IssueListViewModel &model, Fixture &f, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await model.bootstrap(f.settings, f.session);
            *done = true;
        }(model, f, done);
        // Makes sure the first request has reached the server before the screen goes, so that work
        // really in flight is aborted.
        QVERIFY(f.server.waitForRequests(1));
        screen.reset();
        QTRY_VERIFY_WITH_TIMEOUT(*done, 30000);
        // With its first step aborted the bootstrap must end there. Treating it like a list that
        // failed would go on to assignees, maps and tasks for a screen that no longer exists.
        QCOMPARE(f.server.requestCount(), 1); // stopped at the first step
        QVERIFY(!model.errorMessage());
        QVERIFY(!model.isLoading());
    }

    // The same rule one stage later: the reference lists have answered and the task page itself is
    // in flight, where a failure would normally leave a text.
    void loadCancelledWithItsScreenLeavesNoErrorText()
    {
        auto screen = std::make_unique<QObject>();
        Fixture f;
        IssueListViewModel model(screen.get());
        f.server.route("GET", u"/v1/issues/categories"_s, RecordingServer::Reply::json(200, "[]"));
        f.server.route("GET", u"/v1/users/for-assign"_s, RecordingServer::Reply::json(200, R"({"items":[]})"));
        f.server.route("GET", u"/v1/maps"_s, RecordingServer::Reply::json(200, "[]"));
        // Slower than the wait at the end of the test, so the coroutine can finish in time only by
        // being aborted, not by getting this reply.
        f.server.route("GET", u"/v1/issues"_s, RecordingServer::Reply::json(200, issuesPage({}, 0)).withDelay(2s));
        auto done = std::make_shared<bool>(false);
        [](IssueListViewModel &model, Fixture &f, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await model.bootstrap(f.settings, f.session);
            *done = true;
        }(model, f, done);
        // isLoading() turns true only with the task page, which shows that the bootstrap is past
        // the reference lists.
        QTRY_VERIFY(model.isLoading());
        screen.reset();
        QTRY_VERIFY_WITH_TIMEOUT(*done, 1000);
        QVERIFY(!model.errorMessage());
        // The flag has to be cleared on the way out of an aborted load too, although nothing else
        // is written.
        QVERIFY(!model.isLoading());
    }
};

// The model needs an event loop and the network but no window, so a core application is enough and
// the tests run without a display.
QTEST_GUILESS_MAIN(tst_IssueListViewModel)
#include "tst_IssueListViewModel.moc"
