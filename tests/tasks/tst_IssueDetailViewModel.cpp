// The task detail's model against a recording server: the three requests of a load and the
// order of their effects, what each failure keeps, the reloads after a save or a live update,
// live events for this task and for others, and posting comments and replies.
#include "core/AppSettings.h"
#include "core/Json.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "tasks/IssueDetailViewModel.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestData.h"
#include "support/TestSettings.h"
#include "support/Waiting.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Reply = RecordingServer::Reply;

namespace {

// These routes belong to issue 5, the id that every load in these tests asks for, so an event or
// save has to carry id 5 to concern the shown task.
const QString issuePath = u"/v1/issues/5"_s;
const QString logsPath = u"/v1/issues/5/logs"_s;
const QString commentsPath = u"/v1/issues/5/comments"_s;

// Decodes the same issue.json that serveAll() puts on the issue route, so comparing it with
// model.issue() checks the whole decoded value instead of a few fields.
Issue fixtureIssue()
{
    return Json::decodeBytes<Issue>(fixture(u"issue.json"_s));
}

// One test's world: a server, settings that point at it, a signed-in session and the model under
// test. Members are destroyed in reverse order, so the model goes before the session, settings and
// server that its requests use.
struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    IssueDetailViewModel model;
    QStringList effects; // the model's notifications, in order

    // Sets the address and signs in before connecting to the model, so effects starts empty and
    // holds only what the test itself causes. The token "tok" is the one the Authorization checks
    // expect as "Bearer tok".
    Fixture()
    {
        settings.setServerURLString(server.url().toString());
        (void)awaitTask(session.signIn(u"tok"_s, SessionUser{1, u"ana"_s, std::nullopt, u"user"_s, std::nullopt, std::nullopt}));
        QObject::connect(&model, &IssueDetailViewModel::issueChanged, [this] { effects << u"issue"_s; });
        QObject::connect(&model, &IssueDetailViewModel::logsChanged, [this] { effects << u"logs"_s; });
        QObject::connect(&model, &IssueDetailViewModel::commentsChanged, [this] { effects << u"comments"_s; });
        // One signal covers both edges of the flag, so the lambda reads the flag at that moment to
        // tell the start of a load from its end.
        QObject::connect(&model, &IssueDetailViewModel::isLoadingChanged,
                         [this] { effects << (model.isLoading() ? u"loading"_s : u"loaded"_s); });
        QObject::connect(&model, &IssueDetailViewModel::errorMessageChanged, [this] { effects << u"error"_s; });
    }

    // Registers a good answer for each of the three requests. It may also follow a more specific
    // route for the same path: the earlier route still answers, and these fill in the rest.
    void serveAll()
    {
        server.route("GET", issuePath, Reply::json(200, fixture(u"issue.json"_s)));
        server.route("GET", logsPath, Reply::json(200, fixture(u"logs.json"_s)));
        server.route("GET", commentsPath, Reply::json(200, fixture(u"comments.json"_s)));
    }

    // Returns when the load has ended, whether it worked or not. Success has to be read from the
    // model's issue and errorMessage.
    void load() { awaitTask(model.load(5, settings, &session)); }

    // Flattens the recorded requests to strings such as "GET /v1/issues/5/logs", so a test can
    // compare method, path and order in one go, or count one route with filter().
    QStringList paths() const
    {
        QStringList list;
        for (const RecordedRequest &request : server.requests())
            list << request.method + u' ' + request.path;
        return list;
    }
};

} // namespace

