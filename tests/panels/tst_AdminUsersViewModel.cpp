// The user accounts list against a recording server: paging by 20 with repeats skipped, the total
// kept in step by deletions and saved accounts, the texts of failures, and the list model.
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "panels/AdminUserListModel.h"
#include "panels/AdminUsersViewModel.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The name comes from the id and the date is fixed, so an id is enough to name a row: account(20)
// matches the account the server sent as id 20. The e-mail is absent by default, not empty.
AdminUser account(qint64 id, std::optional<QString> email = std::nullopt, const QString &role = u"user"_s)
{
    return AdminUser{id, u"usuario%1"_s.arg(id), email, role, u"2024-01-01T00:00:00Z"_s};
}

// A page of accounts with the given ids; `total` left out when negative.
QByteArray page(QList<qint64> ids, qint64 total)
{
    QJsonArray items;
    for (qint64 id : ids)
        items.append(account(id).toJson());
    QJsonObject o{{u"items"_s, items}};
    // Only a negative total leaves the key out. A total of 0 is still written, which
    // totalNeverGoesBelowZero() depends on.
    if (total >= 0)
        o.insert(u"total"_s, total);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Both ends are included, so range(19, 38) gives 20 ids, a full page. With first greater than last
// the list is empty.
QList<qint64> range(qint64 first, qint64 last)
{
    QList<qint64> ids;
    for (qint64 id = first; id <= last; ++id)
        ids.append(id);
    return ids;
}

// The order of the list is kept, so comparing the result checks the position of each account as
// well as its presence.
QList<qint64> idsOf(const QList<AdminUser> &users)
{
    QList<qint64> ids;
    for (const AdminUser &user : users)
        ids.append(user.id);
    return ids;
}

// Members are destroyed in reverse order, so the model goes first, while the session, settings and
// server it worked with still exist. Keep it declared last.
struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    AdminUsersViewModel model;

    Fixture() { settings.setServerURLString(server.url().toString()); }
    // The reply is queued before the task starts, so that the request finds its answer. Each call
    // queues exactly one reply; a call expected to send nothing must go to the model directly, or
    // the unused reply would be left for a later request.
    void load(const QByteArray &reply)
    {
        server.enqueue(RecordingServer::Reply::json(200, reply));
        runTask(model.load(settings, &session));
    }
    void loadMore(const RecordingServer::Reply &reply)
    {
        server.enqueue(reply);
        runTask(model.loadMore(settings, &session));
    }
};

} // namespace

