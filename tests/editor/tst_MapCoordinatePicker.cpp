// The position picker: from a click to the X and Y texts and from the texts to the marker (tables),
// and loading the plan image against a recording server, its states and overlapping loads.
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "editor/EditorFixtures.h"
#include "editor/MapCoordinatePicker.h"
#include "editor/MapCoordinatePickerViewModel.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"
#include "support/Waiting.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The URL goes into the JSON unescaped, so it must hold no quotes or backslashes. An empty one
// still gives valid JSON with an empty file_url, which the "no file URL" row of failures() relies
// on.
QByteArray mapReply(qint64 id, const QString &fileURL)
{
    return u"{\"id\":%1,\"name\":\"Planta\",\"file_url\":\"%2\",\"layers\":[]}"_s.arg(id).arg(fileURL).toUtf8();
}

// One signed-in picker wired to its own recording server. The picker keeps pointers to settings
// and session, so it is declared last: members are destroyed in reverse order and it goes before
// what it points to.
struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    MapCoordinatePicker picker{&settings, &session};

    Fixture()
    {
        // The server URL is set before any test shows the picker, so both the API path and the
        // relative image path resolve to the recording server.
        settings.setServerURLString(server.url().toString());
        signIn(session);
        picker.resize(400, 240);
    }

    // Registers both steps of a load: the map record, then the image its file_url names. The delay
    // holds back only the map record; the image is answered at once when it is asked for.
    void servePlan(qint64 id, int width, int height, std::chrono::milliseconds delay = 0ms)
    {
        const QString path = u"/media/maps/%1.png"_s.arg(id);
        server.route("GET", u"/v1/maps/%1"_s.arg(id), RecordingServer::Reply::json(200, mapReply(id, path)).withDelay(delay));
        server.route("GET", path, RecordingServer::Reply::text(200, pngImage(width, height), "image/png"));
    }

    MapCoordinatePickerViewModel *model() const { return picker.model(); }
    // True after a success or a failure, but also before any load has begun. Waiting on it only
    // means something if the load is already marked as running when the triggering call returns,
    // which loadsThePlanImageWithoutToken() checks right after show().
    bool settled() const { return !model()->isLoading(); }
};

} // namespace

