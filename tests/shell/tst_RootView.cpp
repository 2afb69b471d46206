// The main window's gate (sign-in screen or main view by session state), deep links waiting
// through sign-in, and the presence rules of the "Nueva versión disponible" alert.
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/NetworkAccess.h"
#include "core/SessionStore.h"
#include "core/UserDefaults.h"
#include "live/SocketClient.h"
#include "shell/DeepLinkRouter.h"
#include "shell/LoginView.h"
#include "shell/MainView.h"
#include "shell/RootView.h"
#include "shell/UpdateChecker.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"
#include "support/Waiting.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const SessionUser ana{7, u"ana"_s, std::nullopt, u"user"_s, std::nullopt, std::nullopt};

QJsonObject release(const QString &tag, bool withDiskImage)
{
    QJsonArray assets{QJsonObject{{u"name"_s, u"notas.txt"_s}, {u"browser_download_url"_s, u"https://example.com/n.txt"_s}}};
    if (withDiskImage)
        assets.append(QJsonObject{{u"name"_s, u"Orvanta.dmg"_s}, {u"browser_download_url"_s, u"https://example.com/"_s + tag + u".dmg"_s}});
    return {{u"tag_name"_s, tag}, {u"html_url"_s, u"https://example.com/releases/"_s + tag}, {u"draft"_s, false}, {u"assets"_s, assets}};
}

struct Fixture
{
    RecordingServer feed;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    SocketClient socket;
    DeepLinkRouter router;
    std::unique_ptr<UpdateChecker> updates;

    Fixture()
    {
        settings.setServerURLString(u"http://127.0.0.1:9"_s);
        UpdateChecker::Configuration configuration;
        configuration.releaseFeedBaseURL = feed.url().toString();
        configuration.releaseRepository = u"orvanta/app"_s;
        configuration.versionText = u"1.4.2"_s;
        configuration.buildText = u"37"_s;
        updates = std::make_unique<UpdateChecker>(sharedNetworkAccessManager(), configuration);
        feed.setHandler([this](const RecordedRequest &request) -> std::optional<RecordingServer::Reply> {
            if (request.path != u"/repos/orvanta/app/releases"_s)
                return std::nullopt;
            return RecordingServer::Reply::json(200, releases).withDelay(feedDelay);
        });
    }

    // What the feed answers from now on.
    void serve(const QJsonArray &list) { releases = list; }
    QJsonArray releases;
    std::chrono::milliseconds feedDelay{0};

    std::unique_ptr<RootView> makeWindow()
    {
        auto window = std::make_unique<RootView>(&settings, &session, &socket, &router, updates.get());
        window->show();
        return window;
    }

    void check() { runTask(updates->check()); }
};

QStringList buttonTexts(QDialog *alert)
{
    QStringList texts;
    QList<QPushButton *> buttons = alert->findChildren<QPushButton *>();
    std::sort(buttons.begin(), buttons.end(), [](QPushButton *a, QPushButton *b) { return a->x() < b->x(); });
    for (QPushButton *button : buttons)
        texts.append(button->text());
    return texts;
}

