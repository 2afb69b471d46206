// The notifications feed against a recording server: the request, the texts of failures, the
// polling loop's timing and its end with the panel, the summaries of the three kinds, and the
// list model (every item listed, also where identities coincide).
#include "core/AppSettings.h"
#include "core/DateHelpers.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "panels/NotificationListModel.h"
#include "panels/NotificationsViewModel.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"
#include "support/Waiting.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// One item for each of two kinds, with only the fields that kind uses. Being a constant, it can be
// sent twice to give two equal feeds, which the test for unchanged items needs.
const QByteArray twoItems = R"({"items":[
    {"type":"comment","issue_id":4,"issue_title":"Fuga en la sala de calderas","created_at":"2024-03-12T09:30:00Z",
     "commenter_username":"marta","text_preview":"Ya está cerrada la llave"},
    {"type":"log","issue_id":9,"issue_title":"Puerta del almacén","created_at":"2024-03-11T08:00:00Z",
     "action":"update_status","old_value":"open","new_value":"resolved"}]})";

// The polling loop is given pointers to the settings and the session. The model is declared last
// and so destroyed first, before what those pointers refer to.
struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    NotificationsViewModel model;

    Fixture() { settings.setServerURLString(server.url().toString()); }
};

// Issue, title and date are the same for every item, so two items of one kind differ only in the
// optional fields. The list model test uses this to get equal identities from different items.
AppNotification item(AppNotification::Kind kind, std::optional<QString> user, std::optional<QString> preview,
                     std::optional<QString> action, std::optional<QString> oldValue, std::optional<QString> newValue)
{
    return AppNotification{kind, 1, u"T"_s, u"2024-01-01T00:00:00Z"_s, user, preview, action, oldValue, newValue};
}

} // namespace

