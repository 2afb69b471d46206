// The plan library sheet offscreen: its states, the archived check box, the row buttons, the
// deletion confirmation, the upload's name prompt and the error alert; and closing it reloads the
// plan screen's list.
#include "PlanFixtures.h"

#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "live/SocketClient.h"
#include "plans/MapLibraryListModel.h"
#include "plans/MapLibraryRowDelegate.h"
#include "plans/MapLibraryView.h"
#include "plans/MapLibraryViewModel.h"
#include "plans/PlanView.h"
#include "plans/PlanViewModel.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"
#include "support/Waiting.h"
#include "ui/ScreenRegistry.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QStyle>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace PlanFixtures;
using namespace std::chrono_literals;
using Reply = RecordingServer::Reply;

namespace {

// Builds one plan as the server's JSON gives it. The optional fields are left out, not sent as
// null, when no value is given; "archived" is a number, 0 for an active plan. libraryMap(5,
// "Eléctrico", 1, 0, 7) is an active layer of plan 1 created by user 7.
QJsonObject libraryMap(qint64 id, const QString &name, std::optional<qint64> parent = std::nullopt,
                       qint64 archived = 0, std::optional<qint64> createdBy = std::nullopt)
{
    QJsonObject o{{"id", id}, {"name", name}, {"file_url", u"/media/%1.png"_s.arg(id)}, {"archived", archived}};
    if (parent)
        o.insert("parent_id", *parent);
    if (createdBy) {
        o.insert("created_by", *createdBy);
        o.insert("created_by_username", u"ana"_s);
    }
    return o;
}

// Members are destroyed in reverse order: the window goes first and deletes the view, its child,
// while the settings and session the view points to still exist. The server comes before them
// because the constructor needs its address.
struct Library
{
    PlanServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    QWidget window;
    MapLibraryView *view = nullptr;

    // Signs in user 7 with the plain role "user", so in these tests a row can be managed only when
    // its plan was created by 7.
    Library()
    {
        settings.setServerURLString(server.url().toString());
        (void)session.signIn(u"tok"_s, SessionUser{7, u"ana"_s, std::nullopt, u"user"_s, std::nullopt, std::nullopt});
        window.resize(520, 520);
    }

    // The view is made here rather than in the constructor, so that a test can enqueue the reply
    // to the first load beforehand. Call it once per Library: a second call would replace the
    // pointer and leave the first view in the window.
    void show()
    {
        view = new MapLibraryView(ScreenContext{&settings, &session, nullptr, nullptr, {}}, &window);
        view->resize(520, 520);
        window.show();
    }
};

} // namespace