// Each test makes its own Fixture, so request counts start from zero and no accounts carry over
// from one test to the next.
class tst_AdminUsersViewModel : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test, and so before any Fixture creates its
    // AppSettings.
    void initTestCase() { useTestSettings(); }

    // Three pages are walked through: ids 1-20, then 19-38 with 18 new ones, then 39-46. That
    // gives 20 + 18 + 8 = 46 rows, the total the second reply announced.
    void pagesAreMergedWithoutRepeats()
    {
        Fixture f;
        // Declared after the fixture, the list model is destroyed before the view model it reads
        // from. The tester checks the row signals of every change made below.
        AdminUserListModel list(&f.model);
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);

        f.load(page(range(1, 20), 45));
        // Taking the request removes it from the recorded ones, so the next take returns the
        // request for page 2.
        RecordedRequest request = f.server.takeFirstRequest();
        QCOMPARE(request.method, "GET");
        QCOMPARE(request.path, u"/v1/users"_s);
        QCOMPARE(request.queryItems, (QList<URLQueryItem>{{u"page"_s, u"1"_s}, {u"pageSize"_s, u"20"_s}}));
        QCOMPARE(f.model.users().size(), 20);
        QCOMPARE(f.model.total(), 45);
        QCOMPARE(f.model.page(), 1);
        QCOMPARE(list.rowCount(), 20);

        // Page 2 repeats two accounts already listed (the list moved on the server meanwhile).
        f.loadMore(RecordingServer::Reply::json(200, page(range(19, 38), 46)));
        request = f.server.takeFirstRequest();
        QCOMPARE(request.queryItems, (QList<URLQueryItem>{{u"page"_s, u"2"_s}, {u"pageSize"_s, u"20"_s}}));
        // Ids 19 and 20 arrive a second time and are dropped, so 20 received accounts add only 18
        // rows, at the end and in order.
        QCOMPARE(idsOf(f.model.users()), range(1, 38));
        QCOMPARE(f.model.total(), 46);
        // The page number counts the pages received, not the rows: 38 rows are no multiple of 20,
        // yet the next page is still 3.
        QCOMPARE(f.model.page(), 2);
        QCOMPARE(list.rowCount(), 38);
        QCOMPARE(list.index(37).data(AdminUserListModel::IDRole).toLongLong(), 38);

        // A failed page keeps everything, so the same page is asked for next time.
        f.loadMore(RecordingServer::Reply::json(404, "{}"));
        QCOMPARE(f.model.errorText(), u"Recurso no encontrado."_s);
        QCOMPARE(f.model.page(), 2);
        QVERIFY(!f.model.isLoadingMore());
        f.loadMore(RecordingServer::Reply::json(200, page(range(39, 46), -1)));
        QCOMPARE(f.server.requests().last().queryValue(u"page"_s), u"3"_s);
        // The last page adds 8 rows to 38 and so reaches the total of 46, the state the next step
        // needs.
        QCOMPARE(f.model.users().size(), 46);
        QCOMPARE(f.model.total(), 46); // no total in the reply: kept
        QCOMPARE(f.model.errorText(), u"Recurso no encontrado."_s); // a good page leaves the text

        // Everything listed: nothing more is asked for.
        const int requests = f.server.requestCount();
        runTask(f.model.loadMore(f.settings, &f.session));
        QCOMPARE(f.server.requestCount(), requests);

        // A reload starts again from page 1.
        f.load(page({5, 6}, 2));
        // Ids 5 and 6 were already listed, so a reload must replace the rows. Merging them as a
        // further page would skip both as repeats and leave 46 rows.
        QCOMPARE(list.rowCount(), 2);
        QCOMPARE(f.model.page(), 1);
        QVERIFY(!f.model.errorMessage());
    }

    // Without a total in the first reply, the number of accounts received stands in for it. Here
    // 20 of 20 are then listed, so loadMore() sends nothing and the count stays at 1.
    void firstPageWithoutTotal()
    {
        Fixture f;
        f.load(page(range(1, 20), -1));
        QCOMPARE(f.model.total(), 20);
        runTask(f.model.loadMore(f.settings, &f.session));
        QCOMPARE(f.server.requestCount(), 1);
    }

    // With 20 of 30 accounts listed there is more to fetch, so only the row passed in decides:
    // account 19 sends no request, account 20, the last one, fetches ids 21-30.
    void loadMoreOnlyFromTheLastRow()
    {
        Fixture f;
        f.load(page(range(1, 20), 30));
        runTask(f.model.loadMoreIfNeeded(account(19), f.settings, &f.session));
        QCOMPARE(f.server.requestCount(), 1);
        f.server.enqueue(RecordingServer::Reply::json(200, page(range(21, 30), 30)));
        runTask(f.model.loadMoreIfNeeded(account(20), f.settings, &f.session));
        QCOMPARE(f.server.requestCount(), 2);
        QCOMPARE(f.model.users().size(), 30);
    }

    // A further page asked for during a reload would be added to rows about to be replaced, so
    // loadMore() must do nothing until the reload ends.
    void noFurtherPageWhileALoadRuns()
    {
        Fixture f;
        f.load(page(range(1, 20), 30));
        // The delay keeps the reload unanswered while loadMore() is tried.
        f.server.enqueue(RecordingServer::Reply::json(200, page(range(1, 20), 30)).withDelay(300ms));
        // The task starts running when it is called, before anything waits for it, which is why
        // isLoading() is already true on the next line. It is kept in a variable to be finished
        // later.
        auto reload = f.model.load(f.settings, &f.session);
        QVERIFY(f.model.isLoading());
        runTask(f.model.loadMore(f.settings, &f.session));
        runTask(std::move(reload));
        // One request is the first load and one the reload. The last one asks for page 1, so no
        // request for page 2 slipped in.
        QCOMPARE(f.server.requestCount(), 2);
        QVERIFY(f.server.requests().last().queryValue(u"page"_s) == u"1"_s);
    }

    // The text for 502 carries the status code in brackets, while 403 and 429 have texts of their
    // own.
    void failedFirstLoad_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("forbidden") << 403 << u"No tienes permisos para esta acción."_s;
        QTest::newRow("server error") << 502 << u"Error del servidor (502)."_s;
        QTest::newRow("rate limited") << 429 << u"Demasiadas peticiones. Espera un momento."_s;
    }

    void failedFirstLoad()
    {
        QFETCH(int, status);
        QFETCH(QString, error);
        Fixture f;
        // The body has no message of its own, so the text can only come from the status.
        f.server.enqueue(RecordingServer::Reply::json(status, "{}"));
        runTask(f.model.load(f.settings, &f.session));
        QVERIFY(f.model.users().isEmpty());
        QVERIFY(!f.model.isLoading());
        QCOMPARE(f.model.errorText(), error);
    }

    void deleteAndUpsertKeepTheTotal()
    {
        Fixture f;
        AdminUserListModel list(&f.model);
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        f.load(page({1, 2, 3}, 3));

        f.server.enqueue(RecordingServer::Reply::empty(204));
        // The reply to a deletion has no body, and 204 alone counts as success. The row goes
        // without a reload, and the total drops from 3 to 2.
        QCOMPARE(awaitTask(f.model.remove(account(2), f.settings, &f.session)), true);
        const RecordedRequest request = f.server.requests().last();
        QCOMPARE(request.method, "DELETE");
        QCOMPARE(request.path, u"/v1/users/2"_s);
        QVERIFY(request.body.isEmpty());
        QCOMPARE(idsOf(f.model.users()), (QList<qint64>{1, 3}));
        QCOMPARE(f.model.total(), 2);
        QCOMPARE(list.rowCount(), 2);

        // A failed deletion keeps the row and tells why.
        f.server.enqueue(RecordingServer::Reply::json(403, "{}"));
        QCOMPARE(awaitTask(f.model.remove(account(3), f.settings, &f.session)), false);
        QCOMPARE(idsOf(f.model.users()), (QList<qint64>{1, 3}));
        QCOMPARE(f.model.total(), 2);
        QCOMPARE(f.model.errorText(), u"No tienes permisos para esta acción."_s);

        // An edited account keeps its place; a new one goes to the top and counts.
        f.model.upsert(account(3, u"nuevo@example.com"_s, u"admin"_s));
        // Account 3 is matched by its id although its e-mail and role differ, so it is replaced at
        // index 1 and the total stays at 2. Account 9 is unknown and raises it to 3.
        QCOMPARE(idsOf(f.model.users()), (QList<qint64>{1, 3}));
        QCOMPARE(f.model.users().at(1).email, u"nuevo@example.com"_s);
        QCOMPARE(list.index(1).data(AdminUserListModel::EmailRole).toString(), u"nuevo@example.com"_s);
        QCOMPARE(f.model.total(), 2);
        f.model.upsert(account(9));
        QCOMPARE(idsOf(f.model.users()), (QList<qint64>{9, 1, 3}));
        QCOMPARE(f.model.total(), 3);
        QCOMPARE(list.index(0).data(Qt::DisplayRole).toString(), u"usuario9"_s);
    }

    // The server lists one account but reports a total of 0. Deleting that account would bring the
    // total to -1, so it has to stop at 0.
    void totalNeverGoesBelowZero()
    {
        Fixture f;
        f.load(page({1}, 0));
        f.server.enqueue(RecordingServer::Reply::empty(204));
        QVERIFY(awaitTask(f.model.remove(account(1), f.settings, &f.session)));
        QCOMPARE(f.model.total(), 0);
        QVERIFY(f.model.users().isEmpty());
    }

    // The three accounts cover an e-mail that is present, empty and absent; the last two read the
    // same in the list. None has a creation date, so its absence must not fail the reply.
    void rowTexts()
    {
        Fixture f;
        AdminUserListModel list(&f.model);
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        f.load(R"({"items":[{"id":1,"username":"ana","email":"ana@example.com","role":"admin"},
                            {"id":2,"username":"luis","email":"","role":"Admin"},
                            {"id":3,"username":"eva","role":"user"}],"total":3})");
        QCOMPARE(list.index(0).data(AdminUserListModel::EmailRole).toString(), u"ana@example.com"_s);
        QCOMPARE(list.index(1).data(AdminUserListModel::EmailRole).toString(), u"Sin email"_s);
        QCOMPARE(list.index(2).data(AdminUserListModel::EmailRole).toString(), u"Sin email"_s);
        QCOMPARE(list.index(0).data(AdminUserListModel::IsAdminRole).toBool(), true);
        QCOMPARE(list.index(1).data(AdminUserListModel::IsAdminRole).toBool(), false); // exact role only
        QCOMPARE(list.index(0).data(Qt::AccessibleTextRole).toString(), u"ana, Admin, ana@example.com"_s);
    }

    // The reply is held back for 200 ms so that the model is deleted while its load is still
    // waiting. The task must then come to its end by itself, without touching the deleted model.
    void aLoadOutlivedByItsModelWritesNothing()
    {
        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(500, "{}").withDelay(200ms));
        // Created with new because it has to be deleted in mid-load, which the fixture's own model
        // cannot be.
        auto *model = new AdminUsersViewModel;
        auto task = model->load(f.settings, &f.session, model);
        delete model; // the screen went: its request is aborted
        QVERIFY(runTask(std::move(task)).finished);
    }
};

// The test class is declared in a .cpp file, so the generated .moc file must be included after it
// for the Q_OBJECT code to be built.
QTEST_MAIN(tst_AdminUsersViewModel)
#include "tst_AdminUsersViewModel.moc"
