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
#include <QTest>

using namespace Qt::StringLiterals;
using namespace PlanFixtures;
using namespace std::chrono_literals;
using Reply = RecordingServer::Reply;

namespace {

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

struct Library
{
    PlanServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    QWidget window;
    MapLibraryView *view = nullptr;

    Library()
    {
        settings.setServerURLString(server.url().toString());
        (void)session.signIn(u"tok"_s, SessionUser{7, u"ana"_s, std::nullopt, u"user"_s, std::nullopt, std::nullopt});
        window.resize(520, 520);
    }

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
        useTestSettings();
        userDefaults().clear();
    }

    void statesAndArchivedPlans()
    {
        Library l;
        l.server.enqueue(Reply::json(200, "[]").withDelay(300ms));
        l.show();
        QTRY_COMPARE(l.view->content(), MapLibraryView::Content::loading);
        QTRY_COMPARE(l.view->content(), MapLibraryView::Content::empty);
        QCOMPARE(l.server.requestsTo(u"/v1/maps"_s).last().queryValue(u"include_archived"_s), u"false"_s);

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
        QListView *view = l.view->listView();
        const QRect item = view->visualRect(list->index(2));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          MapLibraryRowDelegate::archiveButtonRect(item, false).center());
        QTRY_COMPARE(l.server.requestsTo(u"/v1/maps/2/archive"_s).size(), 1);
        QCOMPARE(l.server.requestsTo(u"/v1/maps/2/archive"_s).first().body, QByteArray(R"({"archived":false})"));
        QTRY_VERIFY(!l.view->model()->busyMapID());
    }

    void deletionAsksFirst()
    {
        Library l;
        l.server.enqueue(Reply::json(200, json(QJsonArray{libraryMap(3, u"Planta baja"_s, std::nullopt, 0, 7)})));
        l.show();
        QTRY_COMPARE(l.view->content(), MapLibraryView::Content::list);
        QListView *view = l.view->listView();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          MapLibraryRowDelegate::deleteButtonRect(view->visualRect(l.view->listModel()->index(0)), false).center());
        auto *confirmation = l.window.findChild<QDialog *>(u"MapDeleteConfirmation"_s);
        QVERIFY(confirmation);
        QCOMPARE(confirmation->windowTitle(), u"¿Borrar este plano?"_s);
        QCOMPARE(confirmation->findChild<QLabel *>(u"alertMessage"_s)->text(),
                 u"Las tareas que lo usaban perderán la referencia al plano. Esta acción no se puede deshacer."_s);
        QTRY_VERIFY(!l.server.requestsTo(u"/media/3.png"_s).isEmpty()); // the row's picture
        const int before = l.server.requestCount();
        button(confirmation, u"Cancelar"_s)->click();
        QVERIFY(expectNoMoreRequests(l.server));
        QCOMPARE(l.server.requestCount(), before);

        QPointer<QDialog> again = l.view->confirmDeletion(l.view->model()->items().first());
        l.server.enqueue(Reply::empty(204));
        button(again, u"Borrar \"Planta baja\""_s)->click();
        QTRY_COMPARE(l.server.requestsTo(u"/v1/maps/3"_s).size(), 1);
        QCOMPARE(l.server.requestsTo(u"/v1/maps/3"_s).first().method, "DELETE");
        QTRY_COMPARE(l.view->content(), MapLibraryView::Content::empty);
    }

    void uploadWithTheNamePrompt_data()
    {
        QTest::addColumn<QString>("typed"); // null: keep the proposed name
        QTest::addColumn<QString>("sent");  // null: cancelled
        QTest::newRow("file name proposed") << QString() << u"Planta baja"_s;
        QTest::newRow("blank name") << u"   "_s << u"Nuevo plano"_s;
        QTest::newRow("cancelled") << u"X"_s << QString();
    }

    void uploadWithTheNamePrompt()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        Library l;
        l.server.enqueue(Reply::json(200, "[]"));
        l.show();
        QTRY_COMPARE(l.view->content(), MapLibraryView::Content::empty);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"Planta baja.png"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png(planImage(40, 20)));
        file.close();

        l.view->filePicked(path);
        QDialog *prompt = l.view->namePrompt();
        QVERIFY(prompt);
        QCOMPARE(prompt->windowTitle(), u"Nombre del plano"_s);
        auto *field = prompt->findChild<QLineEdit *>();
        QCOMPARE(field->text(), u"Planta baja"_s);
        if (!typed.isNull())
            field->setText(typed);
        l.server.serve(u"POST /v1/maps"_s, Reply::json(201, json(mapRef(9, u"x"_s))));
        l.server.serve(u"/v1/maps"_s, Reply::json(200, json(QJsonArray{libraryMap(9, u"Nuevo"_s)})));
        const int before = l.server.requestCount();
        button(prompt, sent.isNull() ? u"Cancelar"_s : u"Subir"_s)->click();
        if (sent.isNull()) {
            QVERIFY(expectNoMoreRequests(l.server));
            QCOMPARE(l.server.requestCount(), before);
            QVERIFY(!l.view->pendingImage());
            return;
        }
        QTRY_COMPARE(l.view->content(), MapLibraryView::Content::list);
        const RecordedRequest upload = l.server.requestsTo(u"/v1/maps"_s).at(1);
        QCOMPARE(upload.method, "POST");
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
        QTRY_VERIFY(l.view->errorAlert());
        QVERIFY(l.view->errorAlert()->findChild<QLabel *>(u"alertMessage"_s)->text().startsWith(u"No se pudo leer el archivo: "_s));
        QVERIFY(!l.view->namePrompt());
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
        auto *plan = new PlanView(ScreenContext{&settings, &session, &socket, nullptr, std::make_shared<ScreenRegistry>()},
                                  std::nullopt, std::nullopt, &window);
        plan->resize(900, 600);
        window.show();
        QTRY_COMPARE(plan->content(), PlanView::Content::canvas);
        const int listLoads = int(server.requestsTo(u"/v1/maps"_s).size());
        plan->libraryButton()->click();
        QPointer<QDialog> sheet = plan->librarySheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->size(), QSize(520, 520));
        QTRY_COMPARE(int(server.requestsTo(u"/v1/maps"_s).size()), listLoads + 1); // the library's own load
        QCOMPARE(server.requestsTo(u"/v1/maps"_s).last().queryValue(u"include_archived"_s), u"false"_s);
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(!sheet);
        QTRY_COMPARE(int(server.requestsTo(u"/v1/maps"_s).size()), listLoads + 2);
        QCOMPARE(server.requestsTo(u"/v1/maps"_s).last().queryValue(u"exclude_layers"_s), u"true"_s);
        QVERIFY(holdsFor([&] { return server.requestsTo(u"/v1/maps"_s).size() == listLoads + 2; }));
        QCOMPARE(int(server.requestsTo(u"/v1/maps"_s).size()), listLoads + 2); // exactly one reload
    }
};

QTEST_MAIN(tst_MapLibraryView)
#include "tst_MapLibraryView.moc"
