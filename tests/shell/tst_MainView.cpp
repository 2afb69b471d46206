// The main window's panels by role, account menu, navigation with deep links, live services and
// the sign-out sequence.
#include "account/ContactView.h"
#include "account/ProfileView.h"
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "live/ConnectionMonitor.h"
#include "live/SocketClient.h"
#include "shell/ConnectionIndicator.h"
#include "shell/DeepLinkRouter.h"
#include "imaging/BoundedDecode.h"
#include "shell/MainView.h"
#include "support/HugeImages.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"
#include "support/Waiting.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QBuffer>
#include <QTimer>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

// The defaults describe an ordinary user with an e-mail. An explicit std::nullopt is not the same
// as leaving the argument out: it yields a user without e-mail. The two trailing fields stay
// empty, so no avatar is loaded unless a test sets avatarThumbURL itself.
SessionUser user(const QString &role, std::optional<QString> email = u"ana@example.com"_s)
{
    return SessionUser{7, u"ana"_s, email, role, std::nullopt, std::nullopt};
}

// Nothing listens there: the channel keeps trying, which is all these tests look at.
const QString serverText = u"http://127.0.0.1:9"_s;

// Everything a MainView needs, owned in one place. The view receives plain pointers to these
// members and its health check captures this, so a Fixture has to outlive its views; each test
// declares f first and the view after it. The keychain precedes the session because the session is
// built from it.
struct Fixture
{
    KeychainService keychain = KeychainService::inMemory(SessionStore::keychainService);
    AppSettings settings;
    SessionStore session{keychain};
    SocketClient socket;
    DeepLinkRouter router;
    int healthChecks = 0;

    // Address and sign-in are in place before a view exists, so the first thing a view sees is a
    // signed-in session with the token tok-1.
    explicit Fixture(const SessionUser &signedIn = user(u"user"_s))
    {
        settings.setServerURLString(serverText);
        runTask(session.signIn(u"tok-1"_s, signedIn));
    }

    // With show left at true the view comes back with its live services started. Passing false
    // lets a test look at the state before the first show and then trigger that step itself.
    std::unique_ptr<MainView> makeView(bool show = true)
    {
        auto view = std::make_unique<MainView>(&settings, &session, &socket, &router);
        // Installed before show(), since showing starts the monitor: set later, the first check
        // could go to the real address and be missing from healthChecks. The coroutine awaits
        // nothing, so each check counts once and answers "online" straight away.
        view->monitor()->setHealthCheck([this]() -> QCoro::Task<bool> {
            ++healthChecks;
            co_return true;
        });
        // A fixed size keeps the measurements in windowLayout() independent of the default size.
        view->resize(940, 620);
        if (show)
            view->show();
        return view;
    }
};

// Titles in row order, so the index of a title is also the row to hand to setCurrentRow().
QStringList sidebarTitles(const MainView &view)
{
    QStringList titles;
    for (int row = 0; row < view.sidebar()->count(); ++row)
        titles.append(view.sidebar()->item(row)->text());
    return titles;
}

// Flattens a menu into comparable strings: a separator becomes "---" and a disabled entry gets "
// (info)" appended. The disabled name row "ana" therefore reads "ana (info)", while "Cerrar
// sesión" stays as it is.
QStringList menuTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts.append(action->isSeparator() ? u"---"_s : action->text() + (action->isEnabled() ? u""_s : u" (info)"_s));
    return texts;
}

QString screenName(const MainView &view)
{
    return view.currentScreen()->objectName();
}

