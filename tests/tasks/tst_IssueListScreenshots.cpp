// Renders the "Tareas" panel in the main window, light and dark, from realistic canned data (long
// Spanish texts, many rows, optional fields missing, thumbnails), the advanced filters and the
// error and empty states, and checks that each image is drawn. scripts/screenshots.sh keeps the
// files (ORVANTA_SCREENSHOT_DIR).
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/Paginated.h"
#include "core/SessionStore.h"
#include "live/SocketClient.h"
#include "shell/DeepLinkRouter.h"
#include "shell/MainView.h"
#include "support/IssuePages.h"
#include "support/RecordingServer.h"
#include "support/Screenshots.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"
#include "tasks/IssueFilterBar.h"
#include "tasks/IssueListView.h"
#include "tasks/IssueListViewModel.h"
#include "tasks/ThumbnailCache.h"
#include "ui/ScreenRegistry.h"
#include "ui/Theme.h"

#include <algorithm>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFrame>
#include <QImage>
#include <QJsonDocument>
#include <QLinearGradient>
#include <QPainter>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Draws a small picture as PNG bytes, with colours that depend on the seed alone. Seed 8 gives hue
// 376 % 360 = 16 at one corner and 436 % 360 = 76 at the other.
QByteArray photo(int seed)
{
    // A new QImage holds undefined pixels; the gradient fill below covers the whole of it.
    QImage image(160, 120, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 160, 120);
    gradient.setColorAt(0, QColor::fromHsv((seed * 47) % 360, 120, 200));
    gradient.setColorAt(1, QColor::fromHsv((seed * 47 + 60) % 360, 160, 120));
    painter.fillRect(image.rect(), gradient);
    // Painting has to end before the image is encoded.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The fields repeat with different periods, so neighbouring rows combine texts, states and gaps
// differently. The three text lists have eight entries each, so a title keeps its description and
// category.
QList<Issue> cannedTasks()
{
    const QStringList titles{
        u"Fuga de agua en el baño de la segunda planta junto a la sala de reuniones grande"_s,
        u"Luz parpadeante en el pasillo"_s,
        u"Revisar extintores del almacén"_s,
        u"Puerta de emergencia no cierra bien"_s,
        u"Cambiar filtros del aire acondicionado"_s,
        u"Grieta en la pared del vestíbulo"_s,
        u"Enchufe sin corriente en recepción"_s,
        u"Pintar la barandilla de la escalera norte"_s,
    };
    const QStringList descriptions{
        u"El grifo del lavabo izquierdo gotea sin parar desde el lunes; hay que cambiar la junta y revisar la presión."_s,
        QString(),
        u"Comprobar fechas de caducidad y precintos."_s,
        u"Se queda entreabierta y suena la alarma."_s,
        QString(),
        u"Aparece tras las obras de la planta superior; medir y fotografiar."_s,
        u"Probado con dos aparatos distintos."_s,
        QString(),
    };
    const QStringList categories{u"Fontanería"_s, u"Electricidad"_s, u"Seguridad"_s, u"Carpintería"_s,
                                 u"Climatización"_s, u"Obra"_s, u"Electricidad"_s, u"Mantenimiento general"_s};
    QList<Issue> list;
    for (int i = 0; i < 60; ++i) {
        Issue issue;
        // Ids run down from 1000 to 941 and stay unique while the texts repeat.
        issue.id = 1000 - i;
        issue.title = titles.at(i % titles.size());
        issue.description = descriptions.at(i % descriptions.size());
        issue.category = categories.at(i % categories.size());
        issue.status = IssueStatus(i % 3);
        // The first four rows get the values 1, 0, 3 and 2, so the priorities change from row to
        // row and all four appear.
        issue.priority = Priority((i * 3 + 1) % 4);
        // One row in three has no due date. The others get months 1 to 9 and days 10 to 19, so the
        // date is valid for any index: row 12 gives 2024-04-12.
        if (i % 3 != 1)
            issue.dueDate = u"2024-0%1-1%2"_s.arg(i % 9 + 1).arg(i % 10);
        if (i % 4 != 3)
            issue.assignedToUsername = QStringList{u"lucía.fernández"_s, u"marta"_s, u"jorge"_s}.at(i % 3);
        // Every fifth row has no photo, and the thumbnail below comes with rows 0, 5, 10 and so
        // on. That gives rows with both, with a photo alone and with neither.
        if (i % 5 != 4)
            issue.photoURL = u"/uploads/photo-%1.png"_s.arg(i);
        if (i % 5 == 0)
            issue.thumbURL = u"/uploads/thumb-%1.png"_s.arg(i);
        if (i % 4 == 1)
            issue.textURL = u"/uploads/nota-%1.md"_s.arg(i);
        issue.createdAt = u"2024-02-01T09:00:00Z"_s;
        list.append(issue);
    }
    return list;
}

} // namespace

