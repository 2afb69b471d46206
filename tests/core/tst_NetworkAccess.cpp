// A screen's requests end with the screen, but never inside its destructor: a widget announces its
// destruction while its guarded pointers still point at it, so work resumed right then would write
// into a half-destroyed screen.

#include "core/APIClient.h"
#include "core/NetworkAccess.h"
#include "imaging/BoundedDecode.h"
#include "ui/RemoteImageLoader.h"
#include "support/RecordingServer.h"

#include <QTest>
#include <QWidget>

#include <functional>

namespace {

using Start = std::function<QCoro::Task<>(const QUrl &base, QObject *owner)>;

struct Outcome
{
    bool done = false;
    bool resumedInDestructor = false;
    bool failed = false;
};

// The test drops the returned task, so the coroutine finishes on its own. It copies start and base
// into its frame, but holds deleting and outcome by reference; both must live until done is set.
// Reading deleting after the co_await shows whether the resumption happened inside the delete.
QCoro::Task<> run(Start start, QUrl base, QWidget *owner, const bool &deleting, Outcome &outcome)
{
    try {
        co_await start(base, owner);
    } catch (const APIError &) {
        outcome.failed = true;
    }
    outcome.resumedInDestructor = deleting;
    outcome.done = true;
}

} // namespace

// QFETCH and addColumn pass the function through QVariant, which needs the metatype, declared at
// global scope.
Q_DECLARE_METATYPE(Start)

class tst_NetworkAccess : public QObject
{
    Q_OBJECT

private slots:
    void ownerDestroyedAbortsAfterItsDestructor_data()
    {
        QTest::addColumn<Start>("start");
        QTest::newRow("REST request") << Start([](const QUrl &base, QObject *owner) -> QCoro::Task<> {
            APIClient client(sharedNetworkAccessManager(), base, nullptr, owner);
            co_await client.data(APIClient::Request{QStringLiteral("GET"), QStringLiteral("/v1/issues"), {}, {}, {}, false});
        });
        QTest::newRow("image download") << Start([](const QUrl &base, QObject *owner) -> QCoro::Task<> {
            co_await loadRemoteImage(base.resolved(QUrl(QStringLiteral("/media/plan.png"))), owner);
        });
    }

    void ownerDestroyedAbortsAfterItsDestructor()
    {
        QFETCH(Start, start);
        RecordingServer server;
        // The five-second delay keeps the request in flight while the screen is deleted, so the
        // call is cut short rather than answered.
        server.enqueue(RecordingServer::Reply::text(200, "[]", "application/json").withDelay(std::chrono::seconds(5)));
        bool deleting = false;
        Outcome outcome;
        auto *screen = new QWidget;
        run(start, server.url(QStringLiteral("/")), screen, deleting, outcome);
        QVERIFY(server.waitForRequests(1));

        deleting = true;
        delete screen;
        deleting = false;

        // The abort arrives through the event loop, which this wait spins. By then deleting is
        // false again, so a resumption here counts as outside the destructor.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 30000);
        QVERIFY(!outcome.resumedInDestructor);
        QVERIFY(outcome.failed);
    }
};

// QWidget needs a full QApplication, so the guiless main would not do.
QTEST_MAIN(tst_NetworkAccess)
#include "tst_NetworkAccess.moc"
