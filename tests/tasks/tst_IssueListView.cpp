// The task list screen offscreen against a recording server: its four states and their texts,
// the footer and the spinner row while pages load, live events, opening and creating tasks, and
// the thumbnails it fetches (without the token, once each, only for rows shown).
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/Paginated.h"
#include "core/SessionStore.h"
#include "live/SocketClient.h"
#include "support/IssuePages.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"
#include "support/Waiting.h"
#include "tasks/IssueListModel.h"
#include "tasks/IssueListView.h"
#include "tasks/IssueListViewModel.h"
#include "tasks/ThumbnailCache.h"
#include "ui/IssueNavigator.h"
#include "ui/ScreenRegistry.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Encodes a solid 64 by 40 image as PNG in memory, so the tests need no image files. It is not
// square on purpose of use: the cache test asks for 48 by 48 and can tell a fitted thumbnail from
// the raw picture.
QByteArray png(const QColor &color)
{
    QImage image(64, 40, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Compares the whole path, so /v1/issues/categories does not count. First pages, further pages and
// reloads all do, since the query is not looked at; a test that cares which page was asked reads
// the "page" value itself.
int pageRequests(const RecordingServer &server)
{
    int count = 0;
    for (const RecordedRequest &request : server.requests())
        count += request.path == u"/v1/issues"_s ? 1 : 0;
    return count;
}

// Member order matters here: members are destroyed in reverse, so the tester and then the view go
// before the settings, session, socket and navigator whose addresses the view was given. Keep the
// view below everything it points to.
struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    SocketClient socket;
    IssueNavigator navigator;
    std::shared_ptr<ScreenRegistry> screens = std::make_shared<ScreenRegistry>();
    std::unique_ptr<IssueListView> view;
    std::unique_ptr<QAbstractItemModelTester> tester;

    // Answers the three reference lists but not /v1/issues, which each test must set up before
    // show(). Every list has an entry, which matters to tests that count requests: a bootstrap
    // asks again for lists that are still empty.
    Fixture()
    {
        settings.setServerURLString(server.url().toString());
        runTask(session.signIn(u"tok"_s, SessionUser{7, u"ana"_s, std::nullopt, u"user"_s, std::nullopt, std::nullopt}));
        server.route("GET", u"/v1/issues/categories"_s, RecordingServer::Reply::json(200, R"(["Electricidad"])"));
        server.route("GET", u"/v1/users/for-assign"_s, RecordingServer::Reply::json(200, R"({"items":[{"id":3,"username":"luis"}]})"));
        server.route("GET", u"/v1/maps"_s, RecordingServer::Reply::json(200, R"([{"id":1,"name":"Planta baja"}])"));
    }

    // Builds the screen and, by default, returns once its first load is over, whether that
    // succeeded or failed. Routes, handlers and screens->issueEditor are set before this call,
    // because showing the view starts the requests.
    void show(bool waitForLoad = true)
    {
        view = std::make_unique<IssueListView>(ScreenContext{&settings, &session, &socket, &navigator, screens});
        // Checks the model's signals and indexes for consistency through the whole test and turns
        // a violation into a test failure. It is attached before the view is shown, so the first
        // page is already watched.
        tester = std::make_unique<QAbstractItemModelTester>(view->model()->issues(),
                                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
        view->resize(900, 600);
        view->show();
        if (waitForLoad) {
            // Four requests are the three reference lists and the first page of tasks. Waiting for
            // them comes first because isLoading() is also false before the page is asked for, so
            // the next check alone could pass too early.
            QVERIFY(server.waitForRequests(4));
            QTRY_VERIFY(!view->model()->isLoading());
        }
    }

    QString descriptionOf(IssueListView::State state) const
    {
        Q_UNUSED(state);
        return view->errorLabel()->text();
    }
};

} // namespace

class tst_IssueListView : public QObject
{
    Q_OBJECT

private slots:
    // One font for the whole run, since row heights, and with them the rows in view and the scroll
    // range, can follow from the font.
    void initTestCase()
    {
        useTestSettings();
        QApplication::setFont(QFont(u"DejaVu Sans"_s, 10));
    }
    // QtTest runs this before each test function, so nothing one test stored in the defaults
    // reaches the next.
    void init() { userDefaults().clear(); }

    void firstLoadErrorThenRetry()
    {
        Fixture f;
        // Returning nullopt hands the request on to the routes of the fixture, so only the task
        // page fails while the reference lists load as usual.
        f.server.setHandler([](const RecordedRequest &request) -> std::optional<RecordingServer::Reply> {
            if (request.path == u"/v1/issues"_s)
                return RecordingServer::Reply::json(500, "{}");
            return std::nullopt;
        });
        f.show();
        QCOMPARE(f.view->state(), IssueListView::State::error);
        QCOMPARE(f.view->errorLabel()->text(), u"Error del servidor (500)."_s);
        QVERIFY(f.view->retryButton()->isVisible());
        QCOMPARE(f.view->retryButton()->text(), u"Reintentar"_s);

        // A queued reply wins over the handler, which would still answer 500, so just this one
        // retry succeeds. The delay keeps the load in flight long enough for the loading state and
        // the disabled button to be seen.
        f.server.enqueue(RecordingServer::Reply::json(200, issuesPage(sampleIssues(1, 3), 3)).withDelay(200ms));
        QTest::mouseClick(f.view->retryButton(), Qt::LeftButton);
        QCOMPARE(f.view->state(), IssueListView::State::loading); // the error goes at the start of the load
        QVERIFY(!f.view->reloadButton()->isEnabled());
        QTRY_COMPARE(f.view->state(), IssueListView::State::list);
        QVERIFY(f.view->reloadButton()->isEnabled());
        QCOMPARE(f.view->footerText(), u"3 de 3"_s);
    }

    void emptyState()
    {
        Fixture f;
        f.server.route("GET", u"/v1/issues"_s, RecordingServer::Reply::json(200, issuesPage({}, 0)));
        f.show();
        QCOMPARE(f.view->state(), IssueListView::State::empty);
        const QStringList texts = [&] {
            QStringList all;
            // Labels of the other states can exist in the widget tree while hidden, so only
            // visible ones are collected; without that check the texts would be found whatever the
            // state.
            for (const QLabel *label : f.view->findChildren<QLabel *>())
                if (label->isVisible())
                    all.append(label->text());
            return all;
        }();
        QVERIFY(texts.contains(u"Sin resultados"_s));
        QVERIFY(texts.contains(u"Ninguna tarea coincide con los filtros."_s));
    }

    void reloadWhileListedKeepsTheRowsAndHidesErrors()
    {
        Fixture f;
        // Five rows with a total of 0 separate two rules: the list state follows from the rows,
        // the footer from the total.
        f.server.route("GET", u"/v1/issues"_s, RecordingServer::Reply::json(200, issuesPage(sampleIssues(1, 5), 0)));
        f.show();
        QCOMPARE(f.view->state(), IssueListView::State::list);
        QCOMPARE(f.view->footerText(), QString()); // total 0: no footer, even with rows

        // The same kind of failure fills the screen with the error state when nothing is listed.
        // With rows present the model keeps the text, and the state stays at list both during the
        // reload and after it.
        f.server.enqueue(RecordingServer::Reply::json(503, "{}").withDelay(200ms));
        QTest::mouseClick(f.view->reloadButton(), Qt::LeftButton);
        QCOMPARE(f.view->state(), IssueListView::State::list);
        QVERIFY(!f.view->reloadButton()->isEnabled());
        QTRY_VERIFY(!f.view->model()->isLoading());
        QCOMPARE(f.view->model()->errorText(), u"Error del servidor (503)."_s); // waits, unseen
        QCOMPARE(f.view->state(), IssueListView::State::list);
        QCOMPARE(f.view->model()->count(), 5);
    }

    void pagingWithFooterAndSpinnerRow()
    {
        Fixture f;
        f.server.setHandler([](const RecordedRequest &request) -> std::optional<RecordingServer::Reply> {
            if (request.path != u"/v1/issues"_s)
                return std::nullopt;
            // Slow on purpose, so that the spinner row exists long enough to be observed before
            // the second page replaces it.
            if (request.queryValue(u"page"_s) == u"2"_s)
                return RecordingServer::Reply::json(200, issuesPage(sampleIssues(51, 100), 120)).withDelay(300ms);
            return RecordingServer::Reply::json(200, issuesPage(sampleIssues(1, 50), 120));
        });
        f.show();
        QCOMPARE(f.view->footerText(), u"50 de 120"_s);
        // Watches for a while instead of checking once, since a wrong extra request would be sent
        // from the event loop after show() returned.
        QVERIFY(holdsFor([&] { return pageRequests(f.server) == 1; }));
        QCOMPARE(pageRequests(f.server), 1); // no row but the last asks for more

        f.view->listView()->scrollToBottom();
        QTRY_VERIFY(f.view->model()->isLoadingMore());
        // Fifty tasks take rows 0 to 49 and the spinner is row 50, so the row count is one more
        // than the tasks. Once the page arrives the spinner goes, and 100 rows are 100 tasks
        // again.
        QCOMPARE(f.view->model()->issues()->rowCount(), 51); // the spinner row
        QVERIFY(f.view->model()->issues()->index(50).data(IssueListModel::LoadingRowRole).toBool());
        QTRY_COMPARE(f.view->footerText(), u"100 de 120"_s);
        QCOMPARE(f.view->model()->issues()->rowCount(), 100);
        QCOMPARE(f.server.lastRequest().queryValue(u"page"_s), std::optional(u"2"_s));
    }

    // A failed page is not asked again by itself, though its spinner row goes and the list
    // clamps; the last row brought into view again asks for it.
    void failedPageWaitsForTheUser()
    {
        Fixture f;
        // Shared between the test and the handler's copy of the pointer, so the test reads the
        // same counter the handler raises.
        auto secondPages = std::make_shared<int>(0);
        f.server.setHandler([secondPages](const RecordedRequest &request) -> std::optional<RecordingServer::Reply> {
            if (request.path != u"/v1/issues"_s)
                return std::nullopt;
            if (request.queryValue(u"page"_s) != u"2"_s)
                return RecordingServer::Reply::json(200, issuesPage(sampleIssues(1, 50), 120));
            // The first request for page 2 is held until releaseHeld(), which lets the test put
            // the spinner row in view before the failure arrives. The second request gets tasks 51
            // to 100.
            if (++*secondPages == 1)
                return RecordingServer::Reply::json(500, "{}").held();
            return RecordingServer::Reply::json(200, issuesPage(sampleIssues(51, 100), 120));
        });
        f.show();
        f.view->listView()->scrollToBottom();
        QTRY_COMPARE(f.server.heldCount(), 1);
        QVERIFY(f.view->model()->isLoadingMore());
        QTRY_COMPARE(f.view->model()->issues()->rowCount(), 51);
        // With the spinner in view its removal shortens the scroll range and moves the view to the
        // last real row. That movement is the one that must not count as the user asking again.
        f.view->listView()->scrollToBottom(); // the spinner row in view
        f.server.releaseHeld();
        QTRY_VERIFY(!f.view->model()->isLoadingMore());
        QCOMPARE(f.view->model()->errorMessage(), std::optional(u"Error del servidor (500)."_s));
        QCOMPARE(f.view->model()->issues()->rowCount(), 50); // the spinner row went
        // A retry made by the list itself would raise the counter to 2 and repeat for as long as
        // the server kept failing.
        QVERIFY(holdsFor([&] { return *secondPages == 1; })); // nothing is asked meanwhile

        // Scrolling within the list without reaching the end asks nothing; bringing the last row
        // back into view asks for the same page.
        f.view->listView()->scrollToTop();
        QCOMPARE(*secondPages, 1);
        f.view->listView()->scrollToBottom();
        QTRY_COMPARE(f.view->footerText(), u"100 de 120"_s);
        // Two requests in all for page 2: the failed one and the one caused by this scroll. The
        // page number did not advance with the failure, so no tasks are skipped.
        QCOMPARE(*secondPages, 2);
        QCOMPARE(f.server.lastRequest().queryValue(u"page"_s), std::optional(u"2"_s));
    }

    // Scrolled to the end, the last row stands above the "N de M" capsule.
    void footerCoversNoRowAtTheEnd()
    {
        Fixture f;
        // Total equals the rows, 30 of 30, so reaching the end asks for no further page and no
        // spinner row changes the geometry. The last task is row 29.
        f.server.route("GET", u"/v1/issues"_s, RecordingServer::Reply::json(200, issuesPage(sampleIssues(1, 30), 30)));
        f.show();
        QListView *list = f.view->listView();
        auto *footer = f.view->findChild<QLabel *>(u"footer"_s);
        QCOMPARE(f.view->footerText(), u"30 de 30"_s);
        list->scrollToBottom();
        // The scroll range can still change while the list lays itself out, so the position is
        // waited for before any rectangle is measured.
        QTRY_COMPARE(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
        const QRect last = list->visualRect(list->model()->index(29, 0));
        // visualRect() answers in viewport coordinates and the footer's geometry in those of its
        // parent. Both edges must be in the same system before they are compared.
        const int lastBottom = list->viewport()->mapTo(footer->parentWidget(), last.bottomLeft()).y();
        QVERIFY2(lastBottom < footer->geometry().top(),
                 qPrintable(u"row ends at %1, capsule starts at %2"_s.arg(lastBottom).arg(footer->geometry().top())));
        // At the top the first row starts where it always did.
        list->scrollToTop();
        // Room kept for the capsule belongs below the last row; a margin above the first one would
        // show here as a top other than 0.
        QCOMPARE(list->visualRect(list->model()->index(0, 0)).top(), 0);
    }

    void liveEventsReachTheRows()
    {
        Fixture f;
        f.server.route("GET", u"/v1/issues"_s, RecordingServer::Reply::json(200, issuesPage(sampleIssues(1, 50), 120)));
        f.show();
        const auto event = [&](const IssueRealtimeEvent &payload) {
            // Each event gets a fresh identifier, so the second creation of task 500 can only be
            // recognised by the task's own id.
            emit f.socket.eventReceived(SocketEvent{QUuid::createUuid(), payload});
        };
        event(IssueRealtimeEvent::created(sampleIssue(500)));
        event(IssueRealtimeEvent::created(sampleIssue(500)));
        // One new row from two creations: 50 of 120 becomes 51 of 121, not 52 of 122.
        QCOMPARE(f.view->footerText(), u"51 de 121"_s);
        Issue renamed = sampleIssue(3);
        renamed.title = u"Renombrada"_s;
        event(IssueRealtimeEvent::updated(renamed));
        // Task 500 stands in row 0 and pushed the others down by one, so task 3, once in row 2, is
        // now in row 3.
        QCOMPARE(f.view->model()->issues()->index(3).data(Qt::AccessibleTextRole).toString(), u"Renombrada"_s);
        event(IssueRealtimeEvent::deleted(4));
        event(IssueRealtimeEvent::settingsUpdated());
        QCOMPARE(f.view->footerText(), u"50 de 120"_s);
        // Still only the first page: live events, the settings one included, change the rows in
        // place and cause no reload.
        QCOMPARE(pageRequests(f.server), 1);
    }

    void rowsOpenTheirTask()
    {
        Fixture f;
        f.server.route("GET", u"/v1/issues"_s, RecordingServer::Reply::json(200, issuesPage(sampleIssues(1, 3), 3)));
        f.show();
        QSignalSpy opened(&f.navigator, &IssueNavigator::issueRequested);
        QListView *list = f.view->listView();
        // Clicks go to the viewport, which is the widget that receives the mouse in an item view
        // and the one visualRect() refers to. Row 1 holds task 2, so the test tells row numbers
        // from task ids.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.at(0).at(0).toLongLong(), 2);
        // The Return key acts on the current row, so it is set first; row 2 holds task 3.
        list->setCurrentIndex(list->model()->index(2, 0));
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(opened.count(), 2);
        QCOMPARE(opened.at(1).at(0).toLongLong(), 3);
        QCOMPARE(list->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(), u"Tarea 1"_s);
        for (QWidget *control : std::initializer_list<QWidget *>{f.view->createButton(), f.view->reloadButton(), list})
            QVERIFY(!control->accessibleName().isEmpty());

        // Coming back shows the list as it was and sends nothing.
        f.server.clearRequests();
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        const int scrolled = list->verticalScrollBar()->value();
        f.view->hide();
        f.view->show();
        // Showing the view again may run the bootstrap again, but the rows and all three reference
        // lists are filled, so it has nothing to ask for.
        QVERIFY(expectNoMoreRequests(f.server));
        QCOMPARE(f.server.requestCount(), 0);
        QCOMPARE(list->verticalScrollBar()->value(), scrolled);
    }

    void nuevaTareaOpensTheEditorAndInsertsTheSavedTask()
    {
        Fixture f;
        std::optional<IssueEditorRequest> asked;
        // A minimal editor that records the request and returns its dialog. Parenting it to the
        // opener puts it under the view, where findChildren() counts it, and open() returns at
        // once where exec() would block the test.
        f.screens->issueEditor = [&](const ScreenContext &, const IssueEditorRequest &request, QWidget *opener) {
            asked = request;
            auto *sheet = new QDialog(opener);
            sheet->open();
            return sheet;
        };
        f.server.route("GET", u"/v1/issues"_s, RecordingServer::Reply::json(200, issuesPage(sampleIssues(1, 50), 120)));
        f.show();
        QTest::mouseClick(f.view->createButton(), Qt::LeftButton);
        QVERIFY(asked);
        QVERIFY(asked->mode.isCreate());
        // A task created from the list has no place on a map; the editor gets neither a map nor
        // coordinates.
        QVERIFY(!asked->mapID && !asked->x && !asked->y);
        QVERIFY(f.view->createSheet());
        QTest::mouseClick(f.view->createButton(), Qt::LeftButton); // brings the open sheet forward
        QCOMPARE(f.view->findChildren<QDialog *>().size(), 1);

        // The saved task goes to the front and counts at once, 51 of 121, without waiting for the
        // server. The event for the same task that follows must then change nothing.
        asked->onSaved(sampleIssue(900));
        QCOMPARE(f.view->model()->issueList().first().id, 900);
        QCOMPARE(f.view->footerText(), u"51 de 121"_s);
        emit f.socket.eventReceived(SocketEvent{QUuid::createUuid(), IssueRealtimeEvent::created(sampleIssue(900))});
        QCOMPARE(f.view->footerText(), u"51 de 121"_s);

        f.view.reset();
        // The copy of the request kept in "asked" outlives the view, as an editor's callback can.
        // It therefore has to notice that the view is gone before it touches the model.
        asked->onSaved(sampleIssue(901)); // the screen went: nothing happens
    }

    // The registry of the fixture has no issueEditor set, so the button must cope with an empty
    // function.
    void nuevaTareaWithoutAnEditorDoesNothing()
    {
        Fixture f;
        f.server.route("GET", u"/v1/issues"_s, RecordingServer::Reply::json(200, issuesPage({}, 0)));
        f.show();
        QTest::mouseClick(f.view->createButton(), Qt::LeftButton);
        QVERIFY(!f.view->createSheet());
    }

    void thumbnails()
    {
        Fixture f;
        QList<Issue> rows;
        for (qint64 id = 1; id <= 50; ++id) {
            Issue issue = sampleIssue(id);
            issue.thumbURL = u"/media/%1.png"_s.arg(id);
            rows.append(issue);
        }
        // Rows 1 and 2 share one address and row 3 has one that fails, so these cases sit at the
        // top where they are painted. Ten painted rows, for example, would make nine downloads.
        rows[1].thumbURL = u"/media/1.png"_s; // two rows, one download
        rows[2].thumbURL = u"/media/broken.png"_s;
        f.server.route("GET", u"/v1/issues"_s, RecordingServer::Reply::json(200, issuesPage(rows, 50)));
        f.server.setHandler([](const RecordedRequest &request) -> std::optional<RecordingServer::Reply> {
            if (request.path == u"/media/broken.png"_s)
                return RecordingServer::Reply::json(404, "{}");
            if (request.path.startsWith(u"/media/"_s))
                return RecordingServer::Reply::text(200, png(Qt::darkCyan), "image/png").withDelay(50ms);
            return std::nullopt;
        });
        f.show();
        // The cache is keyed by the full address, so the relative one of the task is resolved
        // against the server first.
        QTRY_VERIFY(f.view->thumbnails()->hasFailed(f.settings.resolveURL(u"/media/broken.png"_s).value()));
        QTRY_COMPARE(f.view->thumbnails()->running(), 0);
        // Rows ask from their paint: a repaint that asked again would leave a download running or waiting.
        for (int i = 0; i < 5; ++i) {
            // repaint() paints before it returns, unlike update(), so a download started by the
            // paint would already show in the counts checked next.
            f.view->listView()->viewport()->repaint();
            QCOMPARE(f.view->thumbnails()->running() + f.view->thumbnails()->waiting(), 0);
        }
        QVERIFY(expectNoMoreRequests(f.server));
        int media = 0;
        QSet<QString> paths;
        for (const RecordedRequest &request : f.server.requests()) {
            if (!request.path.startsWith(u"/media/"_s))
                continue;
            ++media;
            paths.insert(request.path);
            QVERIFY(!request.hasHeader("Authorization"));
        }
        // Equal counts mean no path was asked twice: a repeated request raises the counter but not
        // the size of the set.
        QCOMPARE(media, paths.size()); // each once: shared and failed ones included
        QVERIFY(paths.contains(u"/media/1.png"_s) && paths.contains(u"/media/broken.png"_s));
        QVERIFY2(media < 20, qPrintable(QString::number(media))); // the rows shown, not all fifty
        QVERIFY(f.view->thumbnails()->thumbnail(f.settings.resolveURL(u"/media/1.png"_s).value()));
    }

    void rowsScrolledAwayStopWaiting()
    {
        // The last argument allows one download at a time, which makes the queue predictable: of
        // four addresses one runs and three wait.
        ThumbnailCache cache(nullptr, QSize(48, 48), 1);
        RecordingServer server;
        server.setDefaultReply(RecordingServer::Reply::text(200, png(Qt::red), "image/png").withDelay(100ms));
        // The first ask returns nothing and starts or queues the download; callers ask again
        // later, as the last lines of this test do.
        for (int i = 0; i < 4; ++i)
            QVERIFY(!cache.thumbnail(server.url(u"/m/%1.png"_s.arg(i))));
        QCOMPARE(cache.running(), 1);
        QCOMPARE(cache.waiting(), 3);
        // Drops pictures 1 and 2 from the queue and leaves 3. Picture 0 is already running and is
        // not stopped, which is why the server sees two requests in the end.
        cache.keepOnly({server.url(u"/m/3.png"_s)});
        QCOMPARE(cache.waiting(), 1);
        QTRY_COMPARE(cache.running() + cache.waiting(), 0);
        QCOMPARE(server.requestCount(), 2);
        const std::optional<QPixmap> image = cache.thumbnail(server.url(u"/m/3.png"_s));
        QVERIFY(image);
        // Measured without the device pixel ratio, so the check also holds on a scaled display.
        // The 64 by 40 source has become the square size asked for.
        QCOMPARE(image->deviceIndependentSize().toSize(), QSize(48, 48));
    }
};

// Starts a QApplication, which widgets need; the view model's tests manage with a plain core
// application.
QTEST_MAIN(tst_IssueListView)
#include "tst_IssueListView.moc"
