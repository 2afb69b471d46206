// Renders the plan screen (a plan with zones, pins and a highlighted task) and the plan library in
// light and dark to PNG files from canned server data, and checks each is drawn. scripts/screenshots.sh
// runs it with ORVANTA_SCREENSHOT_DIR set to keep the files.
#include "PlanFixtures.h"

#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "live/SocketClient.h"
#include "plans/MapLibraryView.h"
#include "plans/PlanCanvas.h"
#include "plans/PlanView.h"
#include "plans/PlanViewModel.h"
#include "support/Screenshots.h"
#include "support/TestSettings.h"
#include "ui/ScreenRegistry.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace PlanFixtures;
using Reply = RecordingServer::Reply;

namespace {

// Builds a screen against canned replies, waits until it reports the content to be pictured, and
// saves its window once in light and once in dark. Each screen slot applies the appearance, puts
// the server's address in the settings and registers the replies before it creates the view,
// because the view loads its data from there. The row's dark flag chooses both the appearance and
// the file name. After each slot, cleanup checks the texts in the pictures that the shared folder
// object has saved.
QJsonArray planTasks()
{
    static const char *const titles[] = {
        "Fuga de agua bajo el fregadero de la cocina comunitaria", "Puerta cortafuegos que no cierra sola",
        "Luminaria parpadeante en el pasillo norte", "Revisar extintor caducado", "Grieta en el tabique de la sala 2",
        "Enchufe sin tapa junto a la recepción", "Cambiar filtro del aire acondicionado", "Baldosa suelta en la entrada"};
    // Three statuses and four priorities have no common factor, so any 12 tasks in a row show
    // every pair of the two.
    static const char *const statuses[] = {"open", "in_progress", "resolved"};
    static const char *const priorities[] = {"low", "medium", "high", "critical"};
    // The fixed seed gives the same sequence of numbers in each run, so the pins do not wander
    // between two runs of the same program.
    QRandomGenerator random(12);
    QJsonArray tasks;
    for (int i = 0; i < 34; ++i) {
        // This leaves out the tasks with i = 10, 21 and 32. They get a null lat but still a lng,
        // which is enough to keep them off the plan while they stay in the data.
        const bool placed = i % 11 != 10; // a few without position
        tasks.append(issueJson(100 + i, QString::fromUtf8(titles[i % 8]), placed ? std::optional(40 + random.bounded(540.0)) : std::nullopt,
                               70 + random.bounded(860.0), 3, QString::fromLatin1(statuses[i % 3]),
                               QString::fromLatin1(priorities[(i * 7) % 4])));
    }
    return tasks;
}

// An empty parent or author leaves its keys out of the object rather than sending null, so the
// library also meets rows that lack them.
QJsonObject libraryRow(qint64 id, const QString &name, std::optional<qint64> parent, qint64 archived,
                       std::optional<QString> author)
{
    QJsonObject o{{"id", id}, {"name", name}, {"file_url", u"/media/none-%1.png"_s.arg(id)}, {"archived", archived}};
    if (parent)
        o.insert("parent_id", *parent);
    if (author) {
        o.insert("created_by", 7);
        o.insert("created_by_username", *author);
    }
    return o;
}

} // namespace

