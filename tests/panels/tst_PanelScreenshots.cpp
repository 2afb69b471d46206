// Renders the notifications, statistics and administration panels in the main window, light and
// dark, at the window's default size and at 1600x1000, from realistic replies (long Spanish texts, many rows, missing optional fields), and checks
// that each is drawn. scripts/screenshots.sh runs it with ORVANTA_SCREENSHOT_DIR set to keep them.
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "live/ConnectionMonitor.h"
#include "live/SocketClient.h"
#include "panels/AdminSettingsView.h"
#include "panels/AdminUserEditorView.h"
#include "panels/AdminUsersView.h"
#include "panels/AdminUsersViewModel.h"
#include "panels/AdminView.h"
#include "panels/NotificationsView.h"
#include "panels/StatsView.h"
#include "panels/StatsViewModel.h"
#include "shell/AppScreens.h"
#include "shell/DeepLinkRouter.h"
#include "shell/MainView.h"
#include "support/ImageChecks.h"
#include "support/RecordingServer.h"
#include "support/Screenshots.h"
#include "support/TaskRunner.h"
#include "support/TestData.h"
#include "support/TestSettings.h"
#include "ui/ScreenContext.h"
#include "ui/ScreenRegistry.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Titles repeat every 5 items and kinds every 4, so no pairing of title and kind comes twice
// within the 14 items. Together they are meant to fill the list with rows of different lengths.
QByteArray notificationFeed()
{
    const char *titles[] = {"Fuga de agua en la sala de calderas del sótano norte, junto al acceso de mantenimiento",
                            "Puerta cortafuegos del almacén 3 no cierra",
                            "Revisar iluminación de emergencia en la escalera B",
                            "Cambio de filtros del climatizador de la planta segunda",
                            "Grieta en el pavimento del aparcamiento exterior"};
    QJsonArray items;
    for (int i = 0; i < 14; ++i) {
        // Three items share a day and the hour moves from 8 to 16, both padded to two digits. For
        // i = 13 the day is 16 - 4 = 12 and the hour 8 + 4 = 12, so every date is valid.
        QJsonObject item{{u"issue_id"_s, 100 + i}, {u"issue_title"_s, QString::fromUtf8(titles[i % 5])},
                         {u"created_at"_s, u"2026-12-%1T%2:15:00Z"_s.arg(16 - i / 3, 2, 10, QChar(u'0')).arg(8 + i % 9, 2, 10, QChar(u'0'))}};
        switch (i % 4) {
        case 0:
            item.insert(u"type"_s, u"comment"_s);
            item.insert(u"commenter_username"_s, u"marta.iglesias"_s);
            item.insert(u"text_preview"_s, u"He pasado esta mañana y la llave de paso sigue goteando; habría que avisar al "
                                            u"proveedor para que traiga la junta de repuesto antes del viernes."_s);
            break;
        case 1:
            item.insert(u"type"_s, u"reply"_s);
            item.insert(u"text_preview"_s, u"De acuerdo, lo dejo anotado."_s); // no user: "Alguien"
            break;
        case 2:
            item.insert(u"type"_s, u"log"_s);
            item.insert(u"action"_s, u"update_status"_s);
            item.insert(u"old_value"_s, u"open"_s);
            item.insert(u"new_value"_s, u"in_progress"_s);
            break;
        // An assignment carries no old value, which gives the shorter log text, unlike the status
        // change above with both values.
        default:
            item.insert(u"type"_s, u"log"_s);
            item.insert(u"action"_s, u"assign"_s);
            item.insert(u"new_value"_s, u"jorge.sanz"_s);
            break;
        }
        items.append(item);
    }
    return compact({{u"items"_s, items}});
}

// Whether the window shows a `View` whose load, the one that asks for `path`, has come back.
template<typename View>
bool loaded(const QWidget &window, const RecordingServer &server, const QString &path)
{
    const View *view = window.findChild<View *>();
    return view && !view->model()->isLoading()
        && std::ranges::any_of(server.requests(), [&](const RecordedRequest &request) { return request.path == path; });
}