class tst_MapCoordinatePicker : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other test functions, so the test settings are in place
    // before the first Fixture builds its AppSettings.
    void initTestCase() { useTestSettings(); }

    // The X text is the height above the bottom edge and the Y text the distance from the left
    // edge, each scaled to a space whose longer side is 1000. For the wide top-right corner, X =
    // (200 - 0) / 200 * 500 = 500 and Y = 400 / 400 * 1000 = 1000.
    void clickToCoordinates_data()
    {
        QTest::addColumn<QSizeF>("image");
        QTest::addColumn<QPointF>("click"); // on a canvas of 400 x 220
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");

        const QSizeF wide(2000, 1000); // drawn 400 x 200, space 1000 x 500
        QTest::newRow("wide: centre") << wide << QPointF(200, 100) << u"250"_s << u"500"_s;
        QTest::newRow("wide: bottom-left corner") << wide << QPointF(0, 200) << u"0"_s << u"0"_s;
        QTest::newRow("wide: top-right corner") << wide << QPointF(400, 0) << u"500"_s << u"1000"_s;
        QTest::newRow("wide: 12.34 % along the bottom edge") << wide << QPointF(49.36, 200) << u"0"_s << u"123.4"_s;
        // The image ends at 200, so a click at 215 counts as one on its bottom edge and gives X 0
        // instead of a negative value.
        QTest::newRow("wide: band below the image") << wide << QPointF(200, 215) << u"0"_s << u"500"_s;
        const QSizeF tall(500, 1000); // drawn 110 x 220, space 500 x 1000
        QTest::newRow("tall: centre") << tall << QPointF(55, 110) << u"500"_s << u"250"_s;
        QTest::newRow("tall: band right of the image") << tall << QPointF(300, 110) << u"500"_s << u"500"_s;
        // (220 - 206.25) / 220 * 1000 = 62.5, so the decimal is kept.
        QTest::newRow("tall: one decimal") << tall << QPointF(0, 206.25) << u"62.5"_s << u"0"_s;
        QTest::newRow("square: centre") << QSizeF(1000, 1000) << QPointF(110, 110) << u"500"_s << u"500"_s;
        // The space is 1000 x 750, as 768 * 1000 / 1024 = 750; the top edge therefore reads 750.
        QTest::newRow("1024 x 768: top-left corner") << QSizeF(1024, 768) << QPointF(0, 0) << u"750"_s << u"0"_s;
        // No size of its own: the whole canvas counts, in a square space.
        QTest::newRow("image without size") << QSizeF(0, 300) << QPointF(200, 110) << u"500"_s << u"500"_s;
    }

    void clickToCoordinates()
    {
        QFETCH(QSizeF, image);
        QFETCH(QPointF, click);
        QFETCH(QString, x);
        QFETCH(QString, y);

        const QSizeF fitted = MapCoordinatePicker::fittedSize(image, QSizeF(400, 220));
        const PlanCoordinateSpace space = PlanCoordinateSpace::forImageSize(image.width(), image.height());
        const auto texts = MapCoordinatePicker::coordinatesAt(click, fitted, space);
        QVERIFY(texts);
        QCOMPARE(texts->first, x);
        QCOMPARE(texts->second, y);
        // The marker of the texts written sits where the click was, on the image.
        const std::optional<QPointF> marker = MapCoordinatePicker::markerCenter(x, y, fitted, space);
        QVERIFY(marker);
        // Clicks in the band beside the image are clamped to its edge, hence the min. Rounding to
        // one decimal moves a value by at most 0.05 units, about 0.02 pixels at 400 pixels per
        // 1000 units, so 0.2 leaves ample room.
        QVERIFY(qAbs(marker->x() - std::min(click.x(), fitted.width())) < 0.2);
        QVERIFY(qAbs(marker->y() - std::min(click.y(), fitted.height())) < 0.2);
    }

    void coordinateText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 250.0 << u"250"_s;
        QTest::newRow("zero") << 0.0 << u"0"_s;
        QTest::newRow("half") << 62.5 << u"62.5"_s;
        QTest::newRow("rounded to one decimal") << 123.44 << u"123.4"_s;
        // Only a value that is whole before rounding loses its decimal. 249.96 is not whole, so it
        // is written with one decimal and keeps the ".0".
        QTest::newRow("rounds up to a whole text") << 249.96 << u"250.0"_s;
    }

    void coordinateText()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(MapCoordinatePicker::coordinateText(value), text);
    }

    void marker_data()
    {
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        QTest::addColumn<bool>("drawn");
        QTest::addColumn<QPointF>("centre"); // fitted 400 x 200, space 1000 x 500

        // The comma is read as a decimal point: 12.5 / 500 * 200 = 5 pixels above the bottom, so
        // 200 - 5 = 195 down; across, 250 / 1000 * 400 = 100.
        QTest::newRow("typed with a comma") << u"12,5"_s << u"250"_s << true << QPointF(100, 195);
        QTest::newRow("spaces around") << u" 250 "_s << u"\t500"_s << true << QPointF(200, 100);
        // X 1000 is twice the space's height, so the marker lands at 200 - 400 = -200, above the
        // image. Typed values are not clamped as clicks are.
        QTest::newRow("beyond the plan, not clamped") << u"1000"_s << u"2000"_s << true << QPointF(800, -200);
        QTest::newRow("empty") << u""_s << u"10"_s << false << QPointF();
        QTest::newRow("not a number") << u"10"_s << u"abc"_s << false << QPointF();
        QTest::newRow("not finite") << u"nan"_s << u"10"_s << false << QPointF();
    }

    void marker()
    {
        QFETCH(QString, x);
        QFETCH(QString, y);
        QFETCH(bool, drawn);
        QFETCH(QPointF, centre);
        const auto marker = MapCoordinatePicker::markerCenter(x, y, QSizeF(400, 200), PlanCoordinateSpace{1000, 500});
        // A mismatch ends the function here, so the marker is dereferenced below only when it has
        // a value.
        QCOMPARE(marker.has_value(), drawn);
        if (drawn)
            QCOMPARE(*marker, centre);
    }

    void loadsThePlanImageWithoutToken()
    {
        Fixture f;
        f.servePlan(7, 2000, 1000);
        f.picker.setMapID(7);
        f.picker.show();
        QVERIFY(f.model()->isLoading());
        QVERIFY(!f.picker.placeholder()->isHidden());
        QTRY_VERIFY(f.settled());

        QCOMPARE(f.model()->loadedMapID(), std::optional<qint64>(7));
        QCOMPARE(f.model()->coordinateSpace(), (PlanCoordinateSpace{1000, 500}));
        QVERIFY(!f.picker.canvas()->isHidden());
        QVERIFY(f.picker.placeholder()->isHidden());
        QVERIFY(f.picker.errorLabel()->isHidden());
        const QList<RecordedRequest> requests = f.server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].path, u"/v1/maps/7"_s);
        // The bearer token goes with the map record's request only; the image is fetched without
        // it, even though both come from the same host here.
        QCOMPARE(requests[0].header("Authorization"), "Bearer tok");
        QCOMPARE(requests[1].path, u"/media/maps/7.png"_s);
        QVERIFY(!requests[1].hasHeader("Authorization"));

        // The same plan again costs nothing.
        f.picker.hide();
        f.picker.show();
        (void)f.model()->load(7, &f.settings, &f.session);
        // Neither showing the picker again nor a direct load() of the loaded plan may reach the
        // server, so the count stays at the two requests of the first load.
        QVERIFY(expectNoMoreRequests(f.server));
        QCOMPARE(f.server.requestCount(), 2);
    }

    void clickWritesOnRelease()
    {
        Fixture f;
        f.servePlan(7, 2000, 1000);
        f.picker.setMapID(7);
        f.picker.show();
        QTRY_VERIFY(f.settled());
        QWidget *canvas = f.picker.canvas();
        QSignalSpy picked(&f.picker, &MapCoordinatePicker::coordinatesPicked);
        // Computed from the canvas's real size, because the layout decides how much of the
        // picker's 240 pixels of height the canvas gets.
        const QSizeF fitted = MapCoordinatePicker::fittedSize(QSizeF(2000, 1000), QSizeF(canvas->size()));

        // A drag writes only where it ends.
        QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(canvas, QPoint(50, 50));
        QCOMPARE(picked.count(), 0);
        const QPoint centre(qRound(fitted.width() / 2), qRound(fitted.height() / 2));
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, centre);
        QCOMPARE(picked.count(), 1);
        // The expectation uses the same rounded pixel as the release, since rounding the centre
        // can shift the texts slightly from 250 and 500.
        const auto expected = MapCoordinatePicker::coordinatesAt(centre, fitted, PlanCoordinateSpace{1000, 500});
        QCOMPARE(picked[0][0].toString(), expected->first);
        QCOMPARE(picked[0][1].toString(), expected->second);
    }

    // Each row breaks the load at a different step: the map request, the missing URL, the image
    // request, or decoding a body that arrived with status 200.
    void failures_data()
    {
        QTest::addColumn<int>("mapStatus");
        QTest::addColumn<QString>("fileURL");
        QTest::addColumn<int>("imageStatus"); // 0: no image request
        QTest::addColumn<QByteArray>("imageBody");
        QTest::addColumn<QString>("error");

        QTest::newRow("plan not found") << 404 << QString() << 0 << QByteArray() << u"Recurso no encontrado."_s;
        QTest::newRow("no file URL") << 200 << u""_s << 0 << QByteArray() << u"No se pudo resolver la URL del plano."_s;
        QTest::newRow("image not found") << 200 << u"/media/x.png"_s << 404 << QByteArray() << u"Recurso no encontrado."_s;
        QTest::newRow("not an image") << 200 << u"/media/x.png"_s << 200 << QByteArray("<html>")
                                      << u"No se pudo decodificar la imagen."_s;
    }

    void failures()
    {
        QFETCH(int, mapStatus);
        QFETCH(QString, fileURL);
        QFETCH(int, imageStatus);
        QFETCH(QByteArray, imageBody);
        QFETCH(QString, error);

        Fixture f;
        f.server.route("GET", u"/v1/maps/3"_s,
                       mapStatus == 200 ? RecordingServer::Reply::json(200, mapReply(3, fileURL))
                                        : RecordingServer::Reply::json(mapStatus, "{}"));
        if (imageStatus != 0)
            f.server.route("GET", fileURL, RecordingServer::Reply::text(imageStatus, imageBody, "text/html"));
        f.picker.setMapID(3);
        f.picker.show();
        QTRY_VERIFY(f.settled());

        QCOMPARE(f.model()->errorMessage(), std::optional<QString>(error));
        QCOMPARE(f.picker.errorLabel()->text(), error);
        QVERIFY(!f.picker.errorLabel()->isHidden());
        QVERIFY(f.picker.canvas()->isHidden());
        // Without a usable map record or URL the load stops after one request; otherwise the image
        // request makes two.
        QCOMPARE(f.server.requestCount(), imageStatus == 0 ? 1 : 2);
        QVERIFY(!f.model()->loadedMapID());

        // A failed plan is asked for again at the next trigger.
        (void)f.model()->load(3, &f.settings, &f.session);
        QTRY_VERIFY(f.settled());
        // The retry starts over from the map record, so the count doubles: 1 becomes 2, or 2
        // becomes 4.
        QCOMPARE(f.server.requestCount(), imageStatus == 0 ? 2 : 4);
    }

    // Only the plan chosen last is applied: a slower load of a plan chosen before never lands.
    void overlappingLoads()
    {
        Fixture f;
        // The two plans have opposite shapes, so the coordinate space checked below (500 x 1000,
        // not 1000 x 500) also tells whose image was applied.
        f.servePlan(7, 2000, 1000, 400ms); // wide, slow
        f.servePlan(8, 500, 1000);         // tall, quick
        f.picker.setMapID(7);
        f.picker.show();
        QVERIFY(f.model()->isLoading());
        f.picker.setMapID(8);
        QTRY_VERIFY(f.settled());
        QCOMPARE(f.model()->loadedMapID(), std::optional<qint64>(8));
        QTRY_COMPARE_WITH_TIMEOUT(f.server.delayedReplies(), 0, 30000); // plan 7's answer arrives
        // A reply that has left the server may not have been handled by the client yet, so the
        // state is watched for a while instead of being checked once.
        QVERIFY(holdsFor([&] { return f.model()->loadedMapID() == std::optional<qint64>(8); }));
        QCOMPARE(f.model()->loadedMapID(), std::optional<qint64>(8));
        QCOMPARE(f.model()->coordinateSpace(), (PlanCoordinateSpace{500, 1000}));
        QVERIFY(f.settled());

        // Back to the plan shown while another one is still loading: the other is dropped.
        f.server.route("GET", u"/v1/maps/9"_s, RecordingServer::Reply::json(500, "{}").withDelay(300ms));
        f.picker.setMapID(9);
        QVERIFY(f.model()->isLoading());
        f.picker.setMapID(8);
        // Checked without waiting: plan 8 is still loaded, so going back to it must end the
        // loading state within setMapID() itself.
        QVERIFY(f.settled());
        QVERIFY(!f.picker.canvas()->isHidden());
        QTRY_COMPARE_WITH_TIMEOUT(f.server.delayedReplies(), 0, 30000);
        QVERIFY(holdsFor([&] { return !f.model()->errorMessage(); }));
        QVERIFY(!f.model()->errorMessage());
        QCOMPARE(f.model()->loadedMapID(), std::optional<qint64>(8));
        QVERIFY(!f.picker.canvas()->isHidden());
    }
};

// Supplies main() with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(tst_MapCoordinatePicker)
#include "tst_MapCoordinatePicker.moc"
