// The plan screen offscreen: its top bar, content states, the two modes, placing a task, the
// canvas's zoom, pins and zone drawing, the zone menu and alerts, and coming back from a task.
#include "PlanFixtures.h"

#include "core/AppSettings.h"
#include "core/JsonWriter.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "live/SocketClient.h"
#include "plans/PlanCanvas.h"
#include "plans/PlanGeometry.h"
#include "plans/PlanSurface.h"
#include "plans/PlanTileCache.h"
#include "plans/PlanView.h"
#include "plans/PlanViewModel.h"
#include "plans/PlanZoomControls.h"
#include "shell/AppScreens.h"
#include "support/HugeImages.h"
#include "support/TestSettings.h"
#include "support/Waiting.h"
#include "support/Wheel.h"
#include "ui/IssueLabels.h"
#include "ui/NavigationStack.h"
#include "ui/PanelHeader.h"
#include "ui/ScreenRegistry.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QThreadPool>
#include <QWheelEvent>

#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;
using namespace PlanFixtures;
using namespace std::chrono_literals;
using Reply = RecordingServer::Reply;

namespace {

// The main window's part that a plan screen lives in: a navigation stack with the registry, the
// plan screen as its root, and the editor requests it made.
struct Screen
{
    // Members are destroyed in reverse order, so the window goes first, with the stack and the
    // view in it, and the socket, session, settings and server they use go after it. Keep the
    // window below them.
    PlanServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    SocketClient socket;
    // Filled by the issueEditor function that show() registers, one entry for each editor the
    // screen asked for, in order.
    QList<IssueEditorRequest> editorRequests;
    QWidget window;
    // Both pointers are null until show() has run. The objects belong to the window through their
    // parents and must not be deleted here.
    NavigationStack *stack = nullptr;
    PlanView *view = nullptr;

    Screen()
    {
        // The address has to be in the settings before show() creates the view, which starts
        // loading from it.
        settings.setServerURLString(server.url().toString());
        window.resize(1000, 760);
    }

    // Creates the stack and the plan screen and shows the window. Replies have to be registered
    // with the server before this call, since loading starts here. Without an initial map the
    // first plan of the list opens; highlight is the id of the task to mark.
    void show(std::optional<qint64> initialMapID = std::nullopt, std::optional<qint64> highlight = std::nullopt)
    {
        auto registry = std::make_shared<ScreenRegistry>();
        // Returning null means that no dialog opens. The test reads the recorded request instead,
        // and can call its onSaved itself to play the part of a saved editor.
        registry->issueEditor = [this](const ScreenContext &, const IssueEditorRequest &request, QWidget *) -> QDialog * {
            editorRequests.append(request);
            return nullptr;
        };
        stack = new NavigationStack(ScreenContext{&settings, &session, &socket, nullptr, registry}, &window);
        // The view takes its context from the stack instead of the one passed in above, so a task
        // opened from a pin appears in the path of this stack.
        view = new PlanView(stack->context(), initialMapID, highlight, stack);
        stack->setRoot(view);
        stack->resize(window.size());
        window.show();
    }

    PlanViewModel *model() const { return view->model(); }
    PlanCanvas *canvas() const { return view->canvas(); }
    PlanSurface *surface() const { return canvas()->surface(); }

    // Runs the event loop until the plan is shown, for the replies can only arrive while it runs.
    // It returns at once if the canvas is already shown and gives false after 10 seconds.
    bool waitForPlan() { return QTest::qWaitFor([&] { return view->content() == PlanView::Content::canvas; }, 10000); }
};

// Two plans are the least that make the picker appear; with a single one the bar shows a name
// label instead.
const QJsonArray twoPlans{mapRef(3, u"Planta baja"_s), mapRef(4, u"Primera planta con un nombre largo"_s)};

} // namespace