// Each test function brings real screens into a known state by waiting on that state, then saves
// pictures of them through one shared folder object.
class tst_IssueListScreenshots : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        prepareScreenshots();
    }

    // Every text of the screens a test function saved reads on what it is drawn on.
    void cleanup() { m_folder.verifyTextsRead(); }

    void taskList()
    {
        RecordingServer server;
        const QList<Issue> all = cannedTasks();
        server.route("GET", u"/health"_s, RecordingServer::Reply::json(200, R"({"ok":true})"));
        server.route("GET", u"/v1/issues/categories"_s,
                     RecordingServer::Reply::json(200, R"(["Carpintería","Climatización","Electricidad","Fontanería","Obra","Seguridad"])"));
        server.route("GET", u"/v1/users/for-assign"_s,
                     RecordingServer::Reply::json(200, R"({"items":[{"id":3,"username":"lucía.fernández"},{"id":5,"username":"marta"}]})"));
        server.route("GET", u"/v1/maps"_s, RecordingServer::Reply::json(200, R"([{"id":1,"name":"Planta baja"}])"));
        // Answers the paths that need computed content; returning nullopt leaves a request to the
        // other replies.
        server.setHandler([&](const RecordedRequest &request) -> std::optional<RecordingServer::Reply> {
            // The page holds the first 50 of the 60 tasks but reports a total of 137, which is
            // what the footer text awaited below is made from.
            if (request.path == u"/v1/issues"_s)
                return RecordingServer::Reply::json(200, issuesPage(all.mid(0, 50), 137));
            // The seed comes from the path, so the same photo address gets the same picture when
            // it is asked for again. The remainder is taken before the conversion to int, so the
            // seed stays between 0 and 96.
            if (request.path.startsWith(u"/uploads/"_s) && request.path.endsWith(u".png"_s))
                return RecordingServer::Reply::text(200, photo(int(qHash(request.path) % 97)), "image/png");
            return std::nullopt;
        });

        AppSettings settings;
        settings.setServerURLString(server.url().toString());
        SessionStore session(KeychainService::inMemory(SessionStore::keychainService));
        runTask(session.signIn(u"tok"_s, SessionUser{1, u"ana"_s, u"ana@example.com"_s, u"admin"_s, std::nullopt, std::nullopt}));
        SocketClient socket;
        DeepLinkRouter router;

        // Set before the window is built, so that the first picture does not depend on the
        // appearance of the system.
        applyAppearance(AppearanceMode::light);
        MainView window(&settings, &session, &socket, &router);
        window.resize(1100, 720);
        window.show();
        // Nothing navigates to the panel: the list is expected in the window as it opens.
        auto *list = window.findChild<IssueListView *>();
        QVERIFY(list);
        QTRY_COMPARE(list->state(), IssueListView::State::list);
        QTRY_COMPARE(list->footerText(), u"50 de 137"_s);
        // The cache also has nothing running or waiting before the first thumbnail is requested.
        // Without this check the wait below could end at once and the picture would show rows
        // without their images.
        const auto thumbnailsAsked = [&] {
            const QList<RecordedRequest> requests = server.requests();
            return std::any_of(requests.cbegin(), requests.cend(),
                               [](const RecordedRequest &request) { return request.path.startsWith(u"/uploads/"_s); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(thumbnailsAsked() && list->thumbnails()->running() == 0 && list->thumbnails()->waiting() == 0, 30000);
        settle();
        save(window, u"tasks-light.png"_s);

        // The same window is switched over and not rebuilt, so the dark picture also shows that an
        // open screen follows the change.
        applyAppearance(AppearanceMode::dark);
        settle();
        save(window, u"tasks-dark.png"_s);

        // An advanced filter in use: the filled filter symbol and the button that clears them.
        IssueFilter assigned = list->filterBar()->filter();
        // Id 3 is "lucía.fernández" in the user list served above, so the picker has a name to
        // show.
        assigned.assignedTo = 3;
        list->filterBar()->setFilter(assigned);
        list->filterBar()->setShowAdvanced(true);
        settle();
        // The popover is saved as a widget of its own, not as part of the window's picture.
        save(*list->filterBar()->advancedPopover(), u"tasks-advanced-dark.png"_s);
        // Closed and reset so that neither the popover nor the assignee shows in the narrow
        // picture.
        list->filterBar()->setShowAdvanced(false);
        list->filterBar()->setFilter(IssueFilter());

        applyAppearance(AppearanceMode::light);
        window.resize(940, 620);
        settle();
        save(window, u"tasks-narrow-light.png"_s);
    }

    void errorAndEmpty()
    {
        RecordingServer server;
        AppSettings settings;
        settings.setServerURLString(server.url().toString());
        SessionStore session(KeychainService::inMemory(SessionStore::keychainService));
        runTask(session.signIn(u"tok"_s, SessionUser{1, u"ana"_s, std::nullopt, u"user"_s, std::nullopt, std::nullopt}));
        // The default reply stands for all paths here, as this test sets no routes, so the list
        // request fails with the server's own message.
        server.setDefaultReply(RecordingServer::Reply::json(500, R"({"error":"Base de datos no disponible"})"));
        applyAppearance(AppearanceMode::light);
        // The list screen stands alone here, without a main window, a socket or a router.
        IssueListView view(ScreenContext{&settings, &session, nullptr, nullptr, std::make_shared<ScreenRegistry>()});
        view.resize(760, 480);
        view.show();
        QTRY_COMPARE(view.state(), IssueListView::State::error);
        save(view, u"tasks-error-light.png"_s);
        // The reply is swapped before the reload, so the same view goes from its error state to
        // its empty one and no trace of the error may remain.
        server.setDefaultReply(RecordingServer::Reply::json(200, R"({"items":[],"total":0})"));
        view.reload();
        QTRY_COMPARE(view.state(), IssueListView::State::empty);
        applyAppearance(AppearanceMode::dark);
        settle();
        save(view, u"tasks-empty-dark.png"_s);
        // The appearance belongs to the application and not to this view, so it would outlast the
        // test.
        applyAppearance(AppearanceMode::light);
    }

private:
    void save(QWidget &widget, const QString &name) { m_folder.save(widget, name); }

    // A member and not a local, because cleanup() checks the saved screens after the test function
    // has returned.
    ScreenshotFolder m_folder;
};

// Provides main() with a QApplication; the moc output follows because the class is declared in
// this .cpp file.
QTEST_MAIN(tst_IssueListScreenshots)
#include "tst_IssueListScreenshots.moc"