class tst_MapLibraryView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Runs once for the whole class, so settings are not cleared between tests. The clear
        // follows the switch to the test settings, so that it acts on those.
        useTestSettings();
        userDefaults().clear();
    }

    // "Subir plano nuevo…" and "Cerrar" stand apart by the style's spacing.
    void headerButtonsKeepTheirSpacing()
    {
        Library l;
        l.show();
        QPushButton *upload = nullptr;
        QPushButton *close = nullptr;
        // The buttons are found by their visible text; if a text changes, its pointer stays null
        // and the check after the loop fails.
        for (QPushButton *button : l.view->findChildren<QPushButton *>()) {
            if (button->text() == u"Subir plano nuevo…"_s)
                upload = button;
            else if (button->text() == u"Cerrar"_s)
                close = button;
        }
        QVERIFY(upload && close);
        // Geometry means something only once the window is shown and its layout has run.
        QTRY_VERIFY(close->isVisible());
        // QRect::right() is left + width - 1, hence the extra 1. With "upload" at 0 and 100 wide,
        // right() is 99; a "close" starting at 106 gives 106 - 99 - 1 = 6 pixels.
        const int gap = close->geometry().left() - upload->geometry().right() - 1;
        QCOMPARE(gap, l.view->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, l.view));
        // The comparison alone would also pass if the style's metric and the gap were both 0.
        QVERIFY(gap > 0);
    }

    void statesAndArchivedPlans()
    {
        Library l;
        // The delay keeps the loading state up long enough for the polling check below to see it.
        l.server.enqueue(Reply::json(200, "[]").withDelay(300ms));
        l.show();
        QTRY_COMPARE(l.view->content(), MapLibraryView::Content::loading);
        QTRY_COMPARE(l.view->content(), MapLibraryView::Content::empty);
        QCOMPARE(l.server.requestsTo(u"/v1/maps"_s).last().queryValue(u"include_archived"_s), u"false"_s);

        // Queued before the click, because the click itself starts the load. The rows do not keep
        // the reply's order: layer 5 goes under its plan 1, so the rows are 1, 5, 2 and the
        // archived plan 2 is at index 2.
        l.server.enqueue(Reply::json(200, json(QJsonArray{libraryMap(1, u"Planta baja"_s),
                                                          libraryMap(2, u"Sótano"_s, std::nullopt, 1, 7),
                                                          libraryMap(5, u"Eléctrico"_s, 1, 0, 7)})));
        l.view->archivedCheckBox()->click();
        QTRY_COMPARE(l.view->content(), MapLibraryView::Content::list);
        QCOMPARE(l.server.requestsTo(u"/v1/maps"_s).last().queryValue(u"include_archived"_s), u"true"_s);
        MapLibraryListModel *list = l.view->listModel();
        QCOMPARE(list->rowCount(), 3);
        QCOMPARE(list->index(1).data(MapLibraryListModel::IsLayerRole).toBool(), true);
        QCOMPARE(list->index(0).data(MapLibraryListModel::CanManageRole).toBool(), false); // plan 1
        QCOMPARE(list->index(2).data(MapLibraryListModel::CanManageRole).toBool(), true);  // the user's own

        // The restore button of the archived plan (last row) sends the change.
        l.server.enqueue(Reply::json(200, json(libraryMap(2, u"Sótano"_s, std::nullopt, 0, 7))));
        // The row's buttons are painted by the delegate and are not widgets, so a click is aimed
        // at the rectangle the delegate gives for the row. visualRect() is in viewport
        // coordinates, which is why the click goes to the viewport and not to the view.
        QListView *view = l.view->listView();
        const QRect item = view->visualRect(list->index(2));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          MapLibraryRowDelegate::archiveButtonRect(item).center());
        QTRY_COMPARE(l.server.requestsTo(u"/v1/maps/2/archive"_s).size(), 1);
        // Plan 2 was loaded as archived, so the same button now asks for the opposite, false.
        QCOMPARE(l.server.requestsTo(u"/v1/maps/2/archive"_s).first().body, QByteArray(R"({"archived":false})"));
        // Lets the reply be handled before the fixture is destroyed.
        QTRY_VERIFY(!l.view->model()->busyMapID());
    }

    // Every row is a card the list's width; a layer's content (thumbnail first) is indented inside
    // its own card, not the card itself.
    void aLayerIsIndentedInsideAFullWidthCard()
    {
        Library l;
        l.server.enqueue(Reply::json(200, json(QJsonArray{libraryMap(3, u"Planta baja"_s), libraryMap(31, u"Eléctrico"_s, 3)})));
        l.show();
        QTRY_COMPARE(l.view->content(), MapLibraryView::Content::list);
        QListView *list = l.view->listView();
        QVERIFY(l.view->listModel()->index(1).data(MapLibraryListModel::IsLayerRole).toBool());
        // One picture holds both rows, so their colours can be compared pixel by pixel. Reading it
        // with widget coordinates counts on a device pixel ratio of 1.
        const QImage picture = list->viewport()->grab().toImage();
        const QRect plan = MapLibraryRowDelegate::cardRect(list->visualRect(l.view->listModel()->index(0)));
        const QRect layer = MapLibraryRowDelegate::cardRect(list->visualRect(l.view->listModel()->index(1)));
        QCOMPARE(plan.width(), layer.width());
        // Half a card's height, measured from its top; both cards are sampled along this middle
        // line, which crosses the thumbnail.
        const int y = plan.center().y() - plan.top();
        const auto at = [&](const QRect &card, int dx) { return picture.pixelColor(card.left() + dx, card.top() + y); };
        for (int dx = 0; dx < 10; ++dx) // the card's edge and inner padding, at the same place
            QCOMPARE(at(layer, dx), at(plan, dx));
        // The last pixel of a card is at width - 1, so dx starts at 1.
        for (int dx = 1; dx < 6; ++dx) // and its other end
            QCOMPARE(at(layer, plan.width() - dx), at(plan, plan.width() - dx));
        // The plan's thumbnail starts 10 pixels into the card. Its column 10 must match the
        // layer's column 30, column 11 the layer's 31, and so on across the thumbnail.
        for (int dx = 10; dx < 10 + MapLibraryRowDelegate::thumbnailSize.width(); ++dx) // the thumbnail, 20 further in
            QCOMPARE(at(layer, dx + MapLibraryRowDelegate::layerIndent), at(plan, dx));
        // Without this check a picture of one flat colour would pass all the loops above.
        QVERIFY(at(layer, 12) != at(plan, 12)); // where the plan's thumbnail is, the layer's card is bare
    }

    // While a plan's change runs its row shows a mark that turns, in place of its buttons.
    void theBusyMarkTurns()
    {
        Library l;
        // Created by user 7, so the signed-in user gets the row's buttons.
        l.server.enqueue(Reply::json(200, json(QJsonArray{libraryMap(3, u"Planta baja"_s, std::nullopt, 0, 7)})));
        l.show();
        QTRY_COMPARE(l.view->content(), MapLibraryView::Content::list);
        QListView *list = l.view->listView();
        // The mark is looked for where the delete button stands; only that rectangle is grabbed,
        // so changes elsewhere in the row do not count.
        const QRect mark = MapLibraryRowDelegate::deleteButtonRect(list->visualRect(l.view->listModel()->index(0)));
        const auto picture = [&] { return list->viewport()->grab(mark).toImage(); };
        const QImage buttons = picture();
        // The reply takes 3 seconds, which leaves time to see the mark in two positions while the
        // change is still running.
        l.server.enqueue(Reply::json(200, json(libraryMap(3, u"Planta baja"_s, std::nullopt, 1, 7))).withDelay(3s));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, MapLibraryRowDelegate::archiveButtonRect(list->visualRect(l.view->listModel()->index(0))).center());
        QTRY_COMPARE(l.view->model()->busyMapID(), 3);
        // The model is busy before the row is repainted, so the first picture of the mark must
        // wait until the buttons are gone from it.
        QTRY_VERIFY(picture() != buttons);
        const QImage first = picture();
        const int angle = l.view->rowDelegate()->busyAngle();
        // The turn must be seen while the plan is still busy: without that condition, the buttons
        // coming back at the end would also differ from the first picture. The 2 second limit ends
        // before the 3 second reply does.
        QTRY_VERIFY_WITH_TIMEOUT(l.view->model()->busyMapID() && l.view->rowDelegate()->busyAngle() != angle
                                     && picture() != first && picture() != buttons,
                                 2000);
        QTRY_VERIFY_WITH_TIMEOUT(!l.view->model()->busyMapID(), 10000);
    }

    void deletionAsksFirst()
    {
        Library l;
        l.server.enqueue(Reply::json(200, json(QJsonArray{libraryMap(3, u"Planta baja"_s, std::nullopt, 0, 7)})));
        l.show();
        QTRY_COMPARE(l.view->content(), MapLibraryView::Content::list);
        QListView *view = l.view->listView();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          MapLibraryRowDelegate::deleteButtonRect(view->visualRect(l.view->listModel()->index(0))).center());
        // Looked up without waiting: the dialog must exist as soon as the click returns, and
        // opening it must not block the test.
        auto *confirmation = l.window.findChild<QDialog *>(u"MapDeleteConfirmation"_s);
        QVERIFY(confirmation);
        QCOMPARE(confirmation->windowTitle(), u"¿Borrar este plano?"_s);
        QCOMPARE(confirmation->findChild<QLabel *>(u"alertMessage"_s)->text(),
                 u"Las tareas que lo usaban perderán la referencia al plano. Esta acción no se puede deshacer."_s);
        // The thumbnail is requested on its own time. Were it still to come, it would raise the
        // count taken next and look like a request made by "Cancelar".
        QTRY_VERIFY(!l.server.requestsTo(u"/media/3.png"_s).isEmpty()); // the row's picture
        const int before = l.server.requestCount();
        button(confirmation, u"Cancelar"_s)->click();
        QVERIFY(expectNoMoreRequests(l.server));
        QCOMPARE(l.server.requestCount(), before);

        // Asks again through the view directly. The QPointer turns null by itself if the dialog is
        // deleted.
        QPointer<QDialog> again = l.view->confirmDeletion(l.view->model()->items().first());
        l.server.enqueue(Reply::empty(204));
        button(again, u"Borrar \"Planta baja\""_s)->click();
        QTRY_COMPARE(l.server.requestsTo(u"/v1/maps/3"_s).size(), 1);
        QCOMPARE(l.server.requestsTo(u"/v1/maps/3"_s).first().method, "DELETE");
        // The only plan leaves the list, so the view goes from its list to its empty state.
        QTRY_COMPARE(l.view->content(), MapLibraryView::Content::empty);
    }

    // Null and empty strings mean different things in this table: a null "typed" leaves the field
    // alone and a null "sent" expects no upload. The blank row types three spaces and expects the
    // default name.
    void uploadWithTheNamePrompt_data()
    {
        QTest::addColumn<QString>("typed"); // null: keep the proposed name
        QTest::addColumn<QString>("sent");  // null: cancelled
        QTest::addColumn<bool>("escape");   // cancelled with Escape instead of "Cancelar"
        QTest::newRow("file name proposed") << QString() << u"Planta baja"_s << false;
        QTest::newRow("blank name") << u"   "_s << u"Nuevo plano"_s << false;
        QTest::newRow("cancelled") << u"X"_s << QString() << false;
        QTest::newRow("escape") << u"X"_s << QString() << true;
    }

    void uploadWithTheNamePrompt()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        QFETCH(bool, escape);
        Library l;
        l.server.enqueue(Reply::json(200, "[]"));
        l.show();
        QTRY_COMPARE(l.view->content(), MapLibraryView::Content::empty);
        QTemporaryDir dir;
        // The proposed name is the file's name without its extension: "Planta baja.png" gives
        // "Planta baja".
        const QString path = dir.filePath(u"Planta baja.png"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png(planImage(40, 20)));
        file.close();

        // Hands over the path as if it had been chosen, without a file dialog. The prompt must be
        // open when the call returns.
        l.view->filePicked(path);
        QDialog *prompt = l.view->namePrompt();
        QVERIFY(prompt);
        QCOMPARE(prompt->windowTitle(), u"Nombre del plano"_s);
        auto *field = prompt->findChild<QLineEdit *>();
        QCOMPARE(field->text(), u"Planta baja"_s);
        if (!typed.isNull())
            field->setText(typed);
        // The path is served twice: the POST entry answers the upload with 201, the other one
        // answers the reload that follows with the new list.
        l.server.serve(u"POST /v1/maps"_s, Reply::json(201, json(mapRef(9, u"x"_s))));
        l.server.serve(u"/v1/maps"_s, Reply::json(200, json(QJsonArray{libraryMap(9, u"Nuevo"_s)})));
        const int before = l.server.requestCount();
        QVERIFY(l.view->pendingImage());
        // Escape is sent to the text field and has to reach the dialog from there.
        if (escape)
            QTest::keyClick(field, Qt::Key_Escape);
        else
            button(prompt, sent.isNull() ? u"Cancelar"_s : u"Subir"_s)->click();
        // Both ways of cancelling must close the prompt, drop the picked image and send nothing.
        if (sent.isNull()) {
            QTRY_VERIFY(!l.view->namePrompt());
            QVERIFY(!l.view->pendingImage()); // the picked file is forgotten
            QVERIFY(expectNoMoreRequests(l.server));
            QCOMPARE(l.server.requestCount(), before);
            return;
        }
        QTRY_COMPARE(l.view->content(), MapLibraryView::Content::list);
        // Requests to this path in order are the first load at 0, the upload at 1 and the reload
        // after it.
        const RecordedRequest upload = l.server.requestsTo(u"/v1/maps"_s).at(1);
        QCOMPARE(upload.method, "POST");
        // In a multipart body a blank line comes before the value and a line break ends it, so
        // this matches the whole name: leftover spaces around it would fail.
        QVERIFY(upload.body.contains("name=\"name\"\r\n\r\n" + sent.toUtf8() + "\r\n"));
        QVERIFY(!l.view->pendingImage());
    }

    void errorsShowInOneAlert()
    {
        Library l;
        l.server.enqueue(Reply::json(500, "{}"));
        l.show();
        QTRY_VERIFY(l.view->errorAlert());
        QDialog *alert = l.view->errorAlert();
        QCOMPARE(alert->windowTitle(), u"No se pudo completar la operación"_s);
        QCOMPARE(alert->findChild<QLabel *>(u"alertMessage"_s)->text(), u"Error del servidor (500)."_s);
        button(alert, u"OK"_s)->click();
        QTRY_VERIFY(!l.view->model()->errorMessage());

        // An unreadable pick reaches the same alert.
        l.view->filePicked(u"/nonexistent/plano.png"_s);
        // Here "OK" has already closed the load's alert, so this one was opened by the unreadable
        // file.
        QTRY_VERIFY(l.view->errorAlert());
        // Only the prefix is fixed; what follows gives the reason and may vary with the platform.
        QVERIFY(l.view->errorAlert()->findChild<QLabel *>(u"alertMessage"_s)->text().startsWith(u"No se pudo leer el archivo: "_s));
        QVERIFY(!l.view->namePrompt());
    }

    // The open alert tells the failure the library holds now, not the one it opened with; a
    // server failure goes before a file's.
    void theErrorAlertShowsTheCurrentFailure_data()
    {
        // "first" says how the alert comes to open, "secondStatus" what the load made under it
        // answers. In the last row that load succeeds and clears the model's message, yet the open
        // alert keeps its text rather than going blank.
        QTest::addColumn<QString>("first");
        QTest::addColumn<int>("secondStatus"); // of a load; 0: a successful one
        QTest::addColumn<QString>("shown");
        QTest::newRow("a newer server failure") << u"load"_s << 404 << u"Recurso no encontrado."_s;
        QTest::newRow("a server failure over a file's") << u"file"_s << 500 << u"Error del servidor (500)."_s;
        QTest::newRow("cleared meanwhile: kept") << u"load"_s << 0 << u"Error del servidor (500)."_s;
    }

    void theErrorAlertShowsTheCurrentFailure()
    {
        QFETCH(QString, first);
        QFETCH(int, secondStatus);
        QFETCH(QString, shown);
        Library l;
        l.server.enqueue(first == u"load"_s ? Reply::json(500, "{}") : Reply::json(200, "[]"));
        l.show();
        // Reached in both cases: with no plans to show, a failed first load ends in the empty
        // state too.
        QTRY_COMPARE(l.view->content(), MapLibraryView::Content::empty);
        if (first == u"file"_s)
            l.view->filePicked(u"/nonexistent/plano.png"_s);
        QTRY_VERIFY(l.view->errorAlert());
        QPointer<QDialog> alert = l.view->errorAlert();
        const auto message = [&] { return alert->findChild<QLabel *>(u"alertMessage"_s)->text(); };
        QVERIFY(!message().isEmpty());

        const int loads = int(l.server.requestsTo(u"/v1/maps"_s).size());
        l.server.enqueue(secondStatus ? Reply::json(secondStatus, "{}") : Reply::json(200, "[]"));
        // The check box serves as a way to load again while the alert is open; click() calls it
        // directly, whatever lies over it.
        l.view->archivedCheckBox()->click();
        // First the request must have arrived, then the load must have ended; only then is the
        // alert's text the one that answers to the second reply.
        QTRY_COMPARE(int(l.server.requestsTo(u"/v1/maps"_s).size()), loads + 1);
        QTRY_VERIFY(!l.view->model()->isLoading());
        QCOMPARE(message(), shown);
        QVERIFY(l.view->errorAlert() == alert.data()); // one alert, not one per failure
        button(alert, u"OK"_s)->click();
        QTRY_VERIFY(!alert);
        // One "OK" clears both kinds of failure. In the row that starts with a file, both are set
        // by now; if either stayed, it would still be waiting to be shown.
        QVERIFY(!l.view->model()->errorMessage());
        QVERIFY(!l.view->model()->uploadError());
    }

    void closingTheLibraryReloadsThePlanList()
    {
        PlanServer server;
        AppSettings settings;
        settings.setServerURLString(server.url().toString());
        SessionStore session(KeychainService::inMemory(SessionStore::keychainService));
        SocketClient socket;
        server.serve(u"/v1/maps"_s, Reply::json(200, json(QJsonArray{mapRef(3, u"A"_s)})));
        server.servePlan(3);
        QWidget window;
        // Unlike the library alone, the plan screen is given a socket and a screen registry here.
        auto *plan = new PlanView(ScreenContext{&settings, &session, &socket, nullptr, std::make_shared<ScreenRegistry>()},
                                  std::nullopt, std::nullopt, &window);
        plan->resize(900, 600);
        window.show();
        // The plan screen's own loading has to be over before its list requests are counted.
        QTRY_COMPARE(plan->content(), PlanView::Content::canvas);
        const int listLoads = int(server.requestsTo(u"/v1/maps"_s).size());
        plan->libraryButton()->click();
        QPointer<QDialog> sheet = plan->librarySheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->size(), QSize(520, 520));
        // The count tells the loads apart: if the plan screen had made 1, the open library makes
        // it 2 and closing it makes it 3.
        QTRY_COMPARE(int(server.requestsTo(u"/v1/maps"_s).size()), listLoads + 1); // the library's own load
        QCOMPARE(server.requestsTo(u"/v1/maps"_s).last().queryValue(u"include_archived"_s), u"false"_s);
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(!sheet);
        QTRY_COMPARE(int(server.requestsTo(u"/v1/maps"_s).size()), listLoads + 2);
        // The query shows whose load this is: the plan screen excludes layers, while the library
        // sends include_archived.
        QCOMPARE(server.requestsTo(u"/v1/maps"_s).last().queryValue(u"exclude_layers"_s), u"true"_s);
        // Reaching the count is not enough, since a second reload could come later; the count must
        // also stay there for a while.
        QVERIFY(holdsFor([&] { return server.requestsTo(u"/v1/maps"_s).size() == listLoads + 2; }));
        QCOMPARE(int(server.requestsTo(u"/v1/maps"_s).size()), listLoads + 2); // exactly one reload
    }
};

// QTEST_MAIN sets up the application object the widgets need. The .moc include after it is
// required because a class with Q_OBJECT is defined in this .cpp file.
QTEST_MAIN(tst_MapLibraryView)
#include "tst_MapLibraryView.moc"