// Finds an entry by its complete text, the trailing "…" included; null when the menu has no such
// entry.
QAction *menuAction(const MainView &view, const QString &text)
{
    for (QAction *action : view.accountMenu()->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

// Each private slot is a test run by Qt Test, and a slot ending in _data supplies the rows for its
// namesake. Tests build their own Fixture, so what could carry over between them is the user
// defaults and the process-wide decode budget.
class tst_MainView : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, ahead of the first init(), so the clearing there already works on the test
    // settings.
    void initTestCase() { useTestSettings(); }
    // Runs before every test and every data row. Without it the user saved under "session.user" by
    // one sign-in would still be there for the next.
    void init() { userDefaults().clear(); }

    // The expected menu is a block of disabled rows about the user followed by the same six
    // entries: 3 + 6 for the administrator, 2 + 6 for a user with e-mail, 1 + 6 for one without.
    void panelsAndAccountMenuByRole_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("withEmail");
        QTest::addColumn<QStringList>("panels");
        QTest::addColumn<QStringList>("menu");

        const QStringList four{u"Tareas"_s, u"Plano"_s, u"Estadísticas"_s, u"Notificaciones"_s};
        const QStringList tail{u"---"_s, u"Editar perfil…"_s, u"Contactar con soporte…"_s,
                               u"Buscar actualizaciones…"_s, u"---"_s, u"Cerrar sesión"_s};
        QTest::newRow("admin") << u"admin"_s << true << (four + QStringList{u"Administración"_s})
                               << (QStringList{u"ana (info)"_s, u"ana@example.com (info)"_s, u"Administrador (info)"_s} + tail);
        QTest::newRow("user without e-mail") << u"user"_s << false << four << (QStringList{u"ana (info)"_s} + tail);
        // The role is compared case-sensitively: "Admin" and "ADMIN" get the four ordinary panels
        // and no "Administrador" row, just like "user".
        QTest::newRow("Admin") << u"Admin"_s << true << four
                               << (QStringList{u"ana (info)"_s, u"ana@example.com (info)"_s} + tail);
        QTest::newRow("ADMIN") << u"ADMIN"_s << true << four
                               << (QStringList{u"ana (info)"_s, u"ana@example.com (info)"_s} + tail);
    }

    void panelsAndAccountMenuByRole()
    {
        QFETCH(QString, role);
        QFETCH(bool, withEmail);
        QFETCH(QStringList, panels);
        QFETCH(QStringList, menu);
        // The explicit optional type is needed because a plain string and std::nullopt have no
        // common type for the conditional operator.
        Fixture f(user(role, withEmail ? std::optional<QString>(u"ana@example.com"_s) : std::nullopt));
        auto view = f.makeView();
        QCOMPARE(sidebarTitles(*view), panels);
        QCOMPARE(menuTexts(view->accountMenu()), menu);
        QCOMPARE(view->accountButton()->text(), u"ana"_s);
        QVERIFY(!view->accountButton()->icon().isNull()); // the plain person symbol
        // A new view starts on the first panel, with the sidebar row and the screen in agreement.
        QCOMPARE(view->sidebar()->currentItem()->text(), u"Tareas"_s);
        QCOMPARE(screenName(*view), u"IssueListView"_s);
    }

    void namesWithAmpersandShowAsTyped()
    {
        Fixture f(SessionUser{7, u"Ana & Luis"_s, u"a&l@example.com"_s, u"user"_s, std::nullopt, std::nullopt});
        auto view = f.makeView();
        // "&" marks a shortcut in buttons and menus: a name must carry none and read as typed.
        const auto shown = [](const QString &text) {
            return QKeySequence::mnemonic(text).isEmpty() ? QString(text).replace(u"&&"_s, u"&"_s) : QString();
        };
        QCOMPARE(shown(view->accountButton()->text()), u"Ana & Luis"_s);
        const QList<QAction *> actions = view->accountMenu()->actions();
        QCOMPARE(shown(actions.at(0)->text()), u"Ana & Luis"_s);
        QCOMPARE(shown(actions.at(1)->text()), u"a&l@example.com"_s);
        // Accessible names know no mnemonics, so here the ampersand must stay single; escaping it
        // as well would make it read double.
        QCOMPARE(view->accountButton()->accessibleName(), u"Cuenta: Ana & Luis"_s);
    }

    // A screen reader opens the account menu through the button's first action.
    void accountMenuOpensForAssistiveTechnology()
    {
        Fixture f;
        auto view = f.makeView();
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(view->accountButton());
        QVERIFY(button && button->actionInterface());
        const QStringList actions = button->actionInterface()->actionNames();
        QVERIFY(!actions.isEmpty());
        bool shown = false;
        // Queued before the action runs, because opening a menu may enter its own event loop and
        // not return until the menu closes. The timer then fires inside that loop, notes that the
        // menu is visible and closes it; queued afterwards, it might never get its turn.
        QTimer::singleShot(0, view.get(), [&] {
            shown = view->accountMenu()->isVisible();
            view->accountMenu()->close();
        });
        button->actionInterface()->doAction(actions.first());
        // Retried, since the action may also return before the timer has fired.
        QTRY_VERIFY(shown);
    }

    void sidebarFollowsTheUser()
    {
        Fixture f;
        auto view = f.makeView();
        QCOMPARE(view->visiblePanels().size(), 4);
        // The panels are compared right after the call, without running the event loop, so the
        // view has to react to the user change synchronously.
        f.session.updateUser(user(u"admin"_s));
        QCOMPARE(view->visiblePanels().size(), 5);
        QCOMPARE(sidebarTitles(*view).last(), u"Administración"_s);
    }

    void panelScreensAndNavigation()
    {
        // An administrator, because the fifth panel exists for that role alone.
        Fixture f(user(u"admin"_s));
        auto view = f.makeView();
        const QList<std::pair<QString, QString>> screens{{u"Plano"_s, u"PlanView"_s},
                                                         {u"Estadísticas"_s, u"StatsView"_s},
                                                         {u"Notificaciones"_s, u"NotificationsView"_s},
                                                         {u"Administración"_s, u"AdminView"_s},
                                                         {u"Tareas"_s, u"IssueListView"_s}};
        // The list ends with the panel that is shown at the start, so every step really changes
        // the current row; selecting the current row again would signal nothing and prove nothing.
        for (const auto &[title, screen] : screens) {
            view->sidebar()->setCurrentRow(sidebarTitles(*view).indexOf(title));
            QCOMPARE(screenName(*view), screen);
        }
        // No selection falls back to the issue list instead of an empty area.
        view->setSelection(std::nullopt);
        QCOMPARE(screenName(*view), u"IssueListView"_s);
        view->setSelection(MainView::Panel::issues);

        // A detail pushed from the list stays on top when the panel changes; back shows the panel.
        QVERIFY(!view->backButton()->isVisible());
        view->push(42);
        QCOMPARE(screenName(*view), u"IssueDetailView"_s);
        QVERIFY(view->backButton()->isVisible());
        // Row 2 is "Estadísticas". The selection changes underneath while the pushed detail keeps
        // the screen, which is why going back below lands on StatsView and not on the list the
        // detail came from.
        view->sidebar()->setCurrentRow(2);
        QCOMPARE(screenName(*view), u"IssueDetailView"_s);
        QCOMPARE(view->path(), QList<qint64>{42});
        QTest::mouseClick(view->backButton(), Qt::LeftButton);
        QCOMPARE(screenName(*view), u"StatsView"_s);
        QVERIFY(view->path().isEmpty());
    }

    void deepLinks()
    {
        Fixture f;
        f.router.setPendingIssueID(5); // arrived before the window was on screen
        auto view = f.makeView(false);
        // Building the view must not consume the link: it waits for the show, which moves the ID
        // into the path and clears it in the router.
        QVERIFY(view->path().isEmpty());
        view->show();
        QCOMPARE(view->path(), QList<qint64>{5});
        QVERIFY(!f.router.pendingIssueID());

        // Leaves the detail and moves to another panel, so the next link has to switch the
        // selection back to the issues as well as push its task.
        view->goBack();
        view->setSelection(MainView::Panel::plan);
        f.router.handleOpenedURL(QUrl(u"orvanta://issue/42"_s));
        QCOMPARE(view->selection(), std::optional(MainView::Panel::issues));
        QCOMPARE(view->sidebar()->currentItem()->text(), u"Tareas"_s);
        QCOMPARE(view->path(), QList<qint64>{42});
        QVERIFY(!f.router.pendingIssueID());
        f.router.handleOpenedURL(QUrl(u"orvanta://open?issue=43"_s));
        // A second link adds to the path rather than replacing it, so 42 stays beneath 43 and one
        // step back returns to it.
        QCOMPARE(view->path(), (QList<qint64>{42, 43}));
        QCOMPARE(view->currentScreen()->objectName(), u"IssueDetailView"_s);
        // Both details share one object name; the issueID property tells which of them is on top.
        QCOMPARE(view->currentScreen()->property("issueID").toLongLong(), 43);
        view->goBack();
        QCOMPARE(view->currentScreen()->objectName(), u"IssueDetailView"_s);
        QCOMPARE(view->currentScreen()->property("issueID").toLongLong(), 42);
    }

    void liveServicesFollowTheKey()
    {
        Fixture f;
        auto view = f.makeView(false);
        // Until the view is shown no channel is opened, although address and token are already
        // known.
        QVERIFY(!f.socket.connectedURL());
        // A screen reader hears what the indicator shows: first the check under way, then its answer.
        QCOMPARE(view->connectionIndicator()->accessibleName(), u"Comprobando…"_s);
        view->show();
        // Address and token reach the socket during show() itself. The health check below is
        // awaited, because its answer arrives asynchronously.
        QCOMPARE(f.socket.connectedURL(), std::optional(QUrl(serverText)));
        QCOMPARE(f.socket.connectedToken(), std::optional(u"tok-1"_s));
        // The counter is compared exactly, here and below: one check for showing, a second for the
        // new token, a third for the repeated one. A restart that checked twice could overshoot
        // the expected value and time out.
        QTRY_COMPARE(f.healthChecks, 1);
        QTRY_COMPARE(view->connectionIndicator()->online(), std::optional(true));
        QCOMPARE(view->connectionIndicator()->accessibleName(), u"En línea"_s);
        const SocketIOConnection *channel = f.socket.connection();

        // A new token raises the revision: the channel reopens with it, the monitor restarts.
        runTask(f.session.replaceToken(u"tok-2"_s));
        QCOMPARE(f.socket.connectedToken(), std::optional(u"tok-2"_s));
        QTRY_COMPARE(f.healthChecks, 2);

        // The same token again restarts the monitor but keeps the channel.
        channel = f.socket.connection();
        runTask(f.session.replaceToken(u"tok-2"_s));
        // The same pointer means the same connection: an equal token causes no reconnect, although
        // the health count still rises to 3.
        QCOMPARE(f.socket.connection(), channel);
        QTRY_COMPARE(f.healthChecks, 3);

        // No valid server URL: the channel closes.
        f.settings.setServerURLString(u"sin servidor"_s);
        // Checked without waiting, so the change of address itself closes the channel; the view is
        // still on screen at this point.
        QVERIFY(!f.socket.connectedURL());

        view->hide();
        QVERIFY(!view->monitor()->isPolling());
    }

    void channelStaysWhileAnyMainWindowIsShown()
    {
        // Both views share the socket of one Fixture but have a monitor each. Losing one view must
        // not close the channel for the other; it closes when the last shown view goes, and hiding
        // counts the same as destroying.
        Fixture f;
        auto first = f.makeView();
        auto second = f.makeView();
        QVERIFY(f.socket.connectedURL());
        first.reset(); // its window closed
        QCOMPARE(f.socket.connectedURL(), std::optional(QUrl(serverText)));
        QVERIFY(second->monitor()->isPolling());
        second->hide();
        QVERIFY(!f.socket.connectedURL());
    }

    void signOutSequence()
    {
        Fixture f;
        auto view = f.makeView();
        QVERIFY(f.socket.connectedURL());
        QAction *signOut = menuAction(*view, u"Cerrar sesión"_s);
        QVERIFY(signOut);
        // The session ends within the trigger: the sign-in state, the absent notice and the
        // removed "session.user" entry are checked immediately after it.
        signOut->trigger();
        QVERIFY(!f.session.isSignedIn());
        QVERIFY(!f.session.notice());
        QVERIFY(!userDefaults().contains(u"session.user"_s));
        // The token leaves the keychain asynchronously, so the read is repeated until the entry
        // "jwt" is reported as not found.
        QTRY_COMPARE(runTask(f.keychain.read(u"jwt"_s)).value->status, KeychainService::Status::notFound);
        // The root view replaces the main view; its disappearance closes the channel.
        view.reset();
        QVERIFY(!f.socket.connectedURL());
    }

    void contactAndProfileSheets()
    {
        Fixture f;
        auto view = f.makeView();
        QTest::mouseClick(view->supportButton(), Qt::LeftButton);
        QVERIFY(view->showContact());
        auto *contact = view->findChild<ContactView *>(u"ContactView"_s);
        QVERIFY(contact);
        // Filled in from the signed-in user.
        QCOMPARE(contact->nameField()->text(), u"ana"_s);
        view->contactSheet()->reject();
        // The flag follows the closing of the dialog, possibly an event loop turn later, hence the
        // retry.
        QTRY_VERIFY(!view->showContact());

        // The sidebar button and the menu item open the same sheet, once.
        menuAction(*view, u"Contactar con soporte…"_s)->trigger();
        QVERIFY(view->showContact());
        QDialog *sheet = view->contactSheet();
        QCOMPARE(sheet->objectName(), u"ContactViewSheet"_s);
        QTest::mouseClick(view->supportButton(), Qt::LeftButton);
        // With the sheet already open the button must leave it alone: the same dialog, and a
        // single ContactView in the tree. That count also shows that the sheet closed earlier is
        // gone.
        QCOMPARE(view->contactSheet(), sheet);
        QCOMPARE(view->findChildren<ContactView *>(u"ContactView"_s).size(), 1);
        // Closing through the property must have the same outcome as rejecting the dialog did
        // above.
        view->setShowContact(false);
        QTRY_VERIFY(!view->showContact());

        menuAction(*view, u"Editar perfil…"_s)->trigger();
        QVERIFY(view->showProfile());
        auto *profile = view->findChild<ProfileView *>(u"ProfileView"_s);
        QVERIFY(profile);
        QCOMPARE(profile->usernameLabel()->text(), u"ana"_s);
        QCOMPARE(view->profileSheet()->windowModality(), Qt::WindowModal);
        view->profileSheet()->reject();
        QTRY_VERIFY(!view->showProfile());

        int requests = 0;
        connect(view.get(), &MainView::settingsWindowRequested, this, [&] { ++requests; });
        menuAction(*view, u"Buscar actualizaciones…"_s)->trigger();
        // The view opens no settings window itself; it asks for one by signal, exactly once for
        // each trigger.
        QCOMPARE(requests, 1);
    }

    void windowLayout()
    {
        Fixture f;
        auto view = f.makeView();
        // The column is reached through its button, so the button has to remain a direct child of
        // it for the geometry below to be in the same coordinates.
        QWidget *column = view->supportButton()->parentWidget();
        QCOMPARE(column->width(), 210);
        // The support button spans the sidebar column; the account button, its menu arrow
        // included, stays clear of the window's edge.
        QCOMPARE(view->supportButton()->geometry(), QRect(0, column->height() - view->supportButton()->height(),
                                                          column->width(), view->supportButton()->height()));
        // Mapped into the window's coordinates, since geometry() would be relative to the button's
        // own parent.
        const QRect account(view->accountButton()->mapTo(view.get(), QPoint(0, 0)), view->accountButton()->size());
        // QRect::right() is the last pixel inside the rectangle, hence the - 1 on the width as
        // well. In a window 940 wide the last column is 939, so the button may reach 931 at most.
        QVERIFY2(view->width() - 1 - account.right() >= 8, qPrintable(QString::number(account.right())));
        // The sidebar list and the button below it are one surface.
        QCOMPARE(column->palette().color(column->backgroundRole()),
                 view->sidebar()->viewport()->palette().color(view->sidebar()->viewport()->backgroundRole()));
        // Equal palette colours are not enough: without this flag the column would not paint its
        // own background.
        QVERIFY(column->autoFillBackground());
    }

    // Each row names the media requests expected and whether a picture appears. The refused
    // schemes must cause no request at all, which sets them apart from a body that is fetched and
    // then fails to decode.
    void avatarLoadsWithoutTokenOverWebSchemesOnly_data()
    {
        QTest::addColumn<QString>("thumb");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("shown");

        // A real picture encoded in memory, so the rows with a valid body need no file on disk.
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");

        // A path without scheme is completed with the server address from the settings, which the
        // test points at the recording server.
        QTest::newRow("server path") << u"/media/thumb.png"_s << png << 1 << true;
        // The reply still claims image/png; what decides is whether the bytes decode.
        QTest::newRow("not an image") << u"/media/thumb.png"_s << QByteArray("<html>") << 1 << false;
        QTest::newRow("file scheme") << u"file:///media/thumb.png"_s << png << 0 << false;
        QTest::newRow("ftp scheme") << u"ftp://127.0.0.1/media/thumb.png"_s << png << 0 << false;
    }

    void avatarLoadsWithoutTokenOverWebSchemesOnly()
    {
        QFETCH(QString, thumb);
        QFETCH(QByteArray, body);
        QFETCH(int, requests);
        QFETCH(bool, shown);

        RecordingServer media;
        media.setDefaultReply(RecordingServer::Reply::text(200, body, "image/png"));
        SessionUser withAvatar = user(u"user"_s);
        withAvatar.avatarThumbURL = thumb;
        // The thumbnail has to be set before this line, because the Fixture signs in with the user
        // it is given.
        Fixture f(withAvatar);
        f.settings.setServerURLString(media.url().toString());
        auto view = f.makeView();
        // The real-time channel knocks at the same server: only the media requests count.
        const auto mediaRequests = [&media] {
            QList<RecordedRequest> found;
            for (const RecordedRequest &request : media.requests()) {
                if (request.path.startsWith(u"/media/"_s))
                    found.append(request);
            }
            return found;
        };
        // For the rows that expect none this holds at once and proves little by itself; the
        // holdsFor() below watches that no request comes later.
        QTRY_COMPARE(mediaRequests().size(), requests);
        for (const RecordedRequest &request : mediaRequests())
            QVERIFY(!request.hasHeader("Authorization"));
        QTRY_COMPARE(view->showsAvatar(), shown);
        QVERIFY(holdsFor([&] { return view->showsAvatar() == shown && mediaRequests().size() == requests; }));
        // Repeats what was just watched, so that a failure prints the actual values and not merely
        // "false".
        QCOMPARE(view->showsAvatar(), shown);
        QCOMPARE(mediaRequests().size(), requests);
        QCOMPARE(view->accountButton()->text(), u"ana"_s);
        QVERIFY(!view->accountButton()->icon().isNull());

        // A user without thumbnail shows the plain symbol again.
        f.session.updateUser(user(u"user"_s));
        // The picture disappears with the user change itself, without waiting for an event.
        QVERIFY(!view->showsAvatar());
    }

    // The avatar's decode ends with the window that would show it: closed mid-decode, its room in
    // the budget comes back at once rather than when seconds of rows are read.
    void avatarDecodeEndsWithTheWindow()
    {
        RecordingServer media;
        // 17000 x 17000 is 289 million pixels, enough to keep the decode busy while the window is
        // closed.
        media.setDefaultReply(RecordingServer::Reply::text(200, hugePng(QSize(17000, 17000)), "image/png"));
        SessionUser withAvatar = user(u"user"_s);
        withAvatar.avatarThumbURL = u"/media/thumb.png"_s;
        Fixture f(withAvatar);
        f.settings.setServerURLString(media.url().toString());
        auto view = f.makeView();
        // Room is reserved once the download is in and decoding begins, so a positive value marks
        // the moment to close. The generous limit covers building and transferring the picture.
        QTRY_VERIFY_WITH_TIMEOUT(DecodeReservation::reserved() > 0, 30'000);
        view.reset();
        // The short limit is the point of the test: a decode that ran on to its last row would
        // still hold its reservation after a second.
        QTRY_COMPARE_WITH_TIMEOUT(DecodeReservation::reserved(), 0, 1'000);
    }
};

// Supplies main() with a QApplication, which the widgets need; the moc output is included because
// the Q_OBJECT class lives in a source file.
QTEST_MAIN(tst_MainView)
#include "tst_MainView.moc"