// Each test that needs a server makes its own Fixture, while the tests of summaries and of the
// list model work on plain items without any request.
class tst_NotificationsViewModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTestSettings(); }

    // Each row is a single reply to a model that has no items yet, so every failing row expects 0
    // items. The error column is null, not just empty, where no error is expected.
    void load_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("items");
        QTest::addColumn<QString>("error"); // null: none

        QTest::newRow("feed") << 200 << twoItems << 2 << QString();
        QTest::newRow("empty feed") << 200 << QByteArray(R"({"items":[]})") << 0 << QString();
        QTest::newRow("server error") << 500 << QByteArray("{}") << 0 << u"Error del servidor (500)."_s;
        QTest::newRow("forbidden") << 403 << QByteArray("{}") << 0 << u"No tienes permisos para esta acción."_s;
        // A message in the body takes the place of the text for the status.
        QTest::newRow("server's own message") << 400 << QByteArray(R"({"error":"Petición inválida"})") << 0
                                              << u"Petición inválida"_s;
        // Items of an unknown kind are not skipped: one of them makes the reply count as
        // malformed, even with status 200.
        QTest::newRow("unknown kind fails the whole reply")
            << 200 << QByteArray(R"({"items":[{"type":"like","issue_id":1,"issue_title":"a","created_at":"x"}]})") << 0
            << u"La respuesta del servidor tiene un formato inesperado."_s;
        QTest::newRow("item without title") << 200 << QByteArray(R"({"items":[{"type":"log","issue_id":1,"created_at":"x"}]})")
                                            << 0 << u"La respuesta del servidor tiene un formato inesperado."_s;
        // A missing list is an error, unlike the empty list of the "empty feed" row, which is a
        // valid feed with nothing in it.
        QTest::newRow("reply without items") << 200 << QByteArray("{}") << 0
                                             << u"La respuesta del servidor tiene un formato inesperado."_s;
    }

    void load()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(int, items);
        QFETCH(QString, error);

        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(status, reply));
        // The spy has to exist before the load starts, or it would miss the change to loading.
        QSignalSpy loading(&f.model, &NotificationsViewModel::isLoadingChanged);
        QVERIFY(runTask(f.model.load(f.settings, &f.session)).finished);

        // The failing rows expect a single request as well, so a load does not try again by
        // itself.
        QCOMPARE(f.server.requestCount(), 1);
        const RecordedRequest request = f.server.lastRequest();
        QCOMPARE(request.method, "GET");
        QCOMPARE(request.path, u"/v1/notifications"_s);
        QVERIFY(!request.hasQuery);
        QVERIFY(request.body.isEmpty());
        QCOMPARE(loading.count(), 2); // on with an empty list, then off
        QVERIFY(!f.model.isLoading());
        QCOMPARE(f.model.items().size(), items);
        QCOMPARE(f.model.errorMessage().has_value(), !error.isNull());
        QCOMPARE(f.model.errorText(), error.isNull() ? QString() : error);
    }

    void noServerIsReported()
    {
        Fixture f;
        // This undoes the address set by the fixture. The error must come before anything is sent,
        // so the server, though running, sees no request.
        f.settings.setServerURLString(QString());
        runTask(f.model.load(f.settings, &f.session));
        QCOMPARE(f.model.errorText(), u"No hay ningún servidor configurado."_s);
        QCOMPARE(f.server.requestCount(), 0);
    }

    // Three loads on one model: a good one, a failing one and a good one with the same feed. The
    // rows must stay the same throughout, while the error appears and then goes.
    void reloadWithRowsKeepsThemThroughAFailure()
    {
        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(200, twoItems));
        runTask(f.model.load(f.settings, &f.session));
        const QList<AppNotification> shown = f.model.items();

        // Both spies are created after the first load, so they count only the signals of the two
        // reloads.
        QSignalSpy loading(&f.model, &NotificationsViewModel::isLoadingChanged);
        QSignalSpy items(&f.model, &NotificationsViewModel::itemsChanged);
        f.server.enqueue(RecordingServer::Reply::json(500, "{}"));
        runTask(f.model.load(f.settings, &f.session));
        QCOMPARE(f.model.items(), shown);
        QCOMPARE(f.model.errorText(), u"Error del servidor (500)."_s);

        // An unchanged feed notifies nothing and clears the error.
        f.server.enqueue(RecordingServer::Reply::json(200, twoItems));
        runTask(f.model.load(f.settings, &f.session));
        QVERIFY(!f.model.errorMessage());
        // This covers the failed reload and the repeated feed together. The second needs the new
        // items to be compared with those shown before anything is notified.
        QCOMPARE(items.count(), 0);
        QCOMPARE(loading.count(), 0); // no spinner while rows are shown
    }

    // The rows pair each kind with its optional fields present and absent, since the wording
    // depends on which of them have a value.
    void summaries_data()
    {
        using K = AppNotification::Kind;
        const std::optional<QString> none;
        QTest::addColumn<AppNotification>("item");
        QTest::addColumn<QString>("summary");

        QTest::newRow("comment") << item(K::comment, u"marta"_s, u"Hecho"_s, none, none, none) << u"marta comentó: Hecho"_s;
        QTest::newRow("comment without user or preview")
            << item(K::comment, none, none, none, none, none) << u"Alguien comentó: "_s;
        // Only an absent name becomes "Alguien". An empty one counts as a name, so the text begins
        // with a space.
        QTest::newRow("empty user name stays") << item(K::comment, u""_s, u"x"_s, none, none, none) << u" comentó: x"_s;
        QTest::newRow("reply") << item(K::reply, u"luis"_s, u"De acuerdo"_s, none, none, none) << u"luis respondió: De acuerdo"_s;
        QTest::newRow("reply without user") << item(K::reply, none, u"Vale"_s, none, none, none) << u"Alguien respondió: Vale"_s;
        // Two values are joined by an arrow and a new value alone follows the colon, but an old
        // value alone is left out, as the "ana" of the assignment below shows.
        QTest::newRow("log with both values")
            << item(K::log, none, none, u"update_status"_s, u"open"_s, u"resolved"_s) << u"Cambio de estado: open → resolved"_s;
        QTest::newRow("log with the new value only") << item(K::log, none, none, none, none, u"alta"_s) << u"Cambio: alta"_s;
        QTest::newRow("log with the old value only")
            << item(K::log, none, none, u"assign"_s, u"ana"_s, none) << u"Asignación"_s;
        QTest::newRow("log without anything") << item(K::log, none, none, none, none, none) << u"Cambio"_s;
        QTest::newRow("unknown action shown as it is")
            << item(K::log, none, none, u"archive"_s, none, u"sí"_s) << u"archive: sí"_s;
        QTest::newRow("log ignores the preview") << item(K::log, u"ana"_s, u"texto"_s, u"create"_s, none, none) << u"Creación"_s;
    }

    void summaries()
    {
        QFETCH(AppNotification, item);
        QFETCH(QString, summary);
        QCOMPARE(NotificationsViewModel::summary(item), summary);
    }

    // The interval runs from the end of one load to the start of the next. With replies after 300
    // ms and an interval of 150 ms, requests come about 450 ms apart; a timer running on its own
    // every 150 ms would send them sooner.
    void pollingWaitsAnIntervalAfterEachLoadEnds()
    {
        Fixture f;
        f.model.setPollInterval(150ms);
        // A route answers every request to its path, where a queued reply serves only one. Polling
        // needs this, as the number of requests is not known beforehand.
        f.server.route("GET", u"/v1/notifications"_s, RecordingServer::Reply::json(200, twoItems).withDelay(300ms));
        QElapsedTimer clock;
        QList<qint64> arrivals;
        // Times are in milliseconds since the clock's start, so the clock is started before the
        // polling.
        connect(&f.server, &RecordingServer::requestRecorded, this, [&] { arrivals.append(clock.elapsed()); });
        clock.start();
        f.model.startPolling(&f.settings, &f.session);
        QVERIFY(f.server.waitForRequests(3));
        QVERIFY2(arrivals.at(0) < 100, "the first load starts at once");
        // Each next load waits for the previous reply (300 ms) and then the interval (150 ms).
        QVERIFY2(arrivals.at(1) - arrivals.at(0) >= 440, qPrintable(QString::number(arrivals.at(1) - arrivals.at(0))));
        // The bound is 440 rather than 450 to leave 10 ms for timers that fire slightly early.
        // There is no upper bound, since a busy machine may be slower.
        QVERIFY(arrivals.at(2) - arrivals.at(1) >= 440);
        // The third request has only just arrived, so these items come from the replies before it.
        QCOMPARE(f.model.items().size(), 2);
        f.model.stopPolling();
    }

    void pollingEndsWithThePanel()
    {
        Fixture f;
        f.model.setPollInterval(100ms);
        f.server.route("GET", u"/v1/notifications"_s, RecordingServer::Reply::json(200, twoItems));
        f.model.startPolling(&f.settings, &f.session);
        QTRY_COMPARE(f.model.items().size(), 2);
        f.model.stopPolling();
        // The wait is four times the interval of 100 ms, long enough for a loop still running to
        // give itself away.
        QVERIFY(expectNoMoreRequests(f.server, 400ms));
        QCOMPARE(f.server.requestCount(), 1);

        // Shown again: an immediate load, rows kept meanwhile and no spinner.
        QSignalSpy loading(&f.model, &NotificationsViewModel::isLoadingChanged);
        f.model.startPolling(&f.settings, &f.session);
        // Checked right after the restart, before a reply can be handled: starting again must not
        // empty the list.
        QCOMPARE(f.model.items().size(), 2);
        QVERIFY(f.server.waitForRequests(2));
        QCOMPARE(loading.count(), 0);
        f.model.stopPolling();
    }

    // Stopping during a load must end it without a trace: the 500 that comes late may not appear
    // as an error, and no further load may follow.
    void aLoadCutShortByThePanelGoingWritesNoError()
    {
        Fixture f;
        f.model.setPollInterval(50ms);
        f.server.route("GET", u"/v1/notifications"_s, RecordingServer::Reply::json(500, "{}").withDelay(300ms));
        QSignalSpy errors(&f.model, &NotificationsViewModel::errorMessageChanged);
        f.model.startPolling(&f.settings, &f.session);
        // Polling is stopped only once the request has reached the server, so that it is a running
        // load that gets cut short.
        QVERIFY(f.server.waitForRequests(1));
        QVERIFY(f.model.isLoading());
        f.model.stopPolling();
        QTRY_VERIFY(!f.model.isLoading());
        // The late reply has to be over on the server's side first. Checking sooner would pass
        // just because the 500 had not been sent yet.
        QTRY_COMPARE_WITH_TIMEOUT(f.server.delayedReplies(), 0, 30000);
        // The condition is watched for a while, as an error or a further request could still turn
        // up; with an interval of 50 ms, a loop left running would show soon.
        QVERIFY(holdsFor([&] { return errors.count() == 0 && f.server.requestCount() == 1; }));
        QCOMPARE(errors.count(), 0);
        QCOMPARE(f.server.requestCount(), 1);

        // A model that goes while its load runs is left alone.
        auto *gone = new NotificationsViewModel;
        gone->startPolling(&f.settings, &f.session);
        // The count goes on from the first half of the test, so 2 means one request from the new
        // model. The deletion then falls within its load.
        QVERIFY(f.server.waitForRequests(2));
        delete gone;
        QTRY_COMPARE_WITH_TIMEOUT(f.server.delayedReplies(), 0, 30000);
        QVERIFY(expectNoMoreRequests(f.server));
        QCOMPARE(f.server.requestCount(), 2);
    }

    // Four items share two identities. Repeats are numbered in order of appearance, so the keys
    // are the identity, the same with #1, then with #2; the log item between them keeps its plain
    // key and does not disturb the count.
    void listModelListsEveryItem()
    {
        NotificationListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        using K = AppNotification::Kind;
        const AppNotification a = item(K::comment, u"ana"_s, u"hola"_s, std::nullopt, std::nullopt, std::nullopt);
        AppNotification sameIdentity = a;
        sameIdentity.commenterUsername = u"luis"_s; // differs, but its identity is the same
        const AppNotification log = item(K::log, std::nullopt, std::nullopt, u"create"_s, std::nullopt, std::nullopt);
        model.setItems({a, sameIdentity, log, a});

        QCOMPARE(model.rowCount(), 4);
        QStringList keys;
        for (int row = 0; row < 4; ++row)
            keys.append(model.index(row).data(NotificationListModel::KeyRole).toString());
        QCOMPARE(keys.at(0), a.id());
        QCOMPARE(keys.at(1), a.id() + u"#1"_s);
        QCOMPARE(keys.at(2), log.id());
        QCOMPARE(keys.at(3), a.id() + u"#2"_s);
        QCOMPARE(model.index(1).data(NotificationListModel::SummaryRole).toString(), u"luis comentó: hola"_s);
        QCOMPARE(model.index(2).data(NotificationListModel::IssueIDRole).toLongLong(), 1);
        // Compared with displayDate() rather than a fixed text, so the test holds whatever format
        // that function gives.
        QCOMPARE(model.index(0).data(NotificationListModel::DateRole).toString(), displayDate(a.createdAt));

        // Setting equal items again must not reset the model, because a reset makes views drop
        // their selection and current row.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.setItems({a, sameIdentity, log, a});
        QCOMPARE(resets.count(), 0);
        model.setItems({});
        QCOMPARE(model.rowCount(), 0);
    }

    // A date that cannot be read is shown as the server sent it, instead of an empty text or a
    // failure.
    void unparsableDateShownRaw()
    {
        NotificationListModel model;
        AppNotification odd = item(AppNotification::Kind::reply, u"a"_s, u"b"_s, std::nullopt, std::nullopt, std::nullopt);
        odd.createdAt = u"ayer por la tarde"_s;
        model.setItems({odd});
        QCOMPARE(model.index(0).data(NotificationListModel::DateRole).toString(), u"ayer por la tarde"_s);
    }
};

QTEST_MAIN(tst_NotificationsViewModel)
#include "tst_NotificationsViewModel.moc"