class tst_IssueDetailViewModel : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase once before all tests, but init before each test function and
    // again before each data row, so no row sees settings stored by the one before.
    void initTestCase() { useTestSettings(); }
    void init() { userDefaults().clear(); }

    // Delays only the issue's answer by 400 ms. If the history and comments were asked for after
    // the issue, three requests could not be in while issue() is still unset.
    void loadRequestsAllThreeTogether()
    {
        Fixture f;
        // The task answers last: the history and comment requests must already be out.
        f.server.route("GET", issuePath, Reply::json(200, fixture(u"issue.json"_s)).withDelay(400ms));
        f.server.route("GET", logsPath, Reply::json(200, fixture(u"logs.json"_s)));
        f.server.route("GET", commentsPath, Reply::json(200, fixture(u"comments.json"_s)));

        // The flag is shared because the coroutine keeps its own reference to it, which stays
        // valid whichever of the two, test or coroutine, ends first.
        auto outcome = std::make_shared<bool>(false);
        // The lambda captures nothing and takes parameters instead. Parameters are kept in the
        // coroutine's frame, while captures would die with the temporary lambda at the end of this
        // statement, before the coroutine resumes.
        [](Fixture &f, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await f.model.load(5, f.settings, &f.session);
            *done = true;
        }(f, outcome);
        // Checked without turning the event loop: a QCoro task runs at once up to its first
        // suspension, so the id and the loading flag must be set before load() first waits.
        QCOMPARE(f.model.issueID(), std::optional<qint64>(5));
        QVERIFY(f.model.isLoading());
        QVERIFY(f.server.waitForRequests(3));
        QVERIFY(!f.model.issue());
        QTRY_VERIFY(*outcome);

        // Counted again after the end, since waitForRequests(3) alone would not notice a fourth
        // request sent later.
        QCOMPARE(f.server.requestCount(), 3);
        for (const RecordedRequest &request : f.server.requests())
            QCOMPARE(request.header("Authorization"), "Bearer tok");
        QCOMPARE(f.model.issue(), std::optional(fixtureIssue()));
        QCOMPARE(f.model.logs().size(), 5);
        QCOMPARE(f.model.comments().size(), 2);
        // Reaches a reply to a reply, which shows that decoding follows the nesting below the
        // first level.
        QCOMPARE(f.model.comments().at(0).replies.at(0).replies.at(0).userID, qint64(42));
        QVERIFY(!f.model.errorMessage());
        // Results land in the order task, history, comments, then the flag drops.
        QCOMPARE(f.effects, (QStringList{u"loading"_s, u"issue"_s, u"logs"_s, u"comments"_s, u"loaded"_s}));
    }

    // Each row names the request that fails on the second load and what must remain. A successful
    // load gives 5 history entries and 2 comments, so 5 and 2 mean kept or renewed, and 0 means
    // emptied.
    void loadFailures_data()
    {
        QTest::addColumn<QString>("failingPath");
        QTest::addColumn<bool>("keepsIssue");
        QTest::addColumn<int>("logs");
        QTest::addColumn<int>("comments");
        // A null string means that no error is expected; loadFailures() turns it into nullopt
        // before comparing.
        QTest::addColumn<QString>("error");

        // Only the issue's own failure is reported, with the message taken from the body of the
        // 404. The lists stay although their requests would have succeeded.
        QTest::newRow("task keeps everything shown") << issuePath << true << 5 << 2 << u"Recurso no encontrado."_s;
        QTest::newRow("history alone empties it silently") << logsPath << true << 0 << 2 << QString();
        QTest::newRow("comments alone empty them silently") << commentsPath << true << 5 << 0 << QString();
    }

    // A second load after a successful first one, with one of the three requests failing.
    void loadFailures()
    {
        QFETCH(QString, failingPath);
        QFETCH(bool, keepsIssue);
        QFETCH(int, logs);
        QFETCH(int, comments);
        QFETCH(QString, error);

        Fixture f;
        f.serveAll();
        f.load();
        // Forgets the first load's routes as well as its requests; otherwise the good routes would
        // still match first and nothing would fail.
        f.server.reset();
        // The first matching route answers: the failing one goes first.
        f.server.route("GET", failingPath, Reply::json(404, R"({"error":{"message":"Recurso no encontrado."}})"));
        // This adds a good route for the failing path too, but it is not reached, because the 404
        // registered above matches first.
        f.serveAll();
        f.load();

        QCOMPARE(bool(f.model.issue()), keepsIssue);
        QCOMPARE(f.model.logs().size(), logs);
        QCOMPARE(f.model.comments().size(), comments);
        // Tests isNull() and not isEmpty(), because only a default-constructed QString() in the
        // table stands for "no error".
        QCOMPARE(f.model.errorMessage(), error.isNull() ? std::nullopt : std::optional(error));
        QVERIFY(!f.model.isLoading());
    }

    // Holds both list answers and never releases them, so the load can end only if the issue's
    // failure makes it give up on the other two.
    void failedTaskCancelsTheOtherRequests()
    {
        Fixture f;
        f.server.route("GET", issuePath, Reply::json(500, "{}"));
        // Never answered: a load that waited for them would not end short of the minute-long time-out.
        f.server.route("GET", logsPath, Reply::json(200, fixture(u"logs.json"_s)).held());
        f.server.route("GET", commentsPath, Reply::json(200, fixture(u"comments.json"_s)).held());
        QVERIFY2(runTask(f.model.load(5, f.settings, &f.session), 30s).finished,
                 "the slow requests were awaited instead of cancelled");
        // The body "{}" carries no message, so the text is built from the status code, unlike the
        // 404 in loadFailures(), whose own message is shown.
        QCOMPARE(f.model.errorMessage(), std::optional(u"Error del servidor (500)."_s));
        QVERIFY(!f.model.issue());
        QVERIFY(f.model.logs().isEmpty());
        QVERIFY(f.model.comments().isEmpty());
        // No logs or comments notification appears between the error and the end: the lists were
        // not touched, not even set to empty again.
        QCOMPARE(f.effects, (QStringList{u"loading"_s, u"error"_s, u"loaded"_s}));
    }

    void noServerFailsTheLoad()
    {
        Fixture f;
        // Replaces the working address that the Fixture constructor stored, so it has to come
        // before the load.
        f.settings.setServerURLString(u"sin servidor"_s);
        f.load();
        QCOMPARE(f.model.errorMessage(), std::optional(u"No hay ningún servidor configurado."_s));
        QVERIFY(!f.model.isLoading());
    }

    // Applying a saved issue shows it at once and then reloads the two lists one after the other,
    // where load() asks for everything together. The issue itself is not fetched again.
    void savedTaskReloadsHistoryThenComments()
    {
        Fixture f;
        f.serveAll();
        f.load();
        f.server.reset();
        // One entry in place of the fixture's five, so the size check below can tell the new
        // history from the old. The answer is held to freeze the reload between its two requests.
        f.server.route("GET", logsPath, Reply::json(200, R"([{"id":9,"issue_id":5,"action":"create","created_at":"x"}])").held());
        f.server.route("GET", commentsPath, Reply::json(200, "[]"));
        Issue saved = fixtureIssue();
        saved.title = u"Humedad resuelta"_s;

        auto done = std::make_shared<bool>(false);
        [](Fixture &f, Issue saved, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await f.model.apply(saved, f.settings, &f.session);
            *done = true;
        }(f, saved, done);
        // The new title is visible before any answer has arrived, so it comes from the saved issue
        // and not from the server.
        QCOMPARE(f.model.issue()->title, u"Humedad resuelta"_s);
        QVERIFY(f.server.waitForRequests(1));
        QCOMPARE(f.server.heldCount(), 1);
        // Nothing more while the history's answer is held back: comments wait for the history.
        QVERIFY(holdsFor([&] { return f.paths() == QStringList{u"GET "_s + logsPath}; }));
        f.server.releaseHeld();
        QTRY_VERIFY(*done);
        QCOMPARE(f.paths(), (QStringList{u"GET "_s + logsPath, u"GET "_s + commentsPath}));
        QCOMPARE(f.model.logs().size(), 1);
        QVERIFY(f.model.comments().isEmpty());
        QVERIFY(!f.model.isLoading());

        // Failed reloads keep the lists.
        f.server.reset();
        // After reset() no route is left, so this default answers both the history and the
        // comments request with a failure.
        f.server.setDefaultReply(Reply::json(500, "{}"));
        awaitTask(f.model.apply(fixtureIssue(), f.settings, &f.session));
        // Still the single entry from the reload above. In load() a failed history request empties
        // the list; after a save it leaves the list alone, and no error is shown.
        QCOMPARE(f.model.logs().size(), 1);
        QCOMPARE(f.model.issue(), std::optional(fixtureIssue()));
        QVERIFY(!f.model.errorMessage());
    }

    // Only an update or a deletion that carries the loaded issue's id has an effect. The other
    // rows must leave the model as it was and send nothing.
    void liveEvents_data()
    {
        QTest::addColumn<bool>("loaded");
        // The kind travels through the table as an int and is cast back to the enum in
        // liveEvents().
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("issueShown");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("title");

        using K = IssueRealtimeEvent::Kind;
        // The title in issue.json, expected wherever the event must be ignored. An applied update
        // would show "Antigua" instead.
        const QString kept = u"Humedad en la pared norte del almacén de la planta baja"_s;
        QTest::newRow("update of this task") << true << int(K::updated) << qint64(5) << 2 << true << QString() << u"Antigua"_s;
        QTest::newRow("update of another") << true << int(K::updated) << qint64(6) << 0 << true << QString() << kept;
        // The issue is cleared and an error text takes its place without asking the server, hence
        // 0 requests.
        QTest::newRow("deletion of this task") << true << int(K::deleted) << qint64(5) << 0 << false
                                                << IssueDetailViewModel::deletedText << QString();
        QTest::newRow("deletion of another") << true << int(K::deleted) << qint64(6) << 0 << true << QString() << kept;
        // Has the id of the shown issue on purpose: a creation is ignored because of its kind, not
        // because the id differs.
        QTest::newRow("creation") << true << int(K::created) << qint64(5) << 0 << true << QString() << kept;
        QTest::newRow("settings") << true << int(K::settingsUpdated) << qint64(5) << 0 << true << QString() << kept;
        // Without a load the model has no issueID, so even an event for 5 matches nothing.
        QTest::newRow("update before any load") << false << int(K::updated) << qint64(5) << 0 << false << QString() << QString();
        QTest::newRow("deletion before any load") << false << int(K::deleted) << qint64(5) << 0 << false << QString() << QString();
    }

    void liveEvents()
    {
        QFETCH(bool, loaded);
        QFETCH(int, kind);
        QFETCH(qint64, id);
        QFETCH(int, requests);
        QFETCH(bool, issueShown);
        QFETCH(QString, error);
        QFETCH(QString, title);

        Fixture f;
        f.serveAll();
        if (loaded)
            f.load();
        // Drops only the record of the load's requests. The routes have to stay, because an update
        // of this task reloads both lists through them.
        f.server.clearRequests();

        Issue changed = fixtureIssue();
        changed.id = id;
        changed.title = u"Antigua"_s; // older contents still replace what is shown
        IssueRealtimeEvent event;
        switch (IssueRealtimeEvent::Kind(kind)) {
        case IssueRealtimeEvent::Kind::updated: event = IssueRealtimeEvent::updated(changed); break;
        case IssueRealtimeEvent::Kind::created: event = IssueRealtimeEvent::created(changed); break;
        case IssueRealtimeEvent::Kind::deleted: event = IssueRealtimeEvent::deleted(id); break;
        case IssueRealtimeEvent::Kind::settingsUpdated: event = IssueRealtimeEvent::settingsUpdated(); break;
        }
        awaitTask(f.model.apply(event, f.settings, &f.session));

        // Two requests are one reload, history and then comments; the issue is not asked for, as
        // the event already carries it.
        QCOMPARE(f.server.requestCount(), requests);
        if (requests)
            QCOMPARE(f.paths(), (QStringList{u"GET "_s + logsPath, u"GET "_s + commentsPath}));
        QCOMPARE(bool(f.model.issue()), issueShown);
        if (issueShown)
            QCOMPARE(f.model.issue()->title, title);
        QCOMPARE(f.model.errorMessage(), error.isNull() ? std::nullopt : std::optional(error));
        // A deletion keeps the lists and the id: "Reintentar" loads the same task again.
        QCOMPARE(f.model.logs().size(), loaded ? 5 : 0);
        QCOMPARE(f.model.comments().size(), loaded ? 2 : 0);
        // The id comes from the load alone: an event neither sets it before a load nor clears it
        // on deletion.
        QCOMPARE(f.model.issueID(), loaded ? std::optional<qint64>(5) : std::nullopt);
        QVERIFY(!f.model.isLoading());
    }

    void liveBurstFolds_data()
    {
        QTest::addColumn<bool>("deletedAtTheEnd");
        // A reload costs two requests, history and comments. Four are therefore the running reload
        // plus one for versions 1 to 1000 together; two are the running reload alone.
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("title"); // null: no task shown

        QTest::newRow("updates fold into one more reload") << false << 4 << u"Versión 1000"_s;
        QTest::newRow("a deletion drops the waiting update") << true << 2 << QString();
    }

    // A burst of updates of this task while a live reload's history request is held: one reload
    // runs, the burst waits as one more, and the last update is what stays shown.
    void liveBurstFolds()
    {
        QFETCH(bool, deletedAtTheEnd);
        QFETCH(int, requests);
        QFETCH(QString, title);

        Fixture f;
        f.serveAll();
        f.load();
        f.server.reset();
        // The hold applies to each answer on this route, so the second reload stops here too and
        // needs its own releaseHeld().
        f.server.route("GET", logsPath, Reply::json(200, fixture(u"logs.json"_s)).held());
        f.server.route("GET", commentsPath, Reply::json(200, fixture(u"comments.json"_s)));

        // Builds an update whose title carries its number, so update(7) shows "Versión 7" and the
        // title tells which event was applied last.
        const auto update = [](int version) {
            Issue changed = fixtureIssue();
            changed.title = u"Versión %1"_s.arg(version);
            return IssueRealtimeEvent::updated(changed);
        };
        auto done = std::make_shared<bool>(false);
        // Only the first update's task is followed. The request count is compared as soon as it is
        // done, so this task must not end before the folded reload has run.
        [](Fixture &f, IssueRealtimeEvent first, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await f.model.apply(first, f.settings, &f.session);
            *done = true;
        }(f, update(0), done);
        // Waits until the first reload is really stopped at its history request. Without this the
        // burst could start before there is a running reload to fold behind.
        QTRY_COMPARE(f.server.heldCount(), 1);
        // The returned tasks are dropped: each call has already run up to its first suspension,
        // and a QCoro coroutine carries on without its Task object.
        for (int version = 1; version <= 1000; ++version)
            (void)f.model.apply(update(version), f.settings, &f.session);
        if (deletedAtTheEnd)
            (void)f.model.apply(IssueRealtimeEvent::deleted(5), f.settings, &f.session);
        QCOMPARE(f.server.requestCount(), 1);

        f.server.releaseHeld();
        if (!deletedAtTheEnd) {
            QTRY_COMPARE(f.server.heldCount(), 1); // the one more reload
            // Checked while the second reload is still held, so the title is that of the last
            // update and owes nothing to the reload's answers.
            QCOMPARE(f.model.issue()->title, title);
            f.server.releaseHeld();
        }
        QTRY_VERIFY(*done);
        QCOMPARE(f.server.requestCount(), requests);
        // Half of the requests are for the history, one per reload: 4 / 2 = 2 reloads for the
        // burst, 2 / 2 = 1 when it ends in a deletion.
        QCOMPARE(f.paths().filter(logsPath).size(), requests / 2);
        QCOMPARE(f.model.issue() ? f.model.issue()->title : QString(), title);
        QCOMPARE(f.model.logs().size(), 5);

        // The burst is over: the next update reloads again.
        if (!deletedAtTheEnd) {
            // Empty lists are served now, so the 5 entries turning into none proves that this
            // update's reload ran and its answers were used.
            f.server.reset();
            f.server.route("GET", logsPath, Reply::json(200, "[]"));
            f.server.route("GET", commentsPath, Reply::json(200, "[]"));
            awaitTask(f.model.apply(update(1001), f.settings, &f.session));
            QCOMPARE(f.server.requestCount(), 2);
            QVERIFY(f.model.logs().isEmpty());
        }
    }

    // Against a server that answers at once, a flood of updates still reloads only a few times a
    // second: the reloads of a burst start a spacing apart.
    void liveReloadsKeepTheirSpacing()
    {
        Fixture f;
        f.serveAll();
        f.load();
        f.server.clearRequests();

        Issue changed = fixtureIssue();
        QElapsedTimer clock;
        clock.start();
        int version = 0;
        // processEvents() is needed in the loop: without it no answer would arrive and no waiting
        // reload could start, and the limit would hold for the wrong reason.
        while (clock.elapsed() < 600) { // an update every turn of the event loop
            changed.title = u"Versión %1"_s.arg(++version);
            (void)f.model.apply(IssueRealtimeEvent::updated(changed), f.settings, &f.session);
            QCoreApplication::processEvents();
        }
        // With 600 ms elapsed this gives 600 / 250 = 2, plus 2, so 4 reloads: starts at 0, 250 and
        // 500 ms, and one for the updates still waiting when the loop ends.
        const int fewReloads = int(clock.elapsed() / 250) + 2; // a quarter of a second apart
        QTRY_COMPARE(f.model.issue()->title, changed.title);
        // The counts differ while a reload is between its history and its comments request, so
        // this waits until no reload is halfway.
        QTRY_COMPARE(f.paths().filter(commentsPath).size(), f.paths().filter(logsPath).size());
        QVERIFY2(f.paths().filter(logsPath).size() <= fewReloads,
                 qPrintable(u"%1 reloads for %2 updates"_s.arg(f.paths().filter(logsPath).size()).arg(version)));
    }

    // Each row gives the text as typed and the exact bytes expected in the POST, which also fixes
    // the order of the keys.
    void postComment_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<qint64>>("parentID");
        QTest::addColumn<QByteArray>("body"); // empty: nothing is sent

        // Without a parent the key is left out altogether, not sent as null.
        QTest::newRow("top level has no parent key") << u"Hola"_s << std::optional<qint64>() << QByteArray(R"({"text":"Hola"})");
        QTest::newRow("reply names its parent") << u"Hola"_s << std::optional<qint64>(12) << QByteArray(R"({"text":"Hola","parent_id":12})");
        // Spaces and the newline are cut from both ends, while the inner quotes are kept and
        // escaped as JSON.
        QTest::newRow("trimmed") << u"  Voy \"ahora\"\n"_s << std::optional<qint64>() << QByteArray("{\"text\":\"Voy \\\"ahora\\\"\"}");
        // Trimming leaves nothing, so the post is refused before any request, even though a parent
        // is given.
        QTest::newRow("blank sends nothing") << u" \n\t "_s << std::optional<qint64>(12) << QByteArray();
    }

    void postComment()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<qint64>, parentID);
        QFETCH(QByteArray, body);

        Fixture f;
        f.serveAll();
        f.load();
        f.server.reset();
        // The created comment is answered with id 99 while the list route answers "[]". An empty
        // list afterwards shows that the model took the reload's result and did not append this
        // comment.
        f.server.route("POST", commentsPath, Reply::json(201, R"({"id":99,"issue_id":5,"user_id":1,"text":"Hola","created_at":"x"})"));
        f.server.route("GET", commentsPath, Reply::json(200, "[]"));
        // The spies are attached after the load, so they count only what postComment() emits.
        QSignalSpy errors(&f.model, &IssueDetailViewModel::commentErrorChanged);
        QSignalSpy posting(&f.model, &IssueDetailViewModel::isPostingCommentChanged);

        const bool posted = awaitTask(f.model.postComment(text, parentID, f.settings, &f.session));
        QCOMPARE(posted, !body.isEmpty());
        // A blank text is turned away early: it returns false, the posting flag never moves and
        // the two loaded comments stay.
        if (body.isEmpty()) {
            QCOMPARE(f.server.requestCount(), 0);
            QCOMPARE(posting.count(), 0);
            QCOMPARE(f.model.comments().size(), 2);
            return;
        }
        // Posting reloads the comments alone; neither the issue nor the history is asked for
        // again.
        QCOMPARE(f.paths(), (QStringList{u"POST "_s + commentsPath, u"GET "_s + commentsPath}));
        const RecordedRequest post = f.server.requests().first();
        QCOMPARE(post.body, body);
        QCOMPARE(post.header("Content-Type"), "application/json");
        QCOMPARE(post.header("Authorization"), "Bearer tok");
        QVERIFY(f.model.comments().isEmpty()); // reloaded
        // Two changes: the flag rises before the POST and drops at the end.
        QCOMPARE(posting.count(), 2);
        QVERIFY(!f.model.isPostingComment());
        QVERIFY(!f.model.commentError());
        QCOMPARE(errors.count(), 0);
    }

    // Three stages on one model: no issue loaded, a POST that fails, and a POST that succeeds with
    // a failing reload. The order matters, as the last stage must clear the error that the second
    // one left.
    void postCommentFailures()
    {
        Fixture f;
        // Before any load nothing is sent.
        QVERIFY(!awaitTask(f.model.postComment(u"Hola"_s, std::nullopt, f.settings, &f.session)));
        QCOMPARE(f.server.requestCount(), 0);

        f.serveAll();
        f.load();
        f.server.reset();
        f.server.route("POST", commentsPath, Reply::json(500, "{}"));
        QVERIFY(!awaitTask(f.model.postComment(u"Hola"_s, 10, f.settings, &f.session)));
        // The failure goes to commentError, which is separate from the errorMessage that load()
        // sets.
        QCOMPARE(f.model.commentError(), std::optional(u"Error del servidor (500)."_s));
        QCOMPARE(f.model.comments().size(), 2);
        QVERIFY(!f.model.isPostingComment());

        // Accepted, but the reload fails: still a success, the list stays, the old error goes.
        f.server.reset();
        f.server.route("POST", commentsPath, Reply::json(201, R"({"id":99,"issue_id":5,"user_id":1,"text":"Hola","created_at":"x"})"));
        f.server.route("GET", commentsPath, Reply::json(500, "{}"));
        QVERIFY(awaitTask(f.model.postComment(u"Hola"_s, std::nullopt, f.settings, &f.session)));
        // The two comments from the load are still there: a failed reload does not empty the list,
        // as it would in load().
        QCOMPARE(f.model.comments().size(), 2);
        QVERIFY(!f.model.commentError());
        QVERIFY(!f.model.isPostingComment());
    }

    // A post started by a button outlives the model without touching it.
    void postOutlivesTheModel()
    {
        Fixture f;
        f.serveAll();
        f.load();
        f.server.reset();
        // The delay keeps the POST unanswered while the model is deleted below.
        f.server.route("POST", commentsPath, Reply::json(201, R"({"id":99,"issue_id":5,"user_id":1,"text":"Hola","created_at":"x"})").withDelay(200ms));
        f.server.route("GET", commentsPath, Reply::json(200, "[]"));
        // A separate model on the heap, because it has to be destroyed in the middle of the test
        // while the fixture's server, settings and session live on.
        auto *model = new IssueDetailViewModel;
        awaitTask(model->load(5, f.settings, &f.session)); // the task is gone: only its id is kept
        // The optional separates "not finished yet" from a finished post that returned false.
        auto done = std::make_shared<std::optional<bool>>();
        [](IssueDetailViewModel *model, Fixture &f, std::shared_ptr<std::optional<bool>> done) -> QCoro::Task<> {
            *done = co_await model->postComment(u"Hola"_s, std::nullopt, f.settings, &f.session);
        }(model, f, done);
        // Deleted directly, before the event loop turns again. postComment() has already run up to
        // its first wait, so the rest of it has to finish without the model.
        delete model;
        QTRY_VERIFY(done->has_value());
        // The caller still learns that the post succeeded, although the model that started it is
        // gone.
        QVERIFY(**done);
        QTRY_COMPARE(f.paths().filter(u"POST"_s).size(), 1);
        // The second model's load is in the record too, so only the POST is checked for its body.
        for (const RecordedRequest &request : f.server.requests()) {
            if (request.method == "POST")
                QCOMPARE(request.body, R"({"text":"Hola"})");
        }
    }
};

// Supplies main(), with the Qt application object whose event loop the waits need. The moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(tst_IssueDetailViewModel)
#include "tst_IssueDetailViewModel.moc"