// This is a full page of 20 out of 57, so the panel is drawn with more accounts still to load.
QByteArray usersPage()
{
    const char *names[] = {"ana", "luis.fernandez", "marta.iglesias", "jorge.sanz", "beatriz.lopez-de-la-fuente", "carlos", "elena.ruiz"};
    QJsonArray items;
    for (int i = 0; i < 20; ++i) {
        // The seven names repeat, so from i = 7 on the index is added to keep user names distinct:
        // "ana" first, then "ana7" and "ana14". Every fifth account is an administrator, starting
        // with the first.
        QJsonObject user{{u"id"_s, i + 1}, {u"username"_s, QString::fromUtf8(names[i % 7]) + (i >= 7 ? QString::number(i) : QString())},
                         {u"role"_s, i % 5 == 0 ? u"admin"_s : u"user"_s}};
        // Every third account, from i = 1, has no e-mail. The one at i = 2 has one, which the
        // selected row in panels() relies on.
        if (i % 3 != 1)
            user.insert(u"email"_s, QString::fromUtf8(names[i % 7]) + u"@mantenimiento-orvanta.example.com"_s);
        items.append(user);
    }
    return compact({{u"items"_s, items}, {u"total"_s, 57}});
}

} // namespace

// One window per data row goes through the panels in turn, and each picture is taken only once the
// panel's data has arrived.
class tst_PanelScreenshots : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        prepareScreenshots();
    }

    // Every text of the screens a test function saved reads on what it is drawn on.
    void cleanup() { m_folder.verifyTextsRead(); }

    // Each panel in the light and the dark appearance, at the window's default size (its minimum)
    // and at a large desktop size.
    void panels_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QSize>("size");
        // Two appearances by two sizes give four rows, each with its own name, so a failure tells
        // which combination it was.
        for (const bool dark : {false, true}) {
            QTest::addRow("%s, default size", dark ? "dark" : "light") << dark << QSize(940, 620);
            QTest::addRow("%s, 1600x1000", dark ? "dark" : "light") << dark << QSize(1600, 1000);
        }
    }

    // The order matters: routes, settings and sign-in are ready before the window is made, so the
    // screens find a server and a signed-in administrator when they load.
    void panels()
    {
        QFETCH(bool, dark);
        QFETCH(QSize, size);
        RecordingServer server;
        // Routes keep answering, so it does not matter how often a panel loads or in what order.
        server.route("GET", u"/v1/notifications"_s, RecordingServer::Reply::json(200, notificationFeed()));
        server.route("GET", u"/v1/issues/stats"_s, RecordingServer::Reply::json(200, R"({"open":48,"in_progress":17,"resolved":131,"total":196})"));
        server.route("GET", u"/v1/issues/stats/details"_s, RecordingServer::Reply::json(200, fixture(u"stats_details_busy.json"_s)));
        server.route("GET", u"/v1/users"_s, RecordingServer::Reply::json(200, usersPage()));
        server.route("GET", u"/v1/settings"_s, RecordingServer::Reply::json(200, fixture(u"runtime_settings.json"_s)));

        AppSettings settings;
        settings.setServerURLString(server.url().toString());
        SessionStore session(KeychainService::inMemory(SessionStore::keychainService));
        // The signed-in user has id 1, the same as the first account of usersPage(), so the list
        // shows one row belonging to the user.
        runTask(session.signIn(u"tok"_s, SessionUser{1, u"ana"_s, u"ana@example.com"_s, u"admin"_s, std::nullopt, std::nullopt}));
        SocketClient socket;
        DeepLinkRouter router;
        // The appearance is set before the window is built, so its widgets have the right colours
        // from the start.
        applyAppearance(dark ? AppearanceMode::dark : AppearanceMode::light);
        MainView window(&settings, &session, &socket, &router);
        // The health check is replaced by one that succeeds at once, as the server above has no
        // route for it and the window should be drawn as connected.
        window.monitor()->setHealthCheck([]() -> QCoro::Task<bool> { co_return true; });
        window.resize(size);
        window.show();
        // The default size is left out of the name: "notifications-dark.png" against
        // "notifications-1600x1000-dark.png". All four rows thus save under different names.
        const QString suffix = (size == QSize(940, 620) ? QString() : u"-%1x%2"_s.arg(size.width()).arg(size.height()))
            + (dark ? u"-dark.png"_s : u"-light.png"_s);

        window.setSelection(MainPanel::notifications);
        auto *notifications = qobject_cast<NotificationsView *>(window.currentScreen());
        QVERIFY(notifications);
        // Selecting the panel only starts its load, so the test waits until the list is the
        // content shown. The cast gives both sides the same type, which the comparison macro
        // requires.
        QTRY_COMPARE_WITH_TIMEOUT(notifications->currentContent(), static_cast<QWidget *>(notifications->list()), 10000);
        save(window, u"notifications"_s + suffix);

        window.setSelection(MainPanel::stats);
        auto *stats = qobject_cast<StatsView *>(window.currentScreen());
        QVERIFY(stats);
        QTRY_COMPARE_WITH_TIMEOUT(stats->currentContent()->objectName(), u"statsScroll"_s, 10000);
        // The scroll area can be there before the details, which come from a request of their own.
        // Without this wait the charts could be saved empty.
        QTRY_VERIFY_WITH_TIMEOUT(!stats->model()->details().byCategory.isEmpty(), 10000);
        save(window, u"stats"_s + suffix);

        window.setSelection(MainPanel::admin);
        auto *admin = qobject_cast<AdminView *>(window.currentScreen());
        QVERIFY(admin);
        // No tab has been chosen yet, so this relies on the users tab being the one the
        // administration panel opens with.
        auto *users = qobject_cast<AdminUsersView *>(admin->currentScreen());
        QVERIFY(users);
        QTRY_VERIFY_WITH_TIMEOUT(!users->model()->users().isEmpty(), 10000);
        // A selected row, with its e-mail (the signed-in user is the first: its own row offers no
        // deletion, and draws that link as out of use).
        users->list()->setCurrentIndex(users->list()->model()->index(2, 0));
        settle();
        // The text "Borrar" is exempt from the check of readable texts, because the user's own row
        // draws it faded on purpose.
        save(window, u"admin-users"_s + suffix, {u"Borrar"_s});

        // A user's editor, with the note under the name that cannot change.
        QDialog *editor = AdminUserEditorView::open(ScreenContext{&settings, &session, &socket, nullptr, appScreens()},
                                                    AdminUserEditorMode::edit(users->model()->users().at(2)), {}, &window);
        // Without this, closing the dialog would delete it, and the delete below would then free
        // it a second time. The test keeps ownership until the picture is saved.
        editor->setAttribute(Qt::WA_DeleteOnClose, false);
        settle();
        save(*editor, u"admin-user-editor"_s + suffix);
        delete editor;

        admin->setTab(AdminView::Tab::settings);
        auto *runtime = qobject_cast<AdminSettingsView *>(admin->currentScreen());
        QVERIFY(runtime);
        QTRY_COMPARE_WITH_TIMEOUT(runtime->currentContent(), runtime->form(), 10000);
        // The form may be shown before its values are filled in, so the test also waits for one
        // field to be visible and to have a text.
        QTRY_VERIFY_WITH_TIMEOUT(runtime->maxUploadBytesField()->isVisible() && !runtime->maxUploadBytesField()->text().isEmpty(), 10000);
        save(window, u"admin-settings"_s + suffix);
        // The appearance applies to the whole application, so the light one is put back after the
        // last picture. Each row still sets its own at the start.
        applyAppearance(AppearanceMode::light);
    }

private:
    void save(QWidget &widget, const QString &name, const QStringList &exempt = {}) { m_folder.save(widget, name, exempt); }

    // Kept in the class rather than in panels(), because cleanup() runs after that function has
    // returned and its window is gone, and still needs what was saved.
    ScreenshotFolder m_folder;
};

QTEST_MAIN(tst_PanelScreenshots)
#include "tst_PanelScreenshots.moc"
