// The application object: starting it again brings its window to the front, and a handed-over
// link brings the window that opened the link's task.
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "shell/MainView.h"
#include "shell/OrvantaApp.h"
#include "shell/RootView.h"
#include "shell/UpdateChecker.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"

#include <QApplication>
#include <QDateTime>
#include <QScreen>
#include <QStyle>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A plain user without e-mail, enough to make the windows show their main views.
const SessionUser ana{7, u"ana"_s, std::nullopt, u"user"_s, std::nullopt, std::nullopt};

} // namespace

class tst_OrvantaApp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTestSettings(); }

    // Clearing comes first; the other way round it would erase the time of the last check just
    // written.
    void init()
    {
        userDefaults().clear();
        // No release feed and no server are asked during these tests.
        userDefaults().setValue(UpdateChecker::lastCheckedAtKey, double(QDateTime::currentSecsSinceEpoch()));
    }

    void startingAgainBringsTheWindowToTheFront()
    {
        OrvantaApp app(KeychainService::inMemory(SessionStore::keychainService));
        app.settings()->setServerURLString(u"http://127.0.0.1:9"_s);
        awaitTask(app.start());
        RootView *window = app.windows().constFirst();
        // The window must be active before it is minimized, so that its return to the front is a
        // real change.
        QVERIFY(QTest::qWaitForWindowActive(window));

        window->showMinimized();
        QTRY_VERIFY(window->isMinimized());
        // An empty string stands for a start without a link. It has to restore the existing
        // window, and the count below rules out that a second one was opened.
        app.handOver(QString());
        QTRY_VERIFY(!window->isMinimized());
        QTRY_VERIFY(window->isActiveWindow());
        QCOMPARE(app.windows().size(), 1);
    }

    void newWindowCascadesFromTheLastOne()
    {
        OrvantaApp app(KeychainService::inMemory(SessionStore::keychainService));
        app.settings()->setServerURLString(u"http://127.0.0.1:9"_s);
        awaitTask(app.start());
        RootView *first = app.windows().constFirst();
        // The frame's position and size are reliable only once the window is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(first));
        const QPoint firstAt = first->frameGeometry().topLeft();
        RootView *second = app.newWindow();
        QVERIFY(QTest::qWaitForWindowExposed(second));
        const int step = second->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, second);
        QVERIFY(step > 0);
        const QRect available = second->screen()->availableGeometry();
        // The next comparison uses the same function as the application, so this line separately
        // makes sure that the window has moved at all.
        QVERIFY(second->frameGeometry().topLeft() != firstAt);
        QCOMPARE(second->frameGeometry().topLeft(),
                 OrvantaApp::cascadedPosition(first->frameGeometry(), second->frameGeometry().size(), available, step));
        QVERIFY(available.contains(second->frameGeometry().topLeft()));
    }

    // The area spans x from 0 to 1920 and y from 30 to 1080. A window that would cross an edge
    // after the step starts again at the top left corner, (0, 30).
    void cascadeStaysOnScreen_data()
    {
        QTest::addColumn<QRect>("previous");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("expected");
        // A 1920x1050 work area below a 30-point top panel, a 24-point step.
        QTest::newRow("room below and right") << QRect(100, 130, 1000, 700) << QSize(1000, 700) << QPoint(124, 154);
        // 370 + 24 + 700 = 1094, past the lower edge at 1080.
        QTest::newRow("would leave at the bottom") << QRect(300, 370, 1000, 700) << QSize(1000, 700) << QPoint(0, 30);
        // 900 + 24 + 1000 = 1924, past the right edge at 1920.
        QTest::newRow("would leave at the right") << QRect(900, 130, 1000, 700) << QSize(1000, 700) << QPoint(0, 30);
        // 896 + 24 + 1000 = 1920 touches the right edge without crossing it, so the step is kept.
        QTest::newRow("exactly fits") << QRect(896, 326, 1000, 700) << QSize(1000, 700) << QPoint(920, 350);
        QTest::newRow("larger than the screen") << QRect(0, 30, 1920, 1050) << QSize(2400, 1300) << QPoint(0, 30);
    }

    void cascadeStaysOnScreen()
    {
        QFETCH(QRect, previous);
        QFETCH(QSize, size);
        QFETCH(QPoint, expected);
        QCOMPARE(OrvantaApp::cascadedPosition(previous, size, QRect(0, 30, 1920, 1050), 24), expected);
    }

    void handedOverLinkBringsTheWindowShowingItsTask()
    {
        const KeychainService keychain = KeychainService::inMemory(SessionStore::keychainService);
        OrvantaApp app(keychain);
        app.settings()->setServerURLString(u"http://127.0.0.1:9"_s);
        awaitTask(app.start());
        runTask(app.session()->signIn(u"tok"_s, ana));
        RootView *first = app.windows().constFirst();
        RootView *second = app.newWindow();
        // The second window must be the active one, otherwise the link bringing the first forward
        // would show nothing.
        QVERIFY(QTest::qWaitForWindowActive(second));
        QVERIFY(first->mainView() && second->mainView());

        // The first main view on screen takes the link; its window comes to the front.
        app.handOver(u"orvanta://issue/42"_s);
        // The link is taken within handOver() and by one window only; activation depends on the
        // window system and is awaited.
        QCOMPARE(first->mainView()->path(), QList<qint64>{42});
        QVERIFY(second->mainView()->path().isEmpty());
        QTRY_VERIFY(first->isActiveWindow());

        // Started again without a link: the window last active comes back.
        second->activateWindow();
        QTRY_VERIFY(second->isActiveWindow());
        second->showMinimized();
        QTRY_VERIFY(second->isMinimized());
        app.handOver(QString());
        QTRY_VERIFY(!second->isMinimized());
        QTRY_VERIFY(second->isActiveWindow());
    }
};

QTEST_MAIN(tst_OrvantaApp)
#include "tst_OrvantaApp.moc"
