// The plan screen's state against a recording server: the requests of a selection, what each
// failure leaves, reloads, live events, layers and zones.
#include "PlanFixtures.h"

#include "core/AppSettings.h"
#include "core/JsonWriter.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "imaging/BoundedDecode.h"
#include "plans/PlanViewModel.h"
#include "support/HugeImages.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"
#include "support/Waiting.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace PlanFixtures;
using namespace std::chrono_literals;
using Reply = RecordingServer::Reply;

// QTest columns hold their values by meta type, so the types passed to addColumn and QFETCH below
// have to be declared to Qt first.
Q_DECLARE_METATYPE(RecordingServer::Reply)
Q_DECLARE_METATYPE(IssueRealtimeEvent)
Q_DECLARE_METATYPE(PlanCoordinateSpace)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// One server, settings, session and model per test. Members are destroyed in reverse order, so the
// model goes before the session, settings and server its requests were given.
struct Fixture
{
    PlanServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    PlanViewModel model;

    // The model takes the server address from the settings passed with each call, so it has to be
    // stored before the first request.
    Fixture() { settings.setServerURLString(server.url().toString()); }

    void serve(const QString &path, const Reply &reply) { server.serve(path, reply); }
    void servePlan(qint64 id, const QJsonArray &zones = {}, const QJsonArray &issues = {}, QSize size = {200, 100},
                   const QJsonArray &layers = {})
    {
        server.servePlan(id, zones, issues, size, layers);
    }
    QList<RecordedRequest> requestsTo(const QString &path) const { return server.requestsTo(path); }

    // Waits until the selection has ended, which a failed one does too: the failure tests use this
    // and then read errorMessage. QVERIFY returns from this helper alone, so a timeout is recorded
    // but the calling test carries on.
    void select(qint64 id) { QVERIFY(runTask(model.selectMap(id, settings, session)).finished); }

    // Keeps the order and the duplicates of the model's list, so a comparison also checks where a
    // task was put and how many entries it has.
    QList<qint64> issueIDs() const
    {
        QList<qint64> ids;
        for (const Issue &issue : model.issues())
            ids.append(issue.id);
        return ids;
    }

    QList<qint64> zoneIDs() const
    {
        QList<qint64> ids;
        for (const MapZone &zone : model.zones())
            ids.append(zone.id);
        return ids;
    }
};

// The second argument is the plan the zone says it belongs to. The ids 11 to 13 and the task ids
// 21 and 22 differ from those used for plan 4, so leftovers of an earlier plan are easy to tell.
const QJsonArray threeZones{zone(11, 3, u"Cocina"_s, 0, 0, 100, 50), zone(12, 3, u"Almacén"_s, 10, 10, 20, 20),
                            zone(13, 3, u"Pasillo"_s, 50, 0, 60, 50)};