QPushButton *button(QDialog *alert, const QString &text)
{
    for (QPushButton *candidate : alert->findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

} // namespace

class tst_RootView : public QObject
{
    Q_OBJECT

public slots:
    void openUrl(const QUrl &url) { m_opened.append(url); }

private slots:
    void initTestCase()
    {
        useTestSettings();
        QDesktopServices::setUrlHandler(u"https"_s, this, "openUrl");
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(u"https"_s); }
    void init()
    {
        userDefaults().clear();
        m_opened.clear();
    }

    void sessionStateChoosesTheScreen()
    {
        Fixture f;
        runTask(f.session.signIn(u"tok"_s, ana)); // a restored session: no sign-in screen first
        auto window = f.makeWindow();
        QVERIFY(window->mainView());

        // Expiry: the sign-in screen with the notice.
        runTask(f.session.handleUnauthorized(u"tok"_s));
        QVERIFY(window->loginView());
        QVERIFY(!window->mainView());
        QTRY_VERIFY(window->loginView()->noticeLabel()->isVisible());
        QVERIFY(!f.socket.connectedURL());

        // A new sign-in gives a new main view at "Tareas" with an empty path.
        runTask(f.session.signIn(u"tok2"_s, ana));
        QVERIFY(window->mainView());
        QCOMPARE(window->mainView()->selection(), std::optional(MainView::Panel::issues));
        QVERIFY(window->mainView()->path().isEmpty());
        // A change of the user's data keeps the same main view.
        MainView *main = window->mainView();
        f.session.updateUser(SessionUser{7, u"ana"_s, u"a@b.c"_s, u"user"_s, std::nullopt, std::nullopt});
        QCOMPARE(window->mainView(), main);

        // Signing out gives a fresh sign-in screen without notice.
        runTask(f.session.signOut());
        QVERIFY(window->loginView());
        QVERIFY(!window->loginView()->noticeLabel()->isVisible());
        QVERIFY(window->loginView()->usernameField()->text().isEmpty());
    }

    void windowShowsNoScreenUntilTheStoredSessionIsKnown_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("stored session: main view, no sign-in screen first") << true;
        QTest::newRow("nothing stored: sign-in screen") << false;
    }

    // The application opens its window while the keychain is read (a real Secret Service answers
    // later, unlike the in-memory one).
    void windowShowsNoScreenUntilTheStoredSessionIsKnown()
    {
        QFETCH(bool, stored);
        const KeychainService keychain = KeychainService::secretService(u"com.tarnvik.orvanta.test.rootview"_s);
        if (stored) {
            QCOMPARE(awaitTask(keychain.save(u"tok"_s, SessionStore::tokenAccount)), KeychainService::Status::ok);
            userDefaults().setValue(SessionStore::userKey, QJsonDocument(ana.toJson()).toJson(QJsonDocument::Compact));
        } else {
            QCOMPARE(awaitTask(keychain.remove(SessionStore::tokenAccount)), KeychainService::Status::ok);
        }

        Fixture f;
        SessionStore session(keychain);
        QCoro::Task<> restoring = session.restore();
        QVERIFY(session.isRestoring());
        // Runs before the window hears of the answer: until then it showed no screen at all.
        QWidget *screenBeforeAnswer = nullptr;
        RootView *watched = nullptr;
        connect(&session, &SessionStore::restoreFinished, this, [&] { screenBeforeAnswer = watched->centralWidget(); });
        RootView window(&f.settings, &session, &f.socket, &f.router, f.updates.get());
        watched = &window;
        window.show();
        QVERIFY(!window.centralWidget());
        QVERIFY(QTest::qWaitForWindowActive(&window));

        awaitTask(std::move(restoring));
        QVERIFY(!screenBeforeAnswer);
        QVERIFY(!session.isRestoring());
        QCOMPARE(session.isSignedIn(), stored);
        QCOMPARE(bool(window.mainView()), stored);
        QCOMPARE(bool(window.loginView()), !stored);
        QVERIFY(window.centralWidget()->isVisible());
        if (stored)
            awaitTask(keychain.remove(SessionStore::tokenAccount));
        else // a sign-in screen that arrives in the open window still takes the typing
            QTRY_VERIFY(window.loginView()->usernameField()->hasFocus());
    }

    // 940 x 620 is the least room the screens get: the menu bar comes on top of it.
    void contentHasTheMinimumSizeBelowTheMenuBar()
    {
        Fixture f;
        runTask(f.session.signIn(u"tok"_s, ana));
        auto window = f.makeWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->size(), window->minimumSize()); // it opens at its least size
        window->resize(1, 1);
        QTRY_COMPARE(window->size(), window->minimumSize());
        QVERIFY(window->menuBar()->height() > 0);
        QTRY_COMPARE(window->centralWidget()->size(), QSize(940, 620));
        QCOMPARE(window->centralWidget()->y(), window->menuBar()->height());
    }

    // A window opens as large as the last one closed; with nothing stored, at its least size.
    void windowOpensWhereTheLastOneClosed()
    {
        Fixture f;
        userDefaults().remove(RootView::windowGeometryKey);
        auto first = f.makeWindow();
        QVERIFY(QTest::qWaitForWindowExposed(first.get()));
        QCOMPARE(first->size(), first->minimumSize());
        first->resize(1180, 780);
        QTRY_COMPARE(first->size(), QSize(1180, 780));
        first.reset();

        auto second = f.makeWindow();
        QVERIFY(QTest::qWaitForWindowExposed(second.get()));
        QCOMPARE(second->size(), QSize(1180, 780));
        second.reset();
        userDefaults().remove(RootView::windowGeometryKey);
    }

    // A window started minimised may never paint: the daily check starts all the same.
    void dailyCheckStartsWithoutAPaint()
    {
        Fixture f;
        f.serve({release(u"macos-v2.0-1"_s, true)});
        RootView window(&f.settings, &f.session, &f.socket, &f.router, f.updates.get());
        window.setUpdatesEnabled(false); // no paint event at all
        window.showMinimized();
        QVERIFY(f.feed.waitForRequests(1));
        QTRY_VERIFY(f.updates->latestRelease());
    }

    void dailyCheckEndsWithTheWindow()
    {
        Fixture f;
        f.serve({release(u"macos-v2.0-1"_s, true)});
        f.feedDelay = std::chrono::milliseconds(1000);
        auto window = f.makeWindow();
        QVERIFY(f.feed.waitForRequests(1));
        QVERIFY(f.updates->isChecking());
        window.reset();
        QTRY_VERIFY(!f.updates->isChecking());
        QCOMPARE(f.updates->lastError(), std::optional<QString>(UpdateChecker::failureText));
        QVERIFY(!f.updates->latestRelease());
        QVERIFY(!userDefaults().contains(UpdateChecker::lastCheckedAtKey));
    }

    void menusOfTheWindow()
    {
        Fixture f;
        auto window = f.makeWindow();
        QStringList menus;
        QMap<QString, QAction *> actions;
        for (QAction *menuAction : window->menuBar()->actions()) {
            QStringList items;
            for (QAction *action : menuAction->menu()->actions()) {
                items.append(action->isSeparator() ? u"---"_s : action->text());
                actions.insert(action->text(), action);
            }
            menus.append(menuAction->text() + u": "_s + items.join(u", "_s));
        }
        QCOMPARE(menus, (QStringList{
                            u"Orvanta: Acerca de Orvanta, Buscar actualizaciones…, ---, Ajustes…, ---, Salir de Orvanta"_s,
                            u"Archivo: Nueva ventana, Cerrar ventana"_s}));

        QSignalSpy settingsWindow(window.get(), &RootView::settingsWindowRequested);
        QSignalSpy newWindow(window.get(), &RootView::newWindowRequested);
        actions.value(u"Buscar actualizaciones…"_s)->trigger();
        QCOMPARE(settingsWindow.count(), 1);
        QCOMPARE(actions.value(u"Nueva ventana"_s)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
        actions.value(u"Nueva ventana"_s)->trigger();
        QCOMPARE(newWindow.count(), 1);
    }

    void deepLinkWaitsThroughSignIn()
    {
        Fixture f;
        auto window = f.makeWindow();
        QVERIFY(window->loginView());
        f.router.handleOpenedURL(QUrl(u"orvanta://issue/41"_s));
        f.router.handleOpenedURL(QUrl(u"orvanta://issue/42"_s)); // one slot: the later id waits
        f.router.handleOpenedURL(QUrl(u"https://issue/7"_s));    // another scheme changes nothing
        QCOMPARE(f.router.pendingIssueID(), std::optional<qint64>(42));
        runTask(f.session.signIn(u"tok"_s, ana));
        QVERIFY(window->mainView());
        QCOMPARE(window->mainView()->path(), QList<qint64>{42});
        QVERIFY(!f.router.pendingIssueID());
    }

    void updateAlert_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("withDiskImage");
        QTest::addColumn<QStringList>("buttons"); // empty: no alert
        QTest::addColumn<QString>("message");

        QTest::newRow("newer with disk image")
            << u"macos-v1.5-2"_s << true
            << QStringList{u"Descargar"_s, u"Ver notas de la versión"_s, u"Ahora no"_s}
            << u"Hay una nueva versión de Orvanta disponible: 1.5 (build 2)."_s;
        QTest::newRow("newer without disk image")
            << u"macos-v1.4.2-38"_s << false << QStringList{u"Ver notas de la versión"_s, u"Ahora no"_s}
            << u"Hay una nueva versión de Orvanta disponible: 1.4.2 (build 38)."_s;
        QTest::newRow("same version and build") << u"macos-v1.4.2-37"_s << true << QStringList() << QString();
        QTest::newRow("older") << u"macos-v1.4-90"_s << true << QStringList() << QString();
    }

    void updateAlert()
    {
        QFETCH(QString, tag);
        QFETCH(bool, withDiskImage);
        QFETCH(QStringList, buttons);
        QFETCH(QString, message);

        Fixture f;
        f.serve({release(tag, withDiskImage)});
        auto window = f.makeWindow(); // its daily check runs: no check stored yet
        QVERIFY(f.feed.waitForRequests(1));
        QTRY_VERIFY(!f.updates->isChecking());
        QVERIFY(f.updates->latestRelease());
        QCOMPARE(window->isUpdateAlertPresented(), !buttons.isEmpty());
        QCOMPARE(window->updateAlert() != nullptr, !buttons.isEmpty());
        if (buttons.isEmpty())
            return;
        QCOMPARE(window->updateAlert()->windowTitle(), u"Nueva versión disponible"_s);
        QCOMPARE(window->updateAlert()->findChild<QLabel *>(u"message"_s)->text(), message);
        QCOMPARE(buttonTexts(window->updateAlert()), buttons);
    }

    void answeringDismissesTheReleaseInThisWindow_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("opened"); // empty: nothing opened
        QTest::newRow("download") << u"Descargar"_s << u"https://example.com/macos-v1.5-2.dmg"_s;
        QTest::newRow("release notes") << u"Ver notas de la versión"_s << u"https://example.com/releases/macos-v1.5-2"_s;
        QTest::newRow("not now") << u"Ahora no"_s << QString();
        QTest::newRow("escape") << QString() << QString();
    }

    void answeringDismissesTheReleaseInThisWindow()
    {
        QFETCH(QString, answer);
        QFETCH(QString, opened);
        Fixture f;
        f.serve({release(u"macos-v1.5-2"_s, true)});
        auto window = f.makeWindow();
        QTRY_VERIFY(window->updateAlert());
        QDialog *alert = window->updateAlert();
        if (answer.isNull())
            QTest::keyClick(alert, Qt::Key_Escape);
        else
            QTest::mouseClick(button(alert, answer), Qt::LeftButton);
        QTRY_VERIFY(!window->updateAlert());
        QVERIFY(!window->isUpdateAlertPresented());
        QCOMPARE(window->dismissedRelease(), f.updates->latestRelease());
        QCOMPARE(m_opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});

        // The same release found again stays away; a different one comes back.
        f.check();
        QVERIFY(!window->updateAlert());
        f.serve({release(u"macos-v1.6-1"_s, false)});
        f.check();
        QVERIFY(window->updateAlert());
        QCOMPARE(buttonTexts(window->updateAlert()), (QStringList{u"Ver notas de la versión"_s, u"Ahora no"_s}));

        // A new window shows a release that another window dismissed.
        window->setUpdateAlertPresented(false);
        QVERIFY(!window->updateAlert());
        auto second = f.makeWindow();
        QVERIFY(second->updateAlert());
    }

    void checkFromElsewhereReachesEveryWindow()
    {
        Fixture f;
        userDefaults().setValue(UpdateChecker::lastCheckedAtKey, double(QDateTime::currentSecsSinceEpoch()));
        auto first = f.makeWindow();
        auto second = f.makeWindow();
        QVERIFY(expectNoMoreRequests(f.feed));
        QCOMPARE(f.feed.requestCount(), 0); // checked less than a day ago
        QVERIFY(first->loginView() && second->loginView());
        f.serve({release(u"macos-v2.0-1"_s, true)});
        f.check(); // as the preferences window does
        QVERIFY(first->updateAlert());
        QVERIFY(second->updateAlert());
    }

private:
    QList<QUrl> m_opened;
};

QTEST_MAIN(tst_RootView)
#include "tst_RootView.moc"