// Each slot builds its own Screen with its own server, so nothing carries over between slots
// except the cleared test settings. The usual order is to register replies, call show(), wait for
// the plan, and only then touch the canvas. Tests that check exact pixels also resize the canvas,
// so that the numbers do not depend on the window's layout.
class tst_PlanView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        useTestSettings();
        // Cleared after the switch to the test settings, so that values left by an earlier run
        // cannot decide what a screen shows first.
        userDefaults().clear();
    }

    void contentStates()
    {
        {
            Screen s;
            // The delay keeps the reply back long enough for the loading state to be seen; an
            // immediate answer could skip past it.
            s.server.serve(u"/v1/maps"_s, Reply::json(200, "[]").withDelay(300ms));
            s.show();
            QTRY_COMPARE(s.view->content(), PlanView::Content::loading);
            QTRY_COMPARE(s.view->content(), PlanView::Content::noPlans);
            QCOMPARE(s.view->nameLabel()->text(), u"Plano"_s);
            QVERIFY(s.view->picker()->isHidden());
            QVERIFY(s.view->zoneButton()->isHidden());
            QVERIFY(s.view->placeButton()->isHidden());
            QVERIFY(s.view->layersButton()->isHidden());
            QVERIFY(!s.view->libraryButton()->isHidden());
            QCOMPARE(s.view->countLabel()->text(), u"0 tarea(s)"_s);
        }
        {
            // A failed plan: the error view with the model's text, the top bar in place.
            Screen s;
            s.server.serve(u"/v1/maps"_s, Reply::json(200, json(QJsonArray{mapRef(3, u"Planta baja"_s)})));
            s.server.servePlan(3, {}, QJsonArray{issueJson(1, u"A"_s, 1, 1, 3)});
            // The plan's data arrives but its image does not. The content is therefore an error,
            // while the bar below still knows the plan and counts its one task.
            s.server.serve(u"/media/plan-3.png"_s, Reply::json(404, "{}"));
            s.show();
            QTRY_COMPARE(s.view->content(), PlanView::Content::error);
            bool shown = false;
            // Several labels can carry this object name, so the test looks for one that is both
            // visible and has the expected text.
            for (QLabel *label : s.view->findChildren<QLabel *>(u"unavailableDescription"_s))
                shown = shown || (label->isVisible() && label->text() == u"Recurso no encontrado."_s);
            QVERIFY(shown);
            QCOMPARE(s.view->nameLabel()->text(), u"Plano 3"_s); // one plan: its name, no picker
            QVERIFY(!s.view->zoneButton()->isHidden());
            QCOMPARE(s.view->countLabel()->text(), u"1 tarea(s)"_s);
        }
    }

    // Scrolling over the plan picker does not switch plans; once focused, it does.
    void planPickerTakesTheWheelOnlyWithFocus()
    {
        Screen s;
        s.server.serve(u"/v1/maps"_s, Reply::json(200, json(twoPlans)));
        s.server.servePlan(3, {}, {}, {2000, 1000});
        s.server.servePlan(4, {}, {}, {500, 2000});
        s.show();
        QVERIFY(s.waitForPlan());
        // A widget only gets keyboard focus in an active window. Without this wait the picker
        // would lack focus for the wrong reason, and setFocus below could not give it any.
        QVERIFY(QTest::qWaitForWindowActive(&s.window));
        QComboBox *picker = s.view->picker();
        QVERIFY(!picker->hasFocus());
        wheelOver(picker, -1);
        QCOMPARE(picker->currentText(), u"Planta baja"_s);
        // The model is checked as well as the text, because the wheel must neither move the picker
        // nor load the other plan.
        QCOMPARE(s.model()->selectedMapID(), std::optional<qint64>(3));
        picker->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(picker->hasFocus());
        wheelOver(picker, -1);
        // With focus, one notch down moves from the first plan to the second.
        QCOMPARE(picker->currentIndex(), 1);
    }

    void topBarAndModes()
    {
        Screen s;
        s.server.serve(u"/v1/maps"_s, Reply::json(200, json(twoPlans)));
        s.server.servePlan(3, {}, QJsonArray{issueJson(1, u"A"_s, 1, 1, 3), issueJson(2, u"B"_s, 1, 1, 3)}, {2000, 1000},
                           QJsonArray{layer(31, u"Eléctrico"_s, u"/none.png"_s)});
        s.server.servePlan(4, {}, {}, {500, 2000});
        s.show();
        QVERIFY(s.waitForPlan());
        // The screen's title over its card, whatever plan the bar names.
        const QList<PanelHeader *> headers = s.view->findChildren<PanelHeader *>();
        // Exactly one header: the screen must not get a second title from the card inside it.
        QCOMPARE(headers.size(), 1);
        QVERIFY(headers.first()->isVisible());
        QCOMPARE(headers.first()->title(), u"Plano"_s);
        // Both points are mapped into the view's coordinates, since header and picker have
        // different parents. The lower edge of the header may touch the picker's top but not pass
        // it.
        QVERIFY(headers.first()->mapTo(s.view, QPoint(0, headers.first()->height()))
                    .y() <= s.view->picker()->mapTo(s.view, QPoint(0, 0)).y());
        QCOMPARE(s.view->countLabel()->text(), u"2 tarea(s)"_s);
        QVERIFY(!s.view->picker()->isHidden());
        QVERIFY(s.view->nameLabel()->isHidden());
        QCOMPARE(s.view->picker()->count(), 2);
        QCOMPARE(s.view->picker()->currentText(), u"Planta baja"_s);
        QVERIFY(!s.view->layersButton()->isHidden());
        QMenu *layers = s.view->layersButton()->menu();
        QCOMPARE(layers->actions().size(), 1);
        // Layers start visible, so the first trigger hides the layer and leaves the set of visible
        // ones empty.
        QVERIFY(layers->actions().first()->isChecked());
        layers->actions().first()->trigger();
        QVERIFY(s.model()->visibleLayerIDs().isEmpty());
        QVERIFY(!layers->actions().first()->isChecked());

        // The modes exclude each other.
        QTest::mouseClick(s.view->placeButton(), Qt::LeftButton);
        QCOMPARE(s.view->placeButton()->text(), u"Cancelar"_s);
        // Placing mode is still on at this click. The other button has to end it and start drawing
        // in one step, and both labels have to follow.
        QTest::mouseClick(s.view->zoneButton(), Qt::LeftButton);
        QVERIFY(s.model()->isDrawingZone());
        QVERIFY(!s.model()->isPlacingIssue());
        QCOMPARE(s.view->zoneButton()->text(), u"Cancelar dibujo"_s);
        QCOMPARE(s.view->placeButton()->text(), u"Nueva tarea aquí"_s);
        QTest::mouseClick(s.view->zoneButton(), Qt::LeftButton);
        QVERIFY(!s.model()->isDrawingZone());
        QVERIFY(!s.model()->isPlacingIssue());
        QCOMPARE(s.view->zoneButton()->text(), u"Dibujar zona"_s);
        // The mode buttons' tinted labels read on the bar, on and off.
        for (bool on : {false, true}) {
            // The first pass reads the colours with the mode off and the second turns it on, which
            // is why one more click after the loop is needed to leave it off.
            if (on)
                QTest::mouseClick(s.view->zoneButton(), Qt::LeftButton);
            const QPalette colours = s.view->zoneButton()->palette();
            // The label is compared with both colours it may lie on. 4.5 to 1 is the least
            // contrast that WCAG level AA asks of normal text.
            for (const auto surface : {QPalette::Window, QPalette::Button})
                QVERIFY(contrastRatio(colours.color(QPalette::ButtonText), colours.color(surface)) >= 4.5);
        }
        QTest::mouseClick(s.view->zoneButton(), Qt::LeftButton);
        QVERIFY(!s.model()->isDrawingZone());

        // Choosing the other plan in the picker shows it; choosing the shown one sends nothing.
        const int requests = s.server.requestCount();
        // The signal is emitted by hand because QComboBox sends activated only for a choice made
        // by the user, not for setCurrentIndex.
        emit s.view->picker()->activated(0);
        QCOMPARE(s.server.requestCount(), requests);
        // The index is set first, as it would be after a real choice, and the signal then reports
        // it.
        s.view->picker()->setCurrentIndex(1);
        emit s.view->picker()->activated(1);
        QTRY_COMPARE(s.model()->selectedMapID(), 4);
        QVERIFY(s.waitForPlan());
        // Plan 4 was served without layers, so the button that plan 3 needed has to disappear
        // again.
        QVERIFY(s.view->layersButton()->isHidden());
        QCOMPARE(s.view->countLabel()->text(), u"0 tarea(s)"_s);
    }

    void placingATaskPresetsTheEditor_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QPointF>("fraction");
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        QTest::newRow("bottom-left of 1000 x 500") << QSize(2000, 1000) << QPointF(0, 1) << u"0"_s << u"0"_s;
        // The editor's x takes the vertical units and its y the horizontal ones. The top right
        // corner of 1000 x 500 is 500 up and 1000 across, so x is 500 and y is 1000. The square
        // plans in the next rows could not show a swap.
        QTest::newRow("top-right of 1000 x 500") << QSize(2000, 1000) << QPointF(1, 0) << u"500"_s << u"1000"_s;
        QTest::newRow("middle of 1000 x 1000") << QSize(600, 600) << QPointF(0.5, 0.5) << u"500"_s << u"500"_s;
        // The fraction 2 / 3 down leaves 1 / 3 up, so both fields come to 333.33 and are written
        // with one decimal.
        QTest::newRow("a third") << QSize(600, 600) << QPointF(1.0 / 3, 2.0 / 3) << u"333.3"_s << u"333.3"_s;
    }

    void placingATaskPresetsTheEditor()
    {
        QFETCH(QSize, image);
        QFETCH(QPointF, fraction);
        QFETCH(QString, x);
        QFETCH(QString, y);
        Screen s;
        s.server.serve(u"/v1/maps"_s, Reply::json(200, json(QJsonArray{mapRef(3, u"A"_s)})));
        s.server.servePlan(3, {}, {}, image);
        s.show();
        QVERIFY(s.waitForPlan());
        s.view->placeButton()->click();
        // Calls the handler directly with a fraction, which leaves the conversion from pixels to
        // other tests and allows exact thirds.
        s.view->placeIssue(fraction);
        QCOMPARE(s.view->createMapID(), 3);
        QCOMPARE(s.view->createX(), x);
        QCOMPARE(s.view->createY(), y);
        QVERIFY(!s.model()->isPlacingIssue()); // the mode ends with the click
        QCOMPARE(s.editorRequests.size(), 1);
        const IssueEditorRequest request = s.editorRequests.first();
        QVERIFY(request.mode.isCreate());
        QCOMPARE(request.mapID, 3);
        QCOMPARE(request.x, x);
        QCOMPARE(request.y, y);
        Issue saved;
        saved.id = 77;
        // Plays a successful save. The id 77 is in no reply of the server, so the highlight must
        // be set from the saved task alone, without waiting for it to appear on the plan.
        request.onSaved(saved);
        QCOMPARE(s.model()->highlightedIssueID(), 77);
    }

    void clicksOnThePlan()
    {
        Screen s;
        s.server.serve(u"/v1/maps"_s, Reply::json(200, json(QJsonArray{mapRef(3, u"A"_s)})));
        // The zone covers the lower left quarter of the 1000 x 500 units. Task 21 sits at 250 up
        // and 500 across, which is both the middle of the plan and the upper right corner of the
        // zone.
        s.server.servePlan(3, QJsonArray{zone(11, 3, u"Cocina"_s, 0, 0, 500, 250)},
                           QJsonArray{issueJson(21, u"Fuga en la cocina"_s, 250, 500, 3, u"resolved"_s, u"critical"_s),
                                      issueJson(22, u"Sin posición"_s, std::nullopt, 100, 3)},
                           {2000, 1000});
        s.show(std::nullopt, 21);
        QVERIFY(s.waitForPlan());
        PlanSurface *surface = s.surface();
        const QSizeF size = surface->size();
        const QPointF pin = *surface->pinCenter(21);
        QCOMPARE(pin, QPointF(size.width() / 2, size.height() / 2));
        QVERIFY(!surface->pinCenter(22)); // no lat: no pin
        // The tooltip joins the title, the status and the priority, the last two in the words
        // shown to the user.
        QCOMPARE(surface->toolTipAt(pin), u"Fuga en la cocina · Resuelta · Crítica"_s);
        // Ten pixels from the left and bottom edges lies inside the zone and away from the pin, so
        // the zone's name answers. The opposite corner has neither and gives an empty text.
        QCOMPARE(surface->toolTipAt(QPointF(10, size.height() - 10)), u"Cocina"_s);
        QVERIFY(surface->toolTipAt(QPointF(size.width() - 10, 10)).isEmpty());
        // The pin lies over the zone and takes the click.
        QVERIFY(!surface->zoneAt(pin + QPointF(2, 2)));

        // Placing mode: a click on bare plan asks for a task there.
        QList<QPointF> placed;
        // Records what the canvas asks for beside what reaches the editor, so the test can tell a
        // missing signal from a signal nobody acted on.
        connect(s.canvas(), &PlanCanvas::placeRequested, this, [&](QPointF f) { placed.append(f); });
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(int(size.width()) - 1, 0));
        QVERIFY(placed.isEmpty() && s.editorRequests.isEmpty()); // placing mode off: nothing
        s.model()->togglePlacingIssue();
        // A quarter in from the top left lies above the zone, on bare plan. One click has to give
        // one signal and one editor request.
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(int(size.width() / 4), int(size.height() / 4)));
        QCOMPARE(placed.size(), 1);
        QCOMPARE(s.editorRequests.size(), 1);

        // A pin opens its task on the stack the screen is in.
        QTest::mouseClick(surface, Qt::LeftButton, {}, pin.toPoint());
        // The path holds the ids of the opened tasks, so it shows which task was opened as well as
        // that one was.
        QCOMPARE(s.stack->path(), QList<qint64>{21});
    }

    // In placing mode a press that stays within the drag threshold is a click on the point pressed;
    // one that moves further is a drag and places nothing, wherever it is released.
    void placingTakesClicksNotDrags_data()
    {
        QTest::addColumn<QList<QPoint>>("moves"); // from the press, the last one where it is released
        QTest::addColumn<bool>("placed");
        QTest::newRow("still") << QList<QPoint>{{0, 0}} << true;
        QTest::newRow("a jitter") << QList<QPoint>{{1, -1}, {2, 0}} << true;
        QTest::newRow("just under the threshold") << QList<QPoint>{{3, 0}} << true;
        // The distance is measured in a straight line: (2, 2) is about 2.8 away and still a click,
        // though its two parts add up to the 4 that make a drag. (3, 3) is about 4.2 away and a
        // drag.
        QTest::newRow("diagonal under the threshold") << QList<QPoint>{{2, 2}} << true;
        QTest::newRow("at the threshold") << QList<QPoint>{{4, 0}} << false;
        QTest::newRow("diagonal past the threshold") << QList<QPoint>{{3, 3}} << false;
        QTest::newRow("a long drag") << QList<QPoint>{{40, 10}, {120, 60}} << false;
        // Once the pointer has been too far away the press stays a drag, even if it is released
        // one pixel from where it began.
        QTest::newRow("away and back") << QList<QPoint>{{30, 0}, {1, 0}} << false;
        // An empty list sends no move events at all, so the release point alone has to tell that
        // this was no click.
        QTest::newRow("released away without moves") << QList<QPoint>{} << false;
    }

    void placingTakesClicksNotDrags()
    {
        QFETCH(QList<QPoint>, moves);
        QFETCH(bool, placed);
        Screen s;
        s.server.serve(u"/v1/maps"_s, Reply::json(200, json(QJsonArray{mapRef(3, u"A"_s)})));
        s.server.servePlan(3, {}, {}, {2000, 1000});
        s.show();
        QVERIFY(s.waitForPlan());
        // 2000 x 1000 fits into 400 x 400 as 400 x 200, so the press at (100, 50) below is the
        // fraction (0.25, 0.25).
        s.canvas()->resize(400, 400); // a plan frame of 400 x 200
        PlanSurface *surface = s.surface();
        QCOMPARE(surface->size(), QSize(400, 200));
        s.view->placeButton()->click();
        QList<QPointF> requested;
        connect(s.canvas(), &PlanCanvas::placeRequested, this, [&](QPointF f) { requested.append(f); });

        const QPoint press(100, 50);
        QTest::mousePress(surface, Qt::LeftButton, {}, press);
        for (const QPoint &move : std::as_const(moves))
            QTest::mouseMove(surface, press + move);
        // Without moves the release goes 90 right and 70 down from the press, far beyond the
        // threshold.
        QTest::mouseRelease(surface, Qt::LeftButton, {}, press + (moves.isEmpty() ? QPoint(90, 70) : moves.last()));
        if (placed) {
            // The point pressed counts, not the one released: after the jitter row the release at
            // x = 102 would give 0.255.
            QCOMPARE(requested, QList<QPointF>{QPointF(0.25, 0.25)});
            QCOMPARE(s.editorRequests.size(), 1);
            // x is the vertical value, (1 - 0.25) * 500 = 375, and y the horizontal one, 0.25 *
            // 1000 = 250.
            QCOMPARE(s.editorRequests.first().x, u"375"_s);
            QCOMPARE(s.editorRequests.first().y, u"250"_s);
        } else {
            QVERIFY(requested.isEmpty());
            QVERIFY(s.editorRequests.isEmpty());
            QVERIFY(s.model()->isPlacingIssue()); // still waiting for its click
        }
    }

    void pinsKeepTheirPlaceAndSizeUnderZoom()
    {
        Screen s;
        s.server.serve(u"/v1/maps"_s, Reply::json(200, json(QJsonArray{mapRef(3, u"A"_s)})));
        // Task 21 lies exactly on the lower left corner. That still counts as inside the plan, so
        // no margin is added and its centre is on the edge of the surface.
        s.server.servePlan(3, {}, QJsonArray{issueJson(21, u"A"_s, 0, 0, 3), issueJson(22, u"B"_s, 250, 500, 3)},
                           {2000, 1000});
        s.show();
        QVERIFY(s.waitForPlan());
        // The first and the last value are the limits of the zoom, where a pin that scaled with
        // the plan would be furthest from its size.
        for (double zoom : {0.5, 1.0, 3.0, 6.0}) {
            s.canvas()->setScale(zoom);
            const QSizeF size = s.surface()->size();
            QCOMPARE(size, s.canvas()->displayedSize().toSize());
            QCOMPARE(*s.surface()->pinCenter(21), QPointF(0, size.height()));
            QCOMPARE(*s.surface()->pinCenter(22), QPointF(size.width() / 2, size.height() / 2));
            // Hit within the pin's own radius at every zoom, not beyond it.
            const QPointF centre = *s.surface()->pinCenter(22);
            // The distances are in widget pixels and do not grow with the zoom: 7 is a hit and 12
            // a miss at 0.5 as well as at 6.
            QCOMPARE(s.surface()->issueAt(centre + QPointF(7, 0)), 22);
            QVERIFY(!s.surface()->issueAt(centre + QPointF(12, 0)));
        }
    }

    // A task outside the plan's units has its pin outside the plan, in a margin the canvas adds
    // around the plan (the same on both sides, so the plan stays centred), drawn in its tiles.
    void pinsOutsideThePlanAreDrawnAroundIt_data()
    {
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lng");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<bool>("live"); // arrives by a live event once the plan shows
        // The plan has 1000 x 500 units, so each row leaves that range on one side at least: lng
        // below 0 or above 1000, lat below 0 or above 500.
        QTest::newRow("left") << 250.0 << -50.0 << 1.0 << false;
        QTest::newRow("right") << 100.0 << 1040.0 << 1.0 << false;
        QTest::newRow("above") << 530.0 << 300.0 << 1.0 << false;
        QTest::newRow("below, zoomed in") << -20.0 << 700.0 << 3.0 << false;
        QTest::newRow("a corner outside") << -30.0 << -30.0 << 1.0 << false;
        QTest::newRow("live, left") << 250.0 << -50.0 << 1.0 << true;
        QTest::newRow("live, below, zoomed in") << -20.0 << 700.0 << 3.0 << true;
    }

    void pinsOutsideThePlanAreDrawnAroundIt()
    {
        QFETCH(double, lat);
        QFETCH(double, lng);
        QFETCH(double, zoom);
        QFETCH(bool, live);
        Screen s;
        s.server.serve(u"/v1/maps"_s, Reply::json(200, json(QJsonArray{mapRef(3, u"A"_s)})));
        QJsonArray tasks{issueJson(21, u"Centro"_s, 250, 500, 3)};
        // In the live rows the first load holds only the centre task, and task 22 arrives later
        // through the socket.
        if (!live)
            tasks.append(issueJson(22, u"Tarea 22"_s, lat, lng, 3));
        s.server.servePlan(3, {}, tasks, {2000, 1000});
        s.show();
        QVERIFY(s.waitForPlan());
        s.canvas()->resize(400, 400); // a plan of 400 x 200 at zoom 1
        s.canvas()->setScale(zoom);
        PlanSurface *surface = s.surface();
        if (live) {
            // What is in view stays in view when the pin widens the margin.
            QWidget *viewport = s.canvas()->scrollArea()->viewport();
            QScrollBar *vertical = s.canvas()->scrollArea()->verticalScrollBar();
            vertical->setValue(vertical->maximum() / 2);
            // Gives the plan fraction in the middle of the viewport. The new margin enlarges the
            // surface and shifts the plan within it, so a scroll position left as it was would
            // show another part of the plan.
            const auto inView = [&] { return surface->fractionAt(surface->mapFrom(viewport, viewport->rect().center())); };
            const QPointF before = inView();
            surface->grab(); // the tiles as they were
            // Emitting the socket's signal stands in for a message from the server. The comparison
            // follows without a wait, so the view has to have adjusted its position within this
            // call.
            emit s.socket.eventReceived(SocketEvent{QUuid::createUuid(), IssueRealtimeEvent::created(issue(22, 3, lat, lng))});
            QCOMPARE(inView(), before);
        }
        const QSizeF plan = s.canvas()->displayedSize();
        const QPointF centre = *surface->pinCenter(21);
        const QPointF outside = *surface->pinCenter(22);
        // The plan stays centred in the surface; the pin lies beyond its edge, inside the surface.
        QCOMPARE(centre, QRectF(surface->rect()).center());
        const QPointF fromCentre = outside - centre;
        // In the row called left, (-50 / 1000 - 0.5) * 400 = -220. The plan's edge is at -200, so
        // the pin's centre is 20 pixels outside it.
        QCOMPARE(fromCentre.x(), (lng / 1000 - 0.5) * plan.width());
        QCOMPARE(fromCentre.y(), (0.5 - lat / 500) * plan.height());
        QVERIFY(std::abs(fromCentre.x()) > plan.width() / 2 || std::abs(fromCentre.y()) > plan.height() / 2);
        const QRectF pinArea(outside - QPointF(8, 8), QSizeF(16, 16));
        // The whole pin has to be inside the surface, not only its centre, because a widget cannot
        // paint beyond its own rectangle.
        QVERIFY2(QRectF(surface->rect()).contains(pinArea),
                 qPrintable(u"pin at %1,%2 in %3 x %4"_s.arg(outside.x()).arg(outside.y()).arg(surface->width()).arg(surface->height())));

        const QImage picture = surface->grab().toImage();
        // Both tasks have the status open, so the pixel at each centre must have that status
        // colour, inside the plan and outside it.
        QCOMPARE(picture.pixelColor(outside.toPoint()), color(IssueStatus::open));
        QCOMPARE(picture.pixelColor(centre.toPoint()), color(IssueStatus::open));
        // Hit testing and tooltips have to reach into the margin too, or the pin would be drawn
        // there but could not be used.
        QCOMPARE(surface->issueAt(outside), 22);
        QCOMPARE(surface->toolTipAt(outside), u"Tarea 22 · Abierta · Media"_s);
        // Around the plan lies nothing but the pins: no plan paper there.
        const QPoint corner = (outside.x() < centre.x() - plan.width() / 2 || outside.x() > centre.x() + plan.width() / 2)
                                  ? QPoint(outside.x() < centre.x() ? 1 : surface->width() - 2, int(centre.y()))
                                  : QPoint(int(centre.x()), outside.y() < centre.y() ? 1 : surface->height() - 2);
        // The first point lies one pixel from the surface's edge on the pin's side, away from the
        // pin itself. The second is 20 pixels above the centre, which is on the plan's paper and
        // clear of the centre pin.
        QVERIFY(picture.pixelColor(corner) != picture.pixelColor(QPointF(centre + QPointF(0, -20)).toPoint()));

        // Another zoom step draws it anew in the same place.
        s.canvas()->setScale(zoom + 0.5);
        surface->grab();
        s.canvas()->setScale(zoom);
        // The whole pictures are compared, so a pin or margin that ends up one pixel off after
        // zooming there and back is found.
        QCOMPARE(surface->grab().toImage(), picture);

        // Beside the plan a click places nothing; one on the pin opens its task.
        QList<QPointF> placed;
        connect(s.canvas(), &PlanCanvas::placeRequested, this, [&](QPointF f) { placed.append(f); });
        s.model()->setPlacingIssue(true);
        QTest::mouseClick(surface, Qt::LeftButton, {}, corner);
        QVERIFY(placed.isEmpty());
        // Placing mode is still on, since the click beside the plan did not use it up. A pin takes
        // the click before placing does, in the margin as well.
        QTest::mouseClick(surface, Qt::LeftButton, {}, outside.toPoint());
        QCOMPARE(s.stack->path(), QList<qint64>{22});
    }

    void zoom()
    {
        Screen s;
        s.server.serve(u"/v1/maps"_s, Reply::json(200, json(QJsonArray{mapRef(3, u"A"_s)})));
        s.server.servePlan(3, {}, {}, {2000, 1000});
        s.server.servePlan(4, {}, {}, {2000, 1000});
        s.show();
        QVERIFY(s.waitForPlan());
        PlanCanvas *canvas = s.canvas();
        canvas->resize(800, 800);
        QCOMPARE(s.surface()->size(), QSize(800, 400));
        canvas->zoomControls()->zoomInButton()->click();
        canvas->zoomControls()->zoomInButton()->click();
        // Each click adds 0.25, so two of them go from 1 to 1.5 and 800 x 400 becomes 1200 x 600.
        QCOMPARE(s.surface()->size(), QSize(1200, 600));
        QVERIFY(canvas->scrollArea()->horizontalScrollBar()->maximum() > 0);
        canvas->setScale(0.6);
        // 0.6 - 0.25 would be 0.35, so the step stops at the lower limit of 0.5, and the next
        // click changes nothing.
        canvas->zoomControls()->zoomOutButton()->click();
        QCOMPARE(canvas->scale(), 0.5);
        canvas->zoomControls()->zoomOutButton()->click();
        QCOMPARE(canvas->scale(), 0.5);
        canvas->setScale(5.9);
        // From 5.9 a whole step would reach 6.15; the upper limit holds it at 6.
        canvas->zoomIn();
        QCOMPARE(canvas->scale(), 6.0);
        canvas->setScale(4.25);
        canvas->zoomControls()->fitButton()->click();
        QCOMPARE(canvas->scale(), 1.0);

        // A pinch resizes live beyond the limits and snaps into them when it ends.
        canvas->setGestureScale(0.3);
        // 800 x 400 times 0.3 is 240 x 120: the limit of 0.5 does not apply until endGesture().
        QCOMPARE(s.surface()->size(), QSize(240, 120));
        canvas->endGesture();
        QCOMPARE(canvas->scale(), 0.5);
        canvas->fit();
        canvas->setGestureScale(8);
        canvas->endGesture();
        QCOMPARE(canvas->scale(), 6.0);

        // Ctrl+wheel zooms a step per notch and keeps the plan point under the pointer.
        canvas->setScale(2);
        QWidget *viewport = canvas->scrollArea()->viewport();
        const QPointF pointer(300, 200);
        // Remembers which point of the plan is under the pointer, to be compared with the point
        // found there after the zoom.
        const QPointF before = s.surface()->fractionAt(s.surface()->mapFrom(viewport, pointer));
        // An angle delta of 120 is one notch of a common wheel, so the scale goes from 2 to 2.25.
        QWheelEvent wheel(pointer, viewport->mapToGlobal(pointer), {}, QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        QCOMPARE(canvas->scale(), 2.25);
        const QPointF after = s.surface()->fractionAt(s.surface()->mapFrom(viewport, pointer));
        // Scroll bars stand on whole pixels, so the point cannot be met exactly. At 2.25 the plan
        // is 1800 x 900 pixels, and one pixel is about 0.0006 across and 0.0011 down, which the
        // tolerance has to allow for.
        QVERIFY2(std::abs(before.x() - after.x()) < 0.002 && std::abs(before.y() - after.y()) < 0.002,
                 qPrintable(u"%1,%2 -> %3,%4"_s.arg(before.x()).arg(before.y()).arg(after.x()).arg(after.y())));
        // Without Ctrl the wheel scrolls as usual.
        QWheelEvent plain(pointer, viewport->mapToGlobal(pointer), {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &plain);
        QCOMPARE(canvas->scale(), 2.25);

        // The scaled plan is made once per zoom step, not at every paint.
        s.surface()->repaint();
        const int scaled = s.surface()->imageCache().scaleCount();
        s.surface()->repaint();
        s.surface()->repaint();
        QCOMPARE(s.surface()->imageCache().scaleCount(), scaled);

        // Another plan opens fitted.
        s.model()->selectMap(4, s.settings, s.session);
        QVERIFY(s.waitForPlan());
        QCOMPARE(canvas->scale(), 1.0);
        // This is the viewport's size as it would be without scroll bars, so the bars of the
        // earlier zoom level cannot change the expected size.
        const QSizeF available = canvas->scrollArea()->maximumViewportSize();
        QCOMPARE(s.surface()->size(), PlanGeometry::fittedSize({2000, 1000}, available).toSize());
    }

    // The canvas keeps its finished picture (plan, zones, pins) in tiles and redraws only what a
    // change touches: after each change the picture must be what a fresh paint shows, with nothing
    // left where a pin or a zone was.
    void thePictureFollowsEveryChange_data()
    {
        // The text chooses a branch in the test below and has to match it exactly. With a text
        // that no branch knows nothing would change, and the check that the picture differs would
        // fail.
        QTest::addColumn<QString>("change");
        QTest::addColumn<double>("zoom");
        QTest::newRow("pin moved") << u"pin moved"_s << 1.0;
        QTest::newRow("pin moved, zoomed in") << u"pin moved"_s << 3.0;
        QTest::newRow("pin across a tile edge") << u"pin to a tile edge"_s << 1.0;
        QTest::newRow("pin removed") << u"pin removed"_s << 1.0;
        QTest::newRow("pin added") << u"pin added"_s << 2.0;
        QTest::newRow("pin's status") << u"pin's status"_s << 1.0;
        QTest::newRow("highlight") << u"highlight"_s << 1.0;
        QTest::newRow("zone deleted") << u"zone deleted"_s << 1.0;
        QTest::newRow("zone deleted, zoomed in") << u"zone deleted"_s << 3.0;
        QTest::newRow("palette") << u"palette"_s << 1.0;
        QTest::newRow("layer shown") << u"layer shown"_s << 1.0;
    }

    void thePictureFollowsEveryChange()
    {
        QFETCH(QString, change);
        QFETCH(double, zoom);
        Screen s;
        s.server.serve(u"/v1/maps"_s, Reply::json(200, json(QJsonArray{mapRef(3, u"A"_s)})));
        s.server.servePlan(3,
                           QJsonArray{zone(11, 3, u"Cocina"_s, 100, 100, 600, 400, u"#e74c3c"_s),
                                      zone(12, 3, u"Almacén"_s, 200, 50, 300, 900)},
                           QJsonArray{issueJson(21, u"A"_s, 250, 500, 3), issueJson(22, u"B"_s, 300, 300, 3),
                                      issueJson(23, u"C"_s, 400, 800, 3, u"resolved"_s, u"critical"_s)},
                           {2000, 1000}, QJsonArray{layer(31, u"Electricidad"_s, u"/media/layer-31.png"_s)});
        QImage overlay(200, 100, QImage::Format_ARGB32_Premultiplied);
        overlay.fill(Qt::transparent);
        // The painter is a temporary and ends with this statement, so the overlay is finished
        // before it is encoded as PNG.
        QPainter(&overlay).fillRect(20, 20, 60, 30, QColor(40, 90, 200));
        s.server.serve(u"/media/layer-31.png"_s, Reply::text(200, png(overlay), "image/png"));
        s.server.serve(u"DELETE /v1/maps/3/zones/11"_s, Reply::empty(204));
        s.show(std::nullopt, 21);
        QVERIFY(s.waitForPlan());
        s.canvas()->resize(600, 400);
        s.canvas()->setScale(zoom);
        PlanSurface *surface = s.surface();
        QTRY_VERIFY(surface->layerImages().contains(31));
        // A layer is composed in the background. Without this wait the first picture could change
        // by itself, and the difference found later would not come from the change under test.
        QTRY_VERIFY(!surface->isComposing());
        const int compositions = surface->compositionCounts().shown;
        const QImage before = surface->grab().toImage();
        // With a single tile no change could cross from one tile into another, and the test would
        // say little.
        QVERIFY(surface->tileCache().tileCount() > 1);

        const auto live = [&](const IssueRealtimeEvent &event) {
            emit s.socket.eventReceived(SocketEvent{QUuid::createUuid(), event});
        };
        const auto unitsAt = [&](double x, double y) { // a widget point as lat, lng (plan units)
            // Widget points count down and lat counts up, hence the 1 - y. On a surface of 600 x
            // 300 the point (150, 75) is lat 375 and lng 250.
            return std::make_pair(500 * (1 - y / surface->height()), 1000 * x / surface->width());
        };
        if (change == u"pin moved") {
            live(IssueRealtimeEvent::updated(issue(21, 3, 100, 900)));
        } else if (change == u"pin to a tile edge") {
            // Tiles are measured in device pixels, so the ratio turns the edge into widget
            // coordinates. The pin is then centred where four tiles meet, and each of them has to
            // redraw its part.
            const double edge = double(PlanTileCache::tileSize) / surface->devicePixelRatioF();
            const auto [lat, lng] = unitsAt(edge, edge);
            live(IssueRealtimeEvent::updated(issue(22, 3, lat, lng)));
        } else if (change == u"pin removed") {
            live(IssueRealtimeEvent::deleted(23));
        } else if (change == u"pin added") {
            live(IssueRealtimeEvent::created(issue(24, 3, 50, 50)));
        } else if (change == u"pin's status") {
            // Position and id stay the same and only the status differs, so the redraw has to
            // follow from the colour and not from a move.
            Issue resolved = issue(22, 3, 300, 300);
            resolved.status = IssueStatus::resolved;
            live(IssueRealtimeEvent::updated(resolved));
        } else if (change == u"highlight") {
            // Task 21 was highlighted by show(), so two pins change: 21 loses the highlight and 23
            // gains it.
            s.model()->setHighlightedIssueID(23);
        } else if (change == u"zone deleted") {
            s.model()->deleteZone(s.model()->zones().first(), s.settings, s.session);
            // The zone goes only after the server has answered, so the picture must not be taken
            // before the model has one zone left.
            QTRY_COMPARE(s.model()->zones().size(), 1);
        } else if (change == u"palette") {
            QPalette palette = s.view->palette();
            palette.setColor(QPalette::Highlight, QColor(250, 120, 0));
            s.view->setPalette(palette);
        } else if (change == u"layer shown") {
            // Layers start visible, so this toggle takes the overlay away. The count of shown
            // compositions tells when the new picture has arrived.
            s.model()->toggleLayer(31);
            QTRY_COMPARE(surface->compositionCounts().shown, compositions + 1);
        }
        const QImage after = surface->grab().toImage();
        // Makes sure the change was visible at all; if it were not, an outdated picture would pass
        // the comparison with the fresh one below.
        QVERIFY(after != before);

        // A fresh paint: another zoom step drops every cached picture, then back.
        s.canvas()->setScale(zoom + 0.5);
        surface->grab();
        s.canvas()->setScale(zoom);
        const QImage fresh = surface->grab().toImage();
        QCOMPARE(fresh.size(), after.size());
        // Compares every pixel of the picture updated in place with the one drawn anew, which
        // finds remains of an old pin or zone wherever they are.
        QVERIFY(after == fresh);
    }

    // A plan and its layers may be 8192 pixels square: a toggle leaves the GUI thread free. The
    // picture shown stays until the composition of the latest visibility arrives with its scaled
    // copy; what toggles in between asked for is never shown.
    void layerTogglesComposeAwayFromTheGuiThread_data()
    {
        QTest::addColumn<QList<qint64>>("toggles");
        QTest::addColumn<QSet<qint64>>("shown");
        QTest::newRow("one hidden") << QList<qint64>{31} << QSet<qint64>{32};
        QTest::newRow("both hidden") << QList<qint64>{31, 32} << QSet<qint64>{};
        QTest::newRow("hidden and shown again") << QList<qint64>{31, 31} << QSet<qint64>{31, 32};
        // 31 is toggled three times and ends hidden, 32 four times and ends shown, so only the
        // last state, {32}, may appear.
        QTest::newRow("rapid toggles") << QList<qint64>{31, 32, 31, 32, 32, 31, 32} << QSet<qint64>{32};
    }

    void layerTogglesComposeAwayFromTheGuiThread()
    {
        QFETCH(QList<qint64>, toggles);
        QFETCH(QSet<qint64>, shown);
        Screen s;
        s.server.serve(u"/v1/maps"_s, Reply::json(200, json(QJsonArray{mapRef(3, u"A"_s)})));
        s.server.servePlan(3, {}, {}, {2000, 1000},
                           QJsonArray{layer(31, u"Electricidad"_s, u"/media/layer-31.png"_s),
                                      layer(32, u"Agua"_s, u"/media/layer-32.png"_s)});
        // Each layer paints one square of the plan, where the plan is bare paper.
        const QHash<qint64, QRect> squares{{31, QRect(20, 10, 40, 30)}, {32, QRect(110, 10, 40, 30)}};
        for (auto it = squares.cbegin(); it != squares.cend(); ++it) {
            QImage overlay(200, 100, QImage::Format_ARGB32_Premultiplied);
            overlay.fill(Qt::transparent);
            QPainter(&overlay).fillRect(it.value(), it.key() == 31 ? QColor(200, 30, 30) : QColor(30, 60, 200));
            s.server.serve(u"/media/layer-%1.png"_s.arg(it.key()), Reply::text(200, png(overlay), "image/png"));
        }
        s.show();
        QVERIFY(s.waitForPlan());
        PlanSurface *surface = s.surface();
        // Tells from the composed picture itself which layers are in it, by looking at the middle
        // of each layer's square. The squares are given in the 200 x 100 pixels of the overlays,
        // so their centres are scaled up: (40, 25) becomes (400, 250) in a picture of 2000 x 1000.
        const auto shownLayers = [&] {
            const QImage &picture = surface->imageCache().source();
            QSet<qint64> drawn;
            for (auto it = squares.cbegin(); it != squares.cend(); ++it) {
                const QPointF centre = QRectF(it.value()).center();
                const QPoint at(int(centre.x() / 200 * picture.width()), int(centre.y() / 100 * picture.height()));
                // This is the colour of the bare paper at these places, so any other colour means
                // that the layer was painted over it.
                if (picture.pixelColor(at) != QColor(250, 248, 242))
                    drawn.insert(it.key());
            }
            return drawn;
        };
        QTRY_COMPARE(shownLayers(), (QSet<qint64>{31, 32}));
        QTRY_VERIFY(!surface->isComposing());
        const PlanSurface::CompositionCounts before = surface->compositionCounts();
        // A QImage gets another cache key when its content is replaced or altered, so an equal key
        // means the same picture without comparing pixels.
        const qint64 picture = surface->imageCache().source().cacheKey();

        for (qint64 id : std::as_const(toggles))
            s.model()->toggleLayer(id);
        // The event loop has not run since the toggles, so no result can have been delivered and
        // the old picture must still be there.
        QCOMPARE(surface->imageCache().source().cacheKey(), picture);
        // However many toggles the row has, exactly one more composition may be shown.
        QTRY_COMPARE(surface->compositionCounts().shown, before.shown + 1);
        QVERIFY(!surface->isComposing());
        QCOMPARE(shownLayers(), shown);
        QCOMPARE(surface->compositionCounts().onGuiThread, 0);
        surface->grab();
        // The scaled copy came together with the composition, so painting it on the GUI thread had
        // nothing left to scale.
        QCOMPARE(surface->imageCache().scaleCount(), 0);
    }

    // Closing the screen while the plan is composed with its layers: the composition ends and its
    // result touches nothing of the closed screen.
    void closingTheScreenWhileComposing()
    {
        // Held by pointer so that the test can destroy the whole screen in the middle and still
        // look at what happens afterwards.
        auto s = std::make_unique<Screen>();
        s->server.serve(u"/v1/maps"_s, Reply::json(200, json(QJsonArray{mapRef(3, u"A"_s)})));
        s->server.servePlan(3, {}, {}, {2000, 1000}, QJsonArray{layer(31, u"Electricidad"_s, u"/media/layer-31.png"_s)});
        QImage overlay(200, 100, QImage::Format_ARGB32_Premultiplied);
        overlay.fill(QColor(30, 60, 200, 128));
        s->server.serve(u"/media/layer-31.png"_s, Reply::text(200, png(overlay), "image/png"));
        s->show();
        QVERIFY(s->waitForPlan());
        QTRY_COMPARE(s->surface()->compositionCounts().shown, 1);
        s->model()->toggleLayer(31);
        // The second toggle restores the first state, but a composition is under way all the same;
        // the next line makes sure of it, for otherwise closing would prove nothing.
        s->model()->toggleLayer(31);
        QVERIFY(s->surface()->isComposing());
        s.reset();
        // Waits for the worker to finish. The event loop has to run for that, and the worker's
        // result may already be delivered while waiting.
        QTRY_COMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        QCoreApplication::sendPostedEvents();
        // Deferred deletions are asked for by type, as the plain call above can leave them to an
        // event loop. Whatever still refers to the closed screen would be touched here, inside the
        // test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A layer is drawn over the plan as decoded, so it is read no larger than the plan.
    void layersAreReadAtThePlanSize_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QSize>("decoded");
        QTest::newRow("huge layer") << hugePng(QSize(12000, 6000)) << QSize(2000, 1000);
        // The plan's longer side, 2000, bounds both sides of the layer. It is not squeezed into
        // the 1000 pixels of the plan's height, and it keeps its square shape.
        QTest::newRow("square over a wide plan") << hugePng(QSize(8000, 8000)) << QSize(2000, 2000);
        // A layer below the limit keeps its own pixels; enlarging it would cost memory and add no
        // detail.
        QTest::newRow("smaller than the plan") << png(QImage(500, 250, QImage::Format_ARGB32)) << QSize(500, 250);
    }

    void layersAreReadAtThePlanSize()
    {
        QFETCH(QByteArray, file);
        QFETCH(QSize, decoded);
        Screen s;
        s.server.serve(u"/v1/maps"_s, Reply::json(200, json(QJsonArray{mapRef(3, u"A"_s)})));
        s.server.servePlan(3, {}, {}, {2000, 1000}, QJsonArray{layer(31, u"Electricidad"_s, u"/media/layer-31.png"_s)});
        s.server.serve(u"/media/layer-31.png"_s, Reply::text(200, file, "image/png"));
        s.show();
        QVERIFY(s.waitForPlan());
        PlanSurface *surface = s.surface();
        // Decoding an image of this size can take much longer than the five seconds that the plain
        // macro waits.
        QTRY_VERIFY_WITH_TIMEOUT(surface->layerImages().contains(31), 30'000);
        QCOMPARE(surface->layerImages().value(31).size(), decoded);
    }

    void drawingAZone_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent"); // null: "Cancelar"
        QTest::newRow("default name") << u"Nueva zona"_s << u"Nueva zona"_s;
        QTest::newRow("trimmed") << u"  Sala de máquinas \n"_s << u"Sala de máquinas"_s;
        // A name made of blanks is empty once trimmed, and the default name is sent in its place.
        QTest::newRow("only blanks") << u" \n\t "_s << u"Nueva zona"_s;
        // QString() is null, which differs from an empty text, and the test recognises the
        // cancelled case by that.
        QTest::newRow("cancelled") << u"Algo"_s << QString();
    }

    void drawingAZone()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        Screen s;
        s.server.serve(u"/v1/maps"_s, Reply::json(200, json(QJsonArray{mapRef(3, u"A"_s)})));
        s.server.servePlan(3, {}, {}, {2000, 1000});
        s.server.serve(u"POST /v1/maps/3/zones"_s, Reply::json(201, json(zone(50, 3, u"Z"_s, 0, 0, 10, 10))));
        s.show();
        QVERIFY(s.waitForPlan());
        s.canvas()->resize(400, 400); // a plan frame of 400 x 200
        PlanSurface *surface = s.surface();
        QCOMPARE(surface->size(), QSize(400, 200));

        // Drawing mode off: a drag draws nothing.
        QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(100, 50));
        QTest::mouseMove(surface, QPoint(150, 120));
        QVERIFY(!surface->drawStartFraction());
        QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(150, 120));
        QVERIFY(!s.canvas()->zoneNamePrompt());

        s.view->zoneButton()->click();
        QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(100, 50));
        // (2, 1) is within the threshold, so no rectangle appears yet. When it does, it starts at
        // the press and not at the point where the threshold was passed.
        QTest::mouseMove(surface, QPoint(102, 51)); // under the drag threshold
        QVERIFY(!surface->drawStartFraction());
        QTest::mouseMove(surface, QPoint(200, 150));
        QCOMPARE(*surface->drawStartFraction(), QPointF(0.25, 0.25)); // where the press began
        QCOMPARE(*surface->drawCurrentFraction(), QPointF(0.5, 0.75));
        // The drag leaves the plan on two sides. -20 / 400 is held at 0 and 300 / 200 at 1, so the
        // zone ends at the plan's lower left corner.
        QTest::mouseMove(surface, QPoint(-20, 300));
        QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(-20, 300));
        QVERIFY(!surface->drawStartFraction());
        QCOMPARE(s.canvas()->pendingZone(), std::make_optional(std::make_pair(QPointF(0.25, 0.25), QPointF(0, 1))));
        QDialog *prompt = s.canvas()->zoneNamePrompt();
        QVERIFY(prompt);
        auto *field = prompt->findChild<QLineEdit *>();
        QCOMPARE(field->text(), u"Nueva zona"_s);
        QVERIFY(prompt->findChildren<QLabel *>().size() >= 2);

        field->setText(typed);
        const int before = s.server.requestCount();
        // An unset name chooses the button that cancels, so one slot serves both ways out of the
        // prompt.
        button(prompt, sent.isNull() ? u"Cancelar"_s : u"Crear"_s)->click();
        if (sent.isNull()) {
            QVERIFY(!s.canvas()->pendingZone());
            QVERIFY(expectNoMoreRequests(s.server));
            QCOMPARE(s.server.requestCount(), before);
            return;
        }
        // The pending zone stays until the server has answered, hence the wait instead of a plain
        // check.
        QTRY_VERIFY(!s.canvas()->pendingZone());
        const RecordedRequest request = s.server.lastRequest();
        QCOMPARE(request.path, u"/v1/maps/3/zones"_s);
        // The start of the body is compared as text, which also fixes the order of the keys. The
        // name is quoted by the same writer, so accents and escapes agree.
        QVERIFY(request.body.startsWith("{\"name\":" + JsonWriter::quoted(sent) + ",\"type\":\"rectangle\","));
        // The fractions (0.25, 0.25) and (0, 1) become 0 to 250 across and 0 to 375 up. The ring
        // starts at the lowest corner whichever way the drag went, and it ends on the point it
        // began with.
        QVERIFY(request.body.contains(R"([[[0,0],[250,0],[250,375],[0,375],[0,0]]])"));
        QCOMPARE(s.model()->zones().size(), 1);
        QVERIFY(s.model()->isDrawingZone()); // the mode stays for the next zone
    }

    void zoneMenuAndErrorAlert()
    {
        Screen s;
        s.server.serve(u"/v1/maps"_s, Reply::json(200, json(QJsonArray{mapRef(3, u"A"_s)})));
        // The zone covers the whole plan, so the point of the context menu below is inside it at
        // any size of the window.
        s.server.servePlan(3, QJsonArray{zone(11, 3, u"Cocina"_s, 0, 0, 1000, 500)}, {}, {2000, 1000});
        s.server.serve(u"DELETE /v1/maps/3/zones/11"_s, Reply::json(403, R"({"error":"no"})"));
        s.show();
        QVERIFY(s.waitForPlan());
        PlanSurface *surface = s.surface();
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(20, 20), surface->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(surface, &menuEvent);
        auto *menu = s.canvas()->findChild<QMenu *>(u"zoneMenu"_s);
        QVERIFY(menu);
        QCOMPARE(menu->actions().first()->text(), u"Cocina"_s);
        // The first entry only names the zone. It is disabled so that it cannot be chosen.
        QVERIFY(!menu->actions().first()->isEnabled());
        menu->findChild<QAction *>(u"deleteZoneAction"_s)->trigger();
        // Triggering an action from code does not close the menu it belongs to, and an open popup
        // would keep taking the input.
        menu->close();
        QTRY_VERIFY(s.canvas()->zoneErrorAlert());
        // The QPointer becomes null when the dialog is deleted, so the test does not hold on to a
        // closed alert.
        QPointer<QDialog> alert = s.canvas()->zoneErrorAlert();
        QCOMPARE(alert->windowTitle(), u"No se pudo guardar la zona"_s);
        QCOMPARE(alert->findChild<QLabel *>(u"alertMessage"_s)->text(), PlanViewModel::deleteForbiddenText);
        // The server refused, so the zone has to be in the model still.
        QCOMPARE(s.model()->zones().size(), 1);

        // A second failure while the alert is open waits for it and is shown after it.
        s.server.serve(u"POST /v1/maps/3/zones"_s, Reply::json(500, "{}"));
        s.model()->createZone(u"Otra"_s, QPointF(0, 0), QPointF(0.5, 0.5), s.settings, s.session);
        // The model already holds the second error while the first alert is open, and the open
        // alert must go on showing its own text.
        QTRY_COMPARE(s.model()->zoneError(), std::optional(u"Error del servidor (500)."_s));
        QVERIFY(s.canvas()->zoneErrorAlert() == alert.data());
        QCOMPARE(alert->findChild<QLabel *>(u"alertMessage"_s)->text(), PlanViewModel::deleteForbiddenText);
        button(alert, u"OK"_s)->click();
        // Gives an empty text while no alert is open, because between the first alert and the
        // second there may be a moment without one.
        const auto shownText = [&] {
            QDialog *shown = s.canvas()->zoneErrorAlert();
            return shown ? shown->findChild<QLabel *>(u"alertMessage"_s)->text() : QString();
        };
        QTRY_COMPARE(shownText(), u"Error del servidor (500)."_s);
        alert = s.canvas()->zoneErrorAlert();
        QVERIFY(s.model()->zoneError()); // shown, so still set
        button(alert, u"OK"_s)->click();
        // Closing the alert is what clears the error in the model; if it stayed set, the same
        // alert could come up again.
        QTRY_VERIFY(!s.model()->zoneError());
        QVERIFY(!s.canvas()->zoneErrorAlert());
    }

    void comingBackFromATaskKeepsThePlanAndZoom()
    {
        Screen s;
        s.server.serve(u"/v1/maps"_s, Reply::json(200, json(twoPlans)));
        s.server.servePlan(3, {}, QJsonArray{issueJson(21, u"A"_s, 250, 500, 3)}, {2000, 1000});
        s.server.servePlan(4, {}, QJsonArray{issueJson(41, u"B"_s, 250, 500, 4)}, {2000, 1000},
                           QJsonArray{layer(31, u"L"_s, u"/none.png"_s)});
        s.show();
        QVERIFY(s.waitForPlan());
        // Plan 4 is not the one that opens by itself, so a screen that started over on return
        // would be caught showing plan 3.
        s.model()->selectMap(4, s.settings, s.session);
        QTRY_COMPARE(s.model()->selectedMapID(), 4);
        QVERIFY(s.waitForPlan());
        // The layer is turned off, away from its starting state, for the same reason as the plan
        // and the zoom: only changed values can show that they were kept.
        s.model()->toggleLayer(31);
        s.canvas()->setScale(3);
        // Requests to the server's interface (media such as layer images may still be coming).
        const auto apiRequests = [&] {
            int count = 0;
            // Requests for images are left out by their path, since they may still come in and
            // would disturb the count.
            for (const RecordedRequest &request : s.server.requests())
                count += request.path.startsWith(u"/v1/"_s) ? 1 : 0;
            return count;
        };
        const int requests = apiRequests();

        // Task 41 is at 250 up and 500 across, the middle of the plan, so its pin is in reach of
        // the click at this zoom too.
        QTest::mouseClick(s.surface(), Qt::LeftButton, {}, s.surface()->pinCenter(41)->toPoint());
        QCOMPARE(s.stack->path(), QList<qint64>{41});
        QVERIFY(!s.view->isVisible());
        // Live events still reach the screen under the task.
        emit s.socket.eventReceived(SocketEvent{QUuid::createUuid(), IssueRealtimeEvent::created(issue(42, 4))});
        s.stack->goBack();
        QVERIFY(s.view->isVisible());
        // The one task from the server and the one from the event make two. Nothing was loaded
        // again, so the second can only have come through the socket.
        QTRY_COMPARE(s.view->countLabel()->text(), u"2 tarea(s)"_s);
        // Watches the count for a while instead of once, because a reload could start a little
        // after the screen is shown again.
        QVERIFY(holdsFor([&] { return apiRequests() == requests; }));
        QCOMPARE(s.model()->selectedMapID(), 4);
        QVERIFY(s.model()->visibleLayerIDs().isEmpty());
        QCOMPARE(s.canvas()->scale(), 3.0);
        QCOMPARE(apiRequests(), requests);
        QCOMPARE(s.view->countLabel()->text(), u"2 tarea(s)"_s);
    }

    void theTaskDetailOpensItInASheetWithTheTaskHighlighted()
    {
        Screen s;
        s.server.serve(u"/v1/maps"_s, Reply::json(200, json(twoPlans)));
        s.server.servePlan(4, {}, QJsonArray{issueJson(41, u"B"_s, 250, 500, 4)});
        // Only the window is used here, not Screen::show(), so the fixture's own stack and view
        // stay null and must not be touched.
        s.window.show();
        // Declared after the Screen, this stack is destroyed before the window that is its parent,
        // so the window does not try to delete a local object. It has the application's real
        // registry in place of the recording one.
        NavigationStack main(ScreenContext{&s.settings, &s.session, &s.socket, nullptr, appScreens()}, &s.window);
        QPointer<QDialog> sheet = appScreens()->openPlanSheet(main.context(), 4, 41, &s.window);
        // The sheet builds its plan screen itself, so the view is looked up by object name.
        auto *view = sheet->findChild<PlanView *>(u"PlanView"_s);
        QVERIFY(view);
        QVERIFY(view->findChild<PanelHeader *>() && view->findChild<PanelHeader *>()->isVisible());
        QTRY_COMPARE(view->content(), PlanView::Content::canvas);
        QCOMPARE(view->model()->selectedMapID(), 4);
        QCOMPARE(view->model()->highlightedIssueID(), 41);
        // Its pin opens the task inside the sheet.
        QTest::mouseClick(view->canvas()->surface(), Qt::LeftButton, {},
                          view->canvas()->surface()->pinCenter(41)->toPoint());
        // The sheet has a navigation stack of its own. The task goes there, and the path of the
        // main stack has to stay empty.
        QCOMPARE(sheet->findChild<NavigationStack *>()->path(), QList<qint64>{41});
        QVERIFY(main.path().isEmpty());
        sheet->reject();
        // The sheet is deleted after it closes and not within reject(), so the pointer turns null
        // only once events have run.
        QTRY_VERIFY(!sheet);
    }
};

QTEST_MAIN(tst_PlanView)
#include "tst_PlanView.moc"