const QJsonArray twoIssues{issueJson(21, u"Fuga"_s, 250, 500, 3), issueJson(22, u"Puerta"_s, 10, 20, 3)};

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row with a fresh fixture.
class tst_PlanViewModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTestSettings(); }
    // Runs before each test and each data row, so settings stored by one case cannot reach the
    // next.
    void init() { userDefaults().clear(); }

    void planListKeepsRootPlansAndLoadsOnce()
    {
        Fixture f;
        // An enqueued reply answers the next request whatever its path, unlike serve(), which ties
        // a reply to a path. The third argument of mapRef is a parent plan: entry 5 hangs from
        // plan 1 and is left out, while 1 and 2 keep the server's order.
        f.server.enqueue(Reply::json(200, json(QJsonArray{mapRef(5, u"Capa"_s, 1), mapRef(1, u"Planta baja"_s),
                                                          mapRef(2, u"Primera"_s)})));
        QSignalSpy loading(&f.model, &PlanViewModel::isLoadingMapsChanged);
        QVERIFY(runTask(f.model.loadMaps(f.settings, f.session)).finished);
        QCOMPARE(f.model.maps().size(), 2);
        QCOMPARE(f.model.maps().at(0).id, 1);
        QCOMPARE(f.model.maps().at(1).id, 2);
        // One change to loading and one back. The second call further down must add none, which
        // shows that it ends before touching the flag.
        QCOMPARE(loading.count(), 2);
        const RecordedRequest request = f.server.lastRequest();
        QCOMPARE(request.path, u"/v1/maps"_s);
        QCOMPARE(request.queryItems, (QList<URLQueryItem>{{u"exclude_layers"_s, u"true"_s}}));

        QVERIFY(runTask(f.model.loadMaps(f.settings, f.session)).finished);
        QCOMPARE(f.server.requestCount(), 1); // listed already: nothing is fetched
        QCOMPARE(loading.count(), 2);
    }

    // Three ways to end with no plans: a failed request, a good reply whose entries are filtered
    // out because they have a parent, and an object where an array is expected.
    void planListFailuresShowNoText_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::newRow("server error") << Reply::json(500, "{}");
        QTest::newRow("only layers") << Reply::json(200, json(QJsonArray{mapRef(5, u"Capa"_s, 1)}));
        QTest::newRow("unreadable") << Reply::json(200, "{\"id\":1}");
    }

    void planListFailuresShowNoText()
    {
        QFETCH(Reply, reply);
        Fixture f;
        f.server.enqueue(reply);
        QVERIFY(runTask(f.model.loadMaps(f.settings, f.session)).finished);
        QVERIFY(f.model.maps().isEmpty());
        QVERIFY(!f.model.isLoadingMaps());
        // A failed list is silent. errorMessage is left to plan selection, so an empty list alone
        // doesn't tell a failure from a server without root plans.
        QVERIFY(!f.model.errorMessage());
    }

    void selectionSendsThreeRequestsAndShowsThePlan()
    {
        Fixture f;
        (void)f.session.signIn(u"tok"_s, SessionUser{1, u"ana"_s, std::nullopt, u"user"_s, std::nullopt, std::nullopt});
        // A 2000 x 500 image makes the coordinate space differ from the pixel size: the longer
        // side becomes 1000 units and the other 1000 * 500 / 2000 = 250.
        f.servePlan(3, threeZones, twoIssues, {2000, 500}, QJsonArray{layer(31, u"Eléctrico"_s, u"/media/l31.png"_s),
                                                                     layer(32, u"Agua"_s, u"/media/l32.png"_s)});
        f.model.toggleDrawingZone();
        QSignalSpy loading(&f.model, &PlanViewModel::isLoadingPlanChanged);
        f.select(3);

        QCOMPARE(f.model.selectedMapID(), 3);
        QCOMPARE(f.model.mapDetail()->name, u"Plano 3"_s);
        // The layers of a newly selected plan all start visible.
        QCOMPARE(f.model.visibleLayerIDs(), (QSet<qint64>{31, 32}));
        QCOMPARE(f.zoneIDs(), (QList<qint64>{11, 12, 13}));
        QCOMPARE(f.issueIDs(), (QList<qint64>{21, 22}));
        QCOMPARE(f.model.planImage().size(), QSize(2000, 500));
        QCOMPARE(f.model.coordinateSpace(), (PlanCoordinateSpace{1000, 250}));
        QVERIFY(!f.model.errorMessage());
        QVERIFY(!f.model.isLoadingPlan());
        // The flag goes up once and down once for the whole selection, image included, and not
        // once per request.
        QCOMPARE(loading.count(), 2);
        QVERIFY(f.model.isDrawingZone()); // a selection keeps the mode

        const QList<RecordedRequest> issues = f.requestsTo(u"/v1/issues"_s);
        QCOMPARE(issues.size(), 1);
        // The order of the query items is compared too, since these are lists.
        QCOMPARE(issues.first().queryItems, (QList<URLQueryItem>{{u"page"_s, u"1"_s}, {u"pageSize"_s, u"100"_s},
                                                                   {u"order"_s, u"new"_s}, {u"mapId"_s, u"3"_s}}));
        QCOMPARE(f.requestsTo(u"/v1/maps/3"_s).first().header("Authorization"), "Bearer tok");
        QCOMPARE(f.requestsTo(u"/v1/maps/3/zones"_s).size(), 1);
        // Media go without the token.
        QVERIFY(!f.requestsTo(u"/media/plan-3.png"_s).first().hasHeader("Authorization"));
        // The three requests went out before the image, which needs the detail.
        QCOMPARE(f.server.requests().last().path, u"/media/plan-3.png"_s);
    }

    // The longer side is 1000 units and the shorter keeps the proportion. For 3 x 2 that is 1000 *
    // 2 / 3, about 666.67, which must stay fractional: rounding to whole units would shift
    // everything placed on the plan.
    void coordinateSpaceFollowsTheImage_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<PlanCoordinateSpace>("space");
        QTest::newRow("wide") << QSize(2000, 500) << PlanCoordinateSpace{1000, 250};
        QTest::newRow("tall") << QSize(500, 2000) << PlanCoordinateSpace{250, 1000};
        QTest::newRow("square") << QSize(800, 800) << PlanCoordinateSpace{1000, 1000};
        QTest::newRow("odd") << QSize(3, 2) << PlanCoordinateSpace{1000, 2000.0 / 3};
    }

    void coordinateSpaceFollowsTheImage()
    {
        QFETCH(QSize, size);
        QFETCH(PlanCoordinateSpace, space);
        Fixture f;
        f.servePlan(3, {}, {}, size);
        f.select(3);
        QCOMPARE(f.model.coordinateSpace(), space);
    }

    void veryLargePlanImagesLoad()
    {
        // 6000 x 6000 decodes to 144 MB, beyond Qt's default image allocation limit.
        Fixture f;
        QImage big(6000, 6000, QImage::Format_RGB32);
        big.fill(Qt::white);
        f.servePlan(3);
        // Replaces the small picture servePlan put at this path, so it has to come after that
        // call.
        f.serve(u"/media/plan-3.png"_s, Reply::text(200, png(big), "image/png"));
        // Called directly and not through select() to allow two minutes, as encoding aside,
        // sending and decoding a picture of this size can be slow.
        QVERIFY(runTask(f.model.selectMap(3, f.settings, f.session), 120s).finished);
        QVERIFY(!f.model.errorMessage());
        QCOMPARE(f.model.planImage().size(), QSize(6000, 6000));
    }

    // A plan larger than the limit that can be scaled while read shows scaled down to the limit;
    // its coordinates still come from its own size.
    void planImagesBeyondTheLimitAreReadSmaller()
    {
        Fixture f;
        f.servePlan(3);
        f.serve(u"/media/plan-3.png"_s, Reply::text(200, hugePng(QSize(12001, 6000)), "image/png"));
        QVERIFY(runTask(f.model.selectMap(3, f.settings, f.session), 120s).finished);
        QVERIFY(!f.model.errorMessage());
        const QSize decoded = f.model.planImage().size();
        QVERIFY(decoded.width() < 12001);
        QVERIFY(qint64(decoded.width()) * decoded.height() <= remoteImageMaxPixels);
        // The file is one pixel wider than twice its height, and scaling rounds each side on its
        // own, so the 2:1 shape is checked with a margin of two pixels. At half size, for example,
        // 6000 x 3000 gives a difference of 0 and 6001 x 3000 gives 1.
        QVERIFY(qAbs(decoded.width() - 2 * decoded.height()) <= 2);
        // Taking the units from the scaled picture would move the coordinates a little: 6000 x
        // 3000 gives a height of exactly 500 units, while 12001 x 6000 gives about 499.96.
        QCOMPARE(f.model.coordinateSpace(), PlanCoordinateSpace::forImageSize(12001, 6000));
    }

    // Each row breaks one of the requests made for plan 4 after plan 3 has been shown. The detail
    // decides the outcome: without it nothing of plan 4 is taken over, and with it the plan
    // switches even if another request fails.
    void selectionFailures_data()
    {
        QTest::addColumn<QString>("path");   // the request that fails
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("error");  // null: none
        // True for the rows where the detail fails. The zones and tasks of plan 4 are answered
        // well there, yet they are not shown, because they would sit beside the detail of plan 3.
        QTest::addColumn<bool>("keepsPrevious"); // zones and tasks of the earlier plan stay
        // False also where the earlier detail stays: the picture of plan 3 is gone after a failed
        // selection, even though its zones and tasks remain.
        QTest::addColumn<bool>("hasImage");

        QTest::newRow("detail not found") << u"/v1/maps/4"_s << Reply::json(404, "{}") << u"Recurso no encontrado."_s
                                          << true << false;
        QTest::newRow("detail unreadable") << u"/v1/maps/4"_s << Reply::json(200, "[]")
                                           << u"La respuesta del servidor tiene un formato inesperado."_s << true << false;
        // A failed zone or task list gives no error text. That list ends empty, and the rest of
        // the plan, picture included, is shown.
        QTest::newRow("zones fail") << u"/v1/maps/4/zones"_s << Reply::json(500, "{}") << QString() << false << true;
        QTest::newRow("tasks fail") << u"/v1/issues?mapId=4"_s << Reply::json(500, "{}") << QString() << false << true;
        // The detail is valid but names no file, so there is nothing to download and the model
        // sets its own text.
        QTest::newRow("no file path") << u"/v1/maps/4"_s
                                      << Reply::json(200, json(detail(4, u"Sin archivo"_s, QString())))
                                      << PlanViewModel::noPlanURLText << false << false;
        QTest::newRow("image missing") << u"/media/plan-4.png"_s << Reply::json(404, "{}")
                                       << u"Recurso no encontrado."_s << false << false;
        QTest::newRow("image undecodable") << u"/media/plan-4.png"_s << Reply::text(200, "not a picture")
                                           << u"No se pudo decodificar la imagen."_s << false << false;
        // Held whole it would take 339 MB, more than a decode may hold at any scale: refused, not decoded.
        QTest::newRow("image too large to read") << u"/media/plan-4.png"_s
                                                 << Reply::text(200, hugePng(QSize(9200, 9200), PngLayout::interlaced), "image/png")
                                                 << u"No se pudo decodificar la imagen."_s << false << false;
    }

    void selectionFailures()
    {
        QFETCH(QString, path);
        QFETCH(Reply, reply);
        QFETCH(QString, error);
        QFETCH(bool, keepsPrevious);
        QFETCH(bool, hasImage);

        Fixture f;
        f.servePlan(3, threeZones, twoIssues, {2000, 500});
        f.select(3);
        // Plan 4 turns the sides of plan 3 around, so their spaces, 250 x 1000 and 1000 x 250,
        // cannot be confused in the last check.
        f.servePlan(4, QJsonArray{zone(41, 4, u"Z"_s, 0, 0, 5, 5)}, QJsonArray{issueJson(42, u"T"_s, 1, 1, 4)}, {500, 2000});
        // Overrides one of the good replies just set up for plan 4. Before servePlan it would be
        // overwritten and nothing would fail.
        f.serve(path, reply);
        f.select(4);

        // The choice moves to plan 4 even when its detail fails, so selectedMapID and
        // mapDetail()->id can name different plans: 4 and 3 in the first two rows.
        QCOMPARE(f.model.selectedMapID(), 4);
        // No error becomes a null string here, which equals the QString() of the rows that expect
        // none.
        QCOMPARE(f.model.errorMessage().value_or(QString()), error);
        QVERIFY(!f.model.isLoadingPlan());
        QCOMPARE(!f.model.planImage().isNull(), hasImage);
        if (keepsPrevious) {
            QCOMPARE(f.model.mapDetail()->id, 3);
            QCOMPARE(f.zoneIDs(), (QList<qint64>{11, 12, 13}));
            QCOMPARE(f.issueIDs(), (QList<qint64>{21, 22}));
        } else {
            QCOMPARE(f.model.mapDetail()->id, 4);
            // The list whose request failed must be empty and not still hold the entries of plan
            // 3, which would be drawn over plan 4.
            QCOMPARE(f.zoneIDs(), path.endsWith(u"zones"_s) ? QList<qint64>() : QList<qint64>{41});
            QCOMPARE(f.issueIDs(), path.startsWith(u"/v1/issues"_s) ? QList<qint64>() : QList<qint64>{42});
        }
        // A failed image keeps the earlier plan's coordinate space.
        QCOMPARE(f.model.coordinateSpace(), (hasImage ? PlanCoordinateSpace{250, 1000} : PlanCoordinateSpace{1000, 250}));
    }

    void anOvertakenSelectionWritesNothing()
    {
        Fixture f;
        f.servePlan(3, threeZones, twoIssues, {2000, 500});
        f.servePlan(4, QJsonArray{zone(41, 4, u"Z"_s, 0, 0, 5, 5)}, QJsonArray{issueJson(42, u"T"_s, 1, 1, 4)}, {500, 2000});
        // Plan 3 answers late, after plan 4 has been chosen and shown.
        f.serve(u"/v1/maps/3"_s, Reply::json(200, json(detail(3, u"Plano 3"_s, u"/media/plan-3.png"_s))).withDelay(400ms));
        // A wait of 0 ms returns while the task is still under way, so the second selection starts
        // with the first one pending.
        auto first = runTask(f.model.selectMap(3, f.settings, f.session), 0ms);
        QVERIFY(!first.finished);
        f.select(4);
        // Plan 4 is already complete at this point, so any change found below can come only from
        // the late answer.
        QCOMPARE(f.model.coordinateSpace(), (PlanCoordinateSpace{250, 1000}));
        // Plan 3's late answer arrives and is dropped.
        QTRY_COMPARE_WITH_TIMEOUT(f.server.delayedReplies(), 0, 30000);
        // The server having sent its reply doesn't mean the client has handled it, so the state is
        // watched for a while and not checked just once.
        QVERIFY(holdsFor([&] { return f.model.selectedMapID() == 4 && f.model.mapDetail() && f.model.mapDetail()->id == 4; }));

        QCOMPARE(f.model.selectedMapID(), 4);
        QCOMPARE(f.model.mapDetail()->id, 4);
        QCOMPARE(f.zoneIDs(), QList<qint64>{41});
        QCOMPARE(f.issueIDs(), QList<qint64>{42});
        QCOMPARE(f.model.coordinateSpace(), (PlanCoordinateSpace{250, 1000}));
        QCOMPARE(f.model.planImage().size(), QSize(500, 2000));
        QVERIFY(!f.model.errorMessage());
        QVERIFY(!f.model.isLoadingPlan());
    }

    // Destroying the model in the middle of a load must neither crash when the answer comes nor
    // report the aborted requests as an error.
    void aLoadEndedWithItsScreenWritesNothing()
    {
        Fixture f;
        f.servePlan(3);
        f.serve(u"/v1/maps/3"_s, Reply::json(200, json(detail(3, u"Plano 3"_s, u"/media/plan-3.png"_s))).withDelay(300ms));
        // On the heap, so that it can be destroyed while the server, settings and session of the
        // fixture live on.
        auto *model = new PlanViewModel;
        QSignalSpy errors(model, &PlanViewModel::errorMessageChanged);
        auto outcome = runTask(model->selectMap(3, f.settings, f.session), 0ms);
        // The detail, zones and tasks must have reached the server before the model goes. Deleting
        // earlier could end the load before there was a request to abort.
        QVERIFY(f.server.waitForRequests(3));
        delete model; // the screen went: its requests are aborted
        QTRY_COMPARE_WITH_TIMEOUT(f.server.delayedReplies(), 0, 30000);
        // The spy outlives the model and keeps its count, so an error signalled while the requests
        // were being aborted would still show here.
        QVERIFY(holdsFor([&] { return errors.count() == 0; }));
        QCOMPARE(errors.count(), 0);
    }

    void appearingShowsTheInitialPlanOnceAndComingBackKeepsTheChoice()
    {
        Fixture f;
        f.serve(u"/v1/maps"_s, Reply::json(200, json(QJsonArray{mapRef(3, u"A"_s), mapRef(4, u"B"_s)})));
        f.servePlan(3);
        f.servePlan(4);
        QVERIFY(runTask(f.model.appear(4, 42, f.settings, f.session)).finished);
        QCOMPARE(f.model.selectedMapID(), 4);
        QCOMPARE(f.model.highlightedIssueID(), 42);

        f.select(3);
        // Plan 3 has no layers, so its visible set is empty and the toggle adds 7 without checking
        // that such a layer exists. It serves as a mark: loading the plan again would reset the
        // set and lose it.
        f.model.toggleLayer(7);
        f.model.setHighlightedIssueID(99);
        // Counted just before coming back, so that even one further request, for the list or the
        // plan, makes the comparison fail.
        const int requests = f.server.requestCount();
        QVERIFY(runTask(f.model.appear(4, 42, f.settings, f.session)).finished);
        QCOMPARE(f.server.requestCount(), requests);
        QCOMPARE(f.model.selectedMapID(), 3);
        QCOMPARE(f.model.visibleLayerIDs(), QSet<qint64>{7});
        QCOMPARE(f.model.highlightedIssueID(), 99);

        // Without an initial plan the first root plan is shown.
        Fixture g;
        // Plan 4 is listed before plan 3, which shows that the first entry wins and not the lowest
        // id.
        g.serve(u"/v1/maps"_s, Reply::json(200, json(QJsonArray{mapRef(4, u"B"_s), mapRef(3, u"A"_s)})));
        g.servePlan(4);
        QVERIFY(runTask(g.model.appear(std::nullopt, std::nullopt, g.settings, g.session)).finished);
        QCOMPARE(g.model.selectedMapID(), 4);
        QVERIFY(!g.model.highlightedIssueID());
    }

    // What a reload does to the selection when plan 3 is shown: it stays if still listed, else the
    // first root plan is loaded, else the selection is cleared. In the last row plan 9 has a
    // parent, so it doesn't count as a root plan.
    void reload_data()
    {
        QTest::addColumn<QJsonArray>("plans");
        QTest::addColumn<std::optional<qint64>>("selected");
        QTest::addColumn<bool>("refetchesPlan");

        QTest::newRow("shown plan still listed") << QJsonArray{mapRef(2, u"B"_s), mapRef(3, u"A"_s)}
                                                 << std::optional<qint64>(3) << false;
        QTest::newRow("shown plan gone") << QJsonArray{mapRef(2, u"B"_s)} << std::optional<qint64>(2) << true;
        QTest::newRow("no plan left") << QJsonArray{mapRef(9, u"Capa"_s, 2)} << std::optional<qint64>() << false;
    }

    void reload()
    {
        QFETCH(QJsonArray, plans);
        QFETCH(std::optional<qint64>, selected);
        QFETCH(bool, refetchesPlan);

        Fixture f;
        f.servePlan(3, threeZones, twoIssues);
        f.servePlan(2);
        f.select(3);
        // A failed selection of the same plan: its text must survive a reload that keeps or
        // clears the plan.
        f.serve(u"/v1/maps/3"_s, Reply::json(404, "{}"));
        // The second selection fails on the detail, so the data of the first stays on screen
        // together with the error text.
        f.select(3);
        QCOMPARE(f.model.errorMessage(), u"Recurso no encontrado."_s);
        // From here the count covers the reload alone: one request for the list, and more only if
        // a plan is loaded.
        f.server.clearRequests();
        // Goes to the first request of the reload, which is the list. If plan 2 is then loaded,
        // its requests fall back to the replies served by path.
        f.server.enqueue(Reply::json(200, json(plans)));

        QVERIFY(runTask(f.model.reload(f.settings, f.session)).finished);
        QCOMPARE(f.model.selectedMapID(), selected);
        QCOMPARE(f.server.requestCount() > 1, refetchesPlan);
        QCOMPARE(f.server.requests().first().path, u"/v1/maps"_s);
        if (!selected) {
            QVERIFY(!f.model.mapDetail());
            QVERIFY(f.model.planImage().isNull());
            QVERIFY(f.model.zones().isEmpty());
            QVERIFY(f.model.issues().isEmpty());
        }
        if (!refetchesPlan)
            QCOMPARE(f.model.errorMessage(), u"Recurso no encontrado."_s);
        else
            QVERIFY(!f.model.errorMessage());
    }

    // Each event meets the list 21, 22, 21 of plan 3. The rows give the resulting ids and whether
    // issuesChanged is emitted, which must not happen when nothing changed.
    void liveEvents_data()
    {
        QTest::addColumn<IssueRealtimeEvent>("event");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<bool>("notifies");

        using E = IssueRealtimeEvent;
        QTest::newRow("created on this plan goes first") << E::created(issue(30, 3)) << QList<qint64>{30, 21, 22, 21} << true;
        QTest::newRow("created elsewhere") << E::created(issue(30, 4)) << QList<qint64>{21, 22, 21} << false;
        // A created task that is already listed is ignored, so an event that repeats what the list
        // request returned adds no second entry.
        QTest::newRow("created again") << E::created(issue(22, 3)) << QList<qint64>{21, 22, 21} << false;
        QTest::newRow("created without plan") << E::created(issue(30, std::nullopt)) << QList<qint64>{21, 22, 21} << false;
        // The ids stay the same but the contents change, so the signal is still due.
        QTest::newRow("updated in place") << E::updated(issue(22, 3, 99, 99)) << QList<qint64>{21, 22, 21} << true;
        // An update that moves a task to another plan takes out the first matching entry alone,
        // leaving 22, 21, whereas a deletion below takes out both entries of 21 and leaves 22.
        QTest::newRow("updated moved away: first entry leaves") << E::updated(issue(21, 4)) << QList<qint64>{22, 21} << true;
        QTest::newRow("updated plan removed") << E::updated(issue(22, std::nullopt)) << QList<qint64>{21, 21} << true;
        // An update for a task not listed is treated as an arrival when its plan is the one shown,
        // and it goes to the front like a created one.
        QTest::newRow("updated moved here") << E::updated(issue(30, 3)) << QList<qint64>{30, 21, 22, 21} << true;
        QTest::newRow("updated elsewhere, not listed") << E::updated(issue(30, 4)) << QList<qint64>{21, 22, 21} << false;
        // Built from the same JSON as the served entry 22, so the two compare equal and no signal
        // is sent.
        QTest::newRow("updated unchanged") << E::updated(Issue::fromJson(issueJson(22, u"B"_s, 1, 1, 3)))
                                           << QList<qint64>{21, 22, 21} << false;
        QTest::newRow("deleted removes every entry") << E::deleted(21) << QList<qint64>{22} << true;
        QTest::newRow("deleted, not listed") << E::deleted(30) << QList<qint64>{21, 22, 21} << false;
        QTest::newRow("settings") << E::settingsUpdated() << QList<qint64>{21, 22, 21} << false;
    }

    void liveEvents()
    {
        QFETCH(IssueRealtimeEvent, event);
        QFETCH(QList<qint64>, ids);
        QFETCH(bool, notifies);

        Fixture f;
        // The server may list a task twice; events must cope.
        f.servePlan(3, {}, QJsonArray{issueJson(21, u"A"_s, 1, 1, 3), issueJson(22, u"B"_s, 1, 1, 3),
                                     issueJson(21, u"A"_s, 1, 1, 3)});
        f.select(3);
        QSignalSpy changes(&f.model, &PlanViewModel::issuesChanged);
        f.model.apply(event);
        QCOMPARE(f.issueIDs(), ids);
        QCOMPARE(changes.count(), notifies ? 1 : 0);
        // The kind is tested first so that the issue is read only for updates. indexOf finds the
        // first entry with that id, the one an update replaces.
        if (event.kind == IssueRealtimeEvent::Kind::updated && event.issue->mapID == 3)
            QCOMPARE(f.model.issues().at(ids.indexOf(event.issue->id)), *event.issue);
    }

    // A task belongs to the list when its plan equals the selected one, and two absent plans count
    // as equal. With nothing selected, task 30 without a plan joins and task 31 of plan 3 doesn't.
    void aTaskWithoutPlanJoinsWhileNoPlanIsShown()
    {
        PlanViewModel model;
        model.apply(IssueRealtimeEvent::created(issue(30, std::nullopt)));
        model.apply(IssueRealtimeEvent::created(issue(31, 3)));
        QCOMPARE(model.issues().size(), 1);
        QCOMPARE(model.issues().first().id, 30);
    }

    void layersToggle()
    {
        Fixture f;
        f.servePlan(3, {}, {}, {200, 100}, QJsonArray{layer(31, u"A"_s, u"/a.png"_s), layer(32, u"B"_s, u"/b.png"_s)});
        f.select(3);
        QSignalSpy changes(&f.model, &PlanViewModel::visibleLayerIDsChanged);
        f.model.toggleLayer(31);
        QCOMPARE(f.model.visibleLayerIDs(), QSet<qint64>{32});
        f.model.toggleLayer(31);
        QCOMPARE(f.model.visibleLayerIDs(), (QSet<qint64>{31, 32}));
        QCOMPARE(changes.count(), 2);
    }

    // Switching one mode on switches the other off, while toggling the active mode leaves neither
    // on.
    void modesExcludeEachOther()
    {
        PlanViewModel model;
        model.togglePlacingIssue();
        model.toggleDrawingZone();
        QVERIFY(model.isDrawingZone());
        QVERIFY(!model.isPlacingIssue());
        model.toggleDrawingZone();
        QVERIFY(!model.isDrawingZone());
        QVERIFY(!model.isPlacingIssue());
        model.toggleDrawingZone();
        model.togglePlacingIssue();
        QVERIFY(model.isPlacingIssue());
        QVERIFY(!model.isDrawingZone());
    }

    // Corners arrive as fractions of the picture measured from its top, while the stored polygon
    // measures y from the bottom: x is fx * width and y is (1 - fy) * height, in plan units.
    void zoneBodies_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QPointF>("from");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<QByteArray>("geometry");

        // A 2000 x 1000 picture is 1000 x 500 units, so 0.25 and 0.75 become 250 and 750 across,
        // 125 and 375 up. The ring starts at the smallest x and y, and its first point is repeated
        // at the end to close it.
        const QByteArray quarter = R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":)"
                                   R"([[[250,125],[750,125],[750,375],[250,375],[250,125]]]}})";
        QTest::newRow("corners in drag order") << QSize(2000, 1000) << QPointF(0.25, 0.75) << QPointF(0.75, 0.25) << quarter;
        // The same polygon is expected whichever corner the drag starts from, so the corners have
        // to be sorted before the ring is written.
        QTest::newRow("corners reversed") << QSize(2000, 1000) << QPointF(0.75, 0.25) << QPointF(0.25, 0.75) << quarter;
        QTest::newRow("whole plan")
            << QSize(2000, 1000) << QPointF(0, 0) << QPointF(1, 1)
            << QByteArray(R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":)"
                          R"([[[0,0],[1000,0],[1000,500],[0,500],[0,0]]]}})");
        // This row shows the turned y axis, which the symmetric ones above hide: 0.2 becomes (1 -
        // 0.2) * 1000 = 800 and 0.6 becomes 400. A rectangle without width is still sent.
        QTest::newRow("zero width")
            << QSize(1000, 1000) << QPointF(0.5, 0.2) << QPointF(0.5, 0.6)
            << QByteArray(R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":)"
                          R"([[[500,400],[500,400],[500,800],[500,800],[500,400]]]}})");
        // Here the space is 333.33 x 1000 units. The numbers are written with full double
        // precision, so (1 - 0.9) * 1000 appears as 99.99999999999997 and isn't rounded to 100.
        QTest::newRow("fractional units")
            << QSize(300, 900) << QPointF(0.1, 0.9) << QPointF(0.2, 0.8)
            << QByteArray(R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":)"
                          R"([[[33.333333333333336,99.99999999999997],[66.66666666666667,99.99999999999997],)"
                          R"([66.66666666666667,199.99999999999994],[33.333333333333336,199.99999999999994],)"
                          R"([33.333333333333336,99.99999999999997]]]}})");
    }

    void zoneBodies()
    {
        QFETCH(QSize, image);
        QFETCH(QPointF, from);
        QFETCH(QPointF, to);
        QFETCH(QByteArray, geometry);

        Fixture f;
        f.servePlan(3, {}, {}, image);
        f.select(3);
        f.server.clearRequests();
        // The quotes in the name check its escaping in the body. Its corners differ from the drag,
        // as the server's zone is what gets listed.
        const QJsonObject stored = zone(50, 3, u"Sala \"A\""_s, 1, 1, 2, 2);
        // Enqueued because the path served for reading the zones is the same one the new zone is
        // posted to.
        f.server.enqueue(Reply::json(201, json(stored)));
        QSignalSpy saving(&f.model, &PlanViewModel::isSavingZoneChanged);
        QVERIFY(runTask(f.model.createZone(u"Sala \"A\""_s, from, to, f.settings, f.session)).finished);

        const RecordedRequest request = f.server.lastRequest();
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.path, u"/v1/maps/3/zones"_s);
        QCOMPARE(request.header("Content-Type"), "application/json");
        // Compared byte by byte, so the order of the keys counts. The geometry travels as a JSON
        // string holding JSON text, not as a nested object, hence the second quoting.
        QCOMPARE(request.body, "{\"name\":\"Sala \\\"A\\\"\",\"type\":\"rectangle\",\"geojson\":"
                                   + JsonWriter::quoted(QString::fromUtf8(geometry)) + ",\"color\":\"#7c5cff\"}");
        QCOMPARE(f.zoneIDs(), QList<qint64>{50});
        QCOMPARE(saving.count(), 2);
        QVERIFY(!f.model.zoneError());
    }

    // A 403 gets the model's own text even when the server sends one. For other failures the
    // server's text comes first, then a text for the status. A success whose body isn't a zone
    // counts as a failure too.
    void zoneFailures_data()
    {
        QTest::addColumn<bool>("create");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("error");

        const Reply forbidden = Reply::json(403, R"({"error":"Prohibido por el servidor"})");
        QTest::newRow("create forbidden") << true << forbidden << PlanViewModel::createForbiddenText;
        QTest::newRow("delete forbidden") << false << forbidden << PlanViewModel::deleteForbiddenText;
        QTest::newRow("create, server's text") << true << Reply::json(400, R"({"error":"Nombre repetido"})") << u"Nombre repetido"_s;
        QTest::newRow("delete, status text") << false << Reply::json(500, "{}") << u"Error del servidor (500)."_s;
        QTest::newRow("create, unreadable reply") << true << Reply::json(201, "{}")
                                                  << u"La respuesta del servidor tiene un formato inesperado."_s;
    }

    void zoneFailures()
    {
        QFETCH(bool, create);
        QFETCH(Reply, reply);
        QFETCH(QString, error);

        Fixture f;
        f.servePlan(3, threeZones);
        f.select(3);
        f.server.enqueue(reply);
        // Set up after the selection, so it doesn't count the zones loaded with the plan.
        QSignalSpy zones(&f.model, &PlanViewModel::zonesChanged);
        if (create)
            runTask(f.model.createZone(u"Z"_s, {0, 0}, {1, 1}, f.settings, f.session));
        else
            runTask(f.model.deleteZone(f.model.zones().first(), f.settings, f.session));
        QCOMPARE(f.model.zoneError(), error);
        QCOMPARE(f.zoneIDs(), (QList<qint64>{11, 12, 13}));
        // No signal at all means the list was left alone throughout: a zone isn't removed ahead of
        // the server's answer and then put back.
        QCOMPARE(zones.count(), 0);
        QVERIFY(!f.model.isSavingZone());
    }

    // JSON has no way to write NaN, so the geometry is refused before any request and the saving
    // flag is left down.
    void zoneGeometryThatCannotBeWrittenSendsNothing()
    {
        Fixture f;
        f.servePlan(3);
        f.select(3);
        f.server.clearRequests();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        runTask(f.model.createZone(u"Z"_s, {nan, 0}, {1, 1}, f.settings, f.session));
        QCOMPARE(f.model.zoneError(), PlanViewModel::geometryText);
        QVERIFY(!f.model.isSavingZone());
        QCOMPARE(f.server.requestCount(), 0);
    }

    // The request path needs the id of the shown plan. Without one, both calls end at once and
    // send nothing.
    void zonesNeedAShownPlan()
    {
        Fixture f;
        runTask(f.model.createZone(u"Z"_s, {0, 0}, {1, 1}, f.settings, f.session));
        runTask(f.model.deleteZone(MapZone{}, f.settings, f.session));
        QCOMPARE(f.server.requestCount(), 0);
        QVERIFY(!f.model.isSavingZone());
    }

    void deletingAZoneRemovesEveryEntryWithItsID()
    {
        Fixture f;
        QJsonArray zones = threeZones;
        zones.append(zone(12, 3, u"Almacén"_s, 10, 10, 20, 20));
        QJsonObject elsewhere = zone(13, 99, u"Pasillo"_s, 0, 0, 1, 1);
        // The list is now 11, 12, 13, 12, with zone 13 claiming to belong to plan 99.
        zones.replace(2, elsewhere);
        f.servePlan(3, zones);
        f.select(3);
        f.server.enqueue(Reply::empty(204));
        // Index 1 is zone 12. Both of its entries, at 1 and 3, must go, which moves zone 13 to
        // index 1 for the second deletion.
        runTask(f.model.deleteZone(f.model.zones().at(1), f.settings, f.session));
        QCOMPARE(f.zoneIDs(), (QList<qint64>{11, 13}));
        QCOMPARE(f.server.lastRequest().method, "DELETE");
        QCOMPARE(f.server.lastRequest().path, u"/v1/maps/3/zones/12"_s);
        // The plan shown names the zone's plan in the path, not the zone's own plan id.
        f.server.enqueue(Reply::empty(204));
        runTask(f.model.deleteZone(f.model.zones().at(1), f.settings, f.session));
        QCOMPARE(f.server.lastRequest().path, u"/v1/maps/3/zones/13"_s);
        QCOMPARE(f.zoneIDs(), QList<qint64>{11});
    }

    void aZoneStoredAfterThePlanChangedIsNotDrawnOnTheNewPlan()
    {
        Fixture f;
        f.servePlan(3);
        f.servePlan(4);
        f.select(3);
        // The method in the key limits the delay to the creation and leaves the reading of zones
        // at the same path as it was.
        f.serve(u"POST /v1/maps/3/zones"_s, Reply::json(201, json(zone(50, 3, u"Z"_s, 0, 0, 1, 1))).withDelay(300ms));
        auto creation = runTask(f.model.createZone(u"Z"_s, {0, 0}, {1, 1}, f.settings, f.session), 0ms);
        f.select(4);
        // The saving flag has to drop even though the plan has changed, or the screen would stay
        // busy after the answer is discarded.
        QTRY_VERIFY(!f.model.isSavingZone());
        QVERIFY(f.model.zones().isEmpty());
        QVERIFY(!f.model.zoneError());
    }
};

// Supplies main(). The class is declared in a source file, so the meta-object code that Q_OBJECT
// needs is included below it, once the class is known.
QTEST_MAIN(tst_PlanViewModel)
#include "tst_PlanViewModel.moc"