class tst_PlanScreenshots : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        prepareScreenshots();
    }

    // Every text of the screens a test function saved reads on what it is drawn on.
    void cleanup() { m_folder.verifyTextsRead(); }

    void planScreen_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void planScreen()
    {
        QFETCH(bool, dark);
        // The appearance is set before any widget exists, so the window is built in it from the
        // start.
        applyAppearance(dark ? AppearanceMode::dark : AppearanceMode::light);
        PlanServer server;
        AppSettings settings;
        settings.setServerURLString(server.url().toString());
        SessionStore session(KeychainService::inMemory(SessionStore::keychainService));
        SocketClient socket;
        server.serve(u"/v1/maps"_s, Reply::json(200, json(QJsonArray{mapRef(3, u"Planta baja — edificio principal"_s),
                                                                     mapRef(4, u"Primera planta"_s)})));
        // The zones cover the colour cases: two with a colour of their own, one without any, and
        // one whose text is not a colour.
        server.servePlan(3,
                         QJsonArray{zone(1, 3, u"Cocina comunitaria"_s, 80, 330, 420, 590, u"#f39c12"_s),
                                    zone(2, 3, u"Sala de máquinas"_s, 600, 40, 930, 260, u"#ff5c7a"_s),
                                    zone(3, 3, u"Recepción"_s, 470, 330, 760, 520),
                                    zone(4, 3, u"Almacén"_s, 90, 60, 300, 230, u"zzz"_s)},
                         planTasks(), {1600, 1000}, QJsonArray{layer(31, u"Instalación eléctrica"_s, u"/media/none.png"_s)});
        QWidget window;
        window.resize(1100, 760);
        // 104 is the highlighted task. planTasks numbers from 100, so it is the one with i = 4,
        // which has a position and therefore a pin to highlight.
        auto *view = new PlanView(ScreenContext{&settings, &session, &socket, nullptr, std::make_shared<ScreenRegistry>()},
                                  std::nullopt, 104, &window);
        view->resize(window.size());
        window.show();
        QTRY_COMPARE(view->content(), PlanView::Content::canvas);
        // Drawing mode is turned on so that the picture shows the bar with an active mode button.
        view->model()->toggleDrawingZone();
        save(window, dark ? u"plan-dark.png"_s : u"plan-light.png"_s);
    }

    void library_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void library()
    {
        QFETCH(bool, dark);
        applyAppearance(dark ? AppearanceMode::dark : AppearanceMode::light);
        PlanServer server;
        AppSettings settings;
        settings.setServerURLString(server.url().toString());
        SessionStore session(KeychainService::inMemory(SessionStore::keychainService));
        (void)session.signIn(u"tok"_s, SessionUser{7, u"marta"_s, std::nullopt, u"user"_s, std::nullopt, std::nullopt});
        // The rows cover the shapes a library can have: plans with and without an author, a long
        // name, two layers under plan 3, an archived plan, and row 77, whose parent 99 is not in
        // the list.
        server.enqueue(Reply::json(
            200, json(QJsonArray{
                     libraryRow(1, u"Plano general"_s, std::nullopt, 0, std::nullopt),
                     libraryRow(3, u"Planta baja — edificio principal con un nombre muy largo"_s, std::nullopt, 0, u"marta"_s),
                     libraryRow(31, u"Instalación eléctrica"_s, 3, 0, u"marta"_s),
                     libraryRow(32, u"Fontanería y desagües"_s, 3, 0, u"jorge.fernández"_s),
                     libraryRow(4, u"Primera planta"_s, std::nullopt, 0, u"jorge.fernández"_s),
                     libraryRow(5, u"Sótano (obsoleto)"_s, std::nullopt, 1, u"marta"_s),
                     libraryRow(6, u"Aparcamiento"_s, std::nullopt, 0, std::nullopt),
                     libraryRow(7, u"Cubierta"_s, std::nullopt, 0, u"marta"_s),
                     libraryRow(77, u"Capa huérfana"_s, 99, 0, u"marta"_s),
                 })));
        QWidget window;
        window.resize(520, 520);
        // The library gets no socket and no screen registry, so in this test it has to show its
        // list without them.
        auto *library = new MapLibraryView(ScreenContext{&settings, &session, nullptr, nullptr, {}}, &window);
        library->resize(window.size());
        window.show();
        QTRY_COMPARE(library->content(), MapLibraryView::Content::list);
        save(window, dark ? u"plan-library-dark.png"_s : u"plan-library-light.png"_s);
    }

private:
    // Saves the window once it has settled and then goes back to light. Both screen slots apply
    // their own appearance first, so neither depends on what the one before left.
    void save(QWidget &window, const QString &name)
    {
        settle();
        m_folder.save(window, name);
        applyAppearance(AppearanceMode::light);
    }

    // A member rather than a local, because cleanup runs after the slot has returned and still
    // needs to know what was saved.
    ScreenshotFolder m_folder;
};

QTEST_MAIN(tst_PlanScreenshots)
#include "tst_PlanScreenshots.moc"
