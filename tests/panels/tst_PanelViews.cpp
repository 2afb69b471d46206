// The three panels as a user meets them, against a recording server: what each shows in its
// loading, failed, empty and filled states, a notification opening its task, the statistics'
// admin-only chart, the administration guard and tabs, the accounts list's row actions and sheets,
// and the settings form reloading on a live event.
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "live/SocketClient.h"
#include "panels/AdminSettingsView.h"
#include "panels/AdminSettingsViewModel.h"
#include "panels/AdminUserEditorView.h"
#include "panels/AdminUserRowDelegate.h"
#include "panels/AdminUsersView.h"
#include "panels/AdminUsersViewModel.h"
#include "panels/AdminView.h"
#include "panels/BarChart.h"
#include "panels/DonutChart.h"
#include "panels/NotificationsView.h"
#include "panels/NotificationsViewModel.h"
#include "panels/StatCard.h"
#include "panels/StatsView.h"
#include "panels/StatsViewModel.h"
#include "shell/AppScreens.h"
#include "support/Accessibility.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"
#include "support/Waiting.h"
#include "support/Wheel.h"
#include "ui/ContentUnavailableView.h"
#include "ui/IssueNavigator.h"
#include "ui/PanelHeader.h"
#include "ui/PasswordField.h"
#include "ui/ScreenRegistry.h"
#include "ui/Theme.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using UserDraftText = QString AdminUserDraft::*;
// Lets a data column carry a pointer to a member of AdminUserDraft, so a row in
// userEditorTakesAssistiveText_data can say which text of the draft it checks; the test then reads
// that text with the .* operator. The macro has to stand at global scope, outside the unnamed
// namespace below.
Q_DECLARE_METATYPE(UserDraftText)

namespace {

// The order matters: tests that open a row use index 1, the log entry, and expect issue 9. Using
// the second row also tells the clicked row apart from the first one, which would open issue 4.
const QByteArray notifications = R"({"items":[
    {"type":"comment","issue_id":4,"issue_title":"Fuga en la sala de calderas","created_at":"2024-03-12T09:30:00Z",
     "commenter_username":"marta","text_preview":"Ya está cerrada la llave"},
    {"type":"log","issue_id":9,"issue_title":"Puerta del almacén","created_at":"2024-03-11T08:00:00Z",
     "action":"update_status","old_value":"open","new_value":"resolved"}]})";
// The three counts add up to the total (12 + 3 + 20 = 35), and all four are different, so a card
// showing the wrong figure cannot pass in statsSections.
const QByteArray stats = R"({"open":12,"in_progress":3,"resolved":20,"total":35})";
// "byUser" is sent whatever the role, so when statsSections finds the users chart missing for a
// plain user, the cause is the role and not an empty answer.
const QByteArray details = R"({"byStatus":{"open":12,"in_progress":3,"resolved":20},"byCategory":{"Electricidad":4},
    "byUser":[{"username":"ana","count":7}]})";
// Account 1 is the user the fixture signs in, which makes row 0 the administrator's own account
// and row 1, luis, somebody else's. Tests on deletion rely on both. Luis has no email here.
const QByteArray users = R"({"items":[{"id":1,"username":"ana","email":"ana@example.com","role":"admin"},
    {"id":2,"username":"luis","role":"user"}],"total":2})";
// Three settings are given and the others left out, so their fields have no value from the server.
// Typing "5" after the 100 gives "1005", which adminTabsBuildTheirScreensAnew uses as its unsaved
// edit.
const QByteArray runtimeSettings = R"({"MAX_UPLOAD_BYTES":8388608,"RATE_LIMIT_ENABLED":true,"RATE_LIMIT_MAX":100})";

// What a panel needs to run, wired to a local server. context() hands out the addresses of these
// members, so a Fixture has to be declared before the views that use it and thereby outlive them.
struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    SocketClient socket;
    IssueNavigator navigator;

    explicit Fixture(const QString &role = u"admin"_s)
    {
        // Points the settings at the recording server before a test builds a view, so that the
        // panels' requests arrive there.
        settings.setServerURLString(server.url().toString());
        // The id is fixed at 1 and only the role varies between tests. Changing the id would break
        // the own-account checks, which expect it to match ana in the users reply.
        runTask(session.signIn(u"tok"_s, SessionUser{1, u"ana"_s, u"ana@example.com"_s, role, std::nullopt, std::nullopt}));
    }
    ScreenContext context() { return ScreenContext{&settings, &session, &socket, &navigator, appScreens()}; }
    // Compares the whole path and ignores the method: "/v1/users/2" does not count towards
    // "/v1/users", while a read and a write on the same path both count.
    int requestsTo(const QString &path) const
    {
        int count = 0;
        for (const RecordedRequest &request : server.requests())
            count += request.path == path ? 1 : 0;
        return count;
    }
};

// The accounts list on the fixture's two users, shown in a window.
struct UsersScreen
{
    // The view is built in the initialiser list with the window as its parent; the body then
    // queues the one reply that fills the list and shows the window. Tests still have to wait for
    // the two rows, since the reply arrives later.
    explicit UsersScreen(Fixture &f) : view(f.context(), &window)
    {
        f.server.enqueue(RecordingServer::Reply::json(200, users));
        window.resize(700, 500);
        view.resize(700, 500);
        window.show();
    }
    // Must stay declared before the view. Members are destroyed in reverse order, so the view goes
    // first and detaches itself from its parent; the other way round the window would delete a
    // child that is not on the heap.
    QWidget window;
    AdminUsersView view;
};

// Searches all descendants, not just direct children, and returns the first button whose text
// matches exactly, or null when there is none. A button showing a spinner instead of its label is
// therefore not found.
QPushButton *buttonTitled(QWidget *root, const QString &text)
{
    for (QPushButton *button : root->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// A field as a screen reader finds it: by its accessible name.
QLineEdit *fieldNamed(QWidget *root, const QString &name)
{
    for (QLineEdit *field : root->findChildren<QLineEdit *>()) {
        if (field->accessibleName() == name)
            return field;
    }
    // qFatal ends the whole test program, which is why there is no return after it and callers use
    // the result without a null check. A renamed accessible name shows up here with the name that
    // was looked for.
    qFatal("no field %s", qPrintable(name));
}

// Fusion, with the desktop's choice of activating a list row on a single click or a double click.
class ActivationStyle : public QProxyStyle
{
public:
    // Fusion is named as the base so that the result does not depend on the style of the desktop
    // running the tests.
    explicit ActivationStyle(bool singleClick)
        : QProxyStyle(u"Fusion"_s)
        , m_singleClick(singleClick)
    {
    }
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget, QStyleHintReturn *data) const override
    {
        // Qt's item views ask for this hint when deciding whether a plain click also emits
        // activated(). Answering it here lets one machine test both kinds of desktop; every other
        // hint goes on to Fusion.
        if (hint == SH_ItemView_ActivateItemOnSingleClick)
            return m_singleClick ? 1 : 0;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }

private:
    bool m_singleClick;
};

} // namespace

// Each private slot is a test, and a slot ending in _data supplies the rows for the test of the
// same name. Tests share no members: each builds its own Fixture, queues replies before the action
// that will ask for them, and waits with QTRY macros for what arrives over the network.
class tst_PanelViews : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTestSettings(); }
    // Qt Test calls this before each test function and again before each data row, so stored
    // defaults do not carry over from one run to the next.
    void init() { userDefaults().clear(); }

    void notificationsStates()
    {
        Fixture f;
        // The delay keeps the first load open long enough for the checks right after show() to see
        // the busy page and the disabled reload action. With an instant reply they would race
        // against the empty state.
        f.server.enqueue(RecordingServer::Reply::json(200, R"({"items":[]})").withDelay(200ms));
        NotificationsView view(f.context());
        QCOMPARE(view.objectName(), u"NotificationsView"_s);
        view.show();
        QVERIFY(view.model()->isPolling());
        QCOMPARE(view.currentContent()->objectName(), u"busy"_s);
        QVERIFY(!view.reloadAction()->isEnabled());
        QTRY_COMPARE(view.currentContent(), view.emptyView());
        QCOMPARE(view.emptyView()->title(), u"Sin novedades"_s);
        QCOMPARE(view.emptyView()->description(),
                 u"Aquí verás la actividad de tus tareas: comentarios, respuestas y cambios de estado."_s);
        QVERIFY(view.reloadAction()->isEnabled());

        // A failure with nothing listed shows the error and "Reintentar", which loads again.
        f.server.enqueue(RecordingServer::Reply::json(503, "{}"));
        view.reloadAction()->trigger();
        QTRY_COMPARE(view.currentContent(), view.errorView());
        QCOMPARE(view.errorView()->title(), u"No se pudieron cargar las notificaciones"_s);
        QCOMPARE(view.errorView()->description(), u"Error del servidor (503)."_s);
        // Queued before the click, because the click starts the request that takes this reply. The
        // same order holds for the other queued replies in these tests.
        f.server.enqueue(RecordingServer::Reply::json(200, notifications));
        view.errorView()->actionButton()->click();
        QTRY_COMPARE(view.currentContent(), view.list());
        QCOMPARE(view.list()->model()->rowCount(), 2);

        // With rows on screen a failure stays out of sight.
        f.server.enqueue(RecordingServer::Reply::json(500, "{}"));
        view.reloadAction()->trigger();
        // Waits on the model rather than the screen: the list is showing before and after the
        // failure, so a wait on currentContent() would pass at once, before the reply had arrived.
        QTRY_VERIFY(view.model()->errorMessage().has_value());
        QCOMPARE(view.currentContent(), view.list());

        // A row opens its task.
        QSignalSpy opened(&f.navigator, &IssueNavigator::issueRequested);
        // visualRect() gives viewport coordinates, so the click has to go to the viewport and not
        // to the list itself, whose origin can differ by its frame.
        const QRect second = view.list()->visualRect(view.list()->model()->index(1, 0));
        QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {}, second.center());
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.first().first().toLongLong(), 9);

        // Hidden (a task pushed over it), the panel stops polling; shown again it starts over.
        view.hide();
        QVERIFY(!view.model()->isPolling());
        // The count is taken while hidden, so one request more than this can only come from
        // showing the panel again. The list is still the current content afterwards; the reload
        // does not fall back to the busy page.
        const int before = f.server.requestCount();
        f.server.enqueue(RecordingServer::Reply::json(200, notifications));
        view.show();
        QVERIFY(f.server.waitForRequests(before + 1));
        QCOMPARE(view.currentContent(), view.list());
    }


    void notificationRowOpensItsTaskOnce_data()
    {
        QTest::addColumn<bool>("activateOnSingleClick");
        QTest::addColumn<QString>("gesture");
        // Crosses both activation settings with three gestures, giving six rows. The same gesture
        // makes Qt emit different signals under each setting, and the outcome must not depend on
        // it.
        for (const bool single : {false, true}) {
            for (const char *gesture : {"click", "double click", "Return"})
                QTest::addRow("%s, %s", single ? "single-click activation" : "double-click activation", gesture)
                    << single << QString::fromLatin1(gesture);
        }
    }

    void notificationRowOpensItsTaskOnce()
    {
        QFETCH(bool, activateOnSingleClick);
        QFETCH(QString, gesture);
        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(200, notifications));
        NotificationsView view(f.context());
        ActivationStyle style(activateOnSingleClick);
        // Set before the view is shown and on the list alone, so the rest of the panel keeps the
        // application's style.
        view.list()->setStyle(&style);
        view.resize(600, 400);
        view.show();
        QTRY_COMPARE(view.currentContent(), view.list());

        QSignalSpy opened(&f.navigator, &IssueNavigator::issueRequested);
        const QModelIndex row = view.list()->model()->index(1, 0);
        const QPoint at = view.list()->visualRect(row).center();
        if (gesture == u"click"_s) {
            QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {}, at);
        } else if (gesture == u"double click"_s) {
            // As the window system delivers it: a click, then press, double click and release.
            QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {}, at);
            // The first click above already counts as opening the row. The events that follow
            // belong to the same gesture and must not ask for the task a second time.
            QTest::mousePress(view.list()->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(view.list()->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseRelease(view.list()->viewport(), Qt::LeftButton, {}, at);
        } else {
            // Return acts on the current row, and no mouse press has chosen one here, so the test
            // makes it current first.
            view.list()->setCurrentIndex(row);
            view.list()->setFocus();
            QTest::keyClick(view.list(), Qt::Key_Return);
        }
        // Exactly one request, not at least one. With single-click activation a click emits both
        // clicked() and activated(), so a panel acting on both would open the task twice; a panel
        // acting on activated() alone would miss the click under double-click activation.
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.first().first().toLongLong(), 9);
    }
    void statsSections_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("usersChart");
        QTest::newRow("administrator") << u"admin"_s << true;
        QTest::newRow("user") << u"user"_s << false;
        // The role is compared exactly: "Admin" is not "admin", so this account is treated as a
        // plain user and gets no users chart.
        QTest::newRow("role differs in case") << u"Admin"_s << false;
    }

    void statsSections()
    {
        QFETCH(QString, role);
        QFETCH(bool, usersChart);
        Fixture f(role);
        // The panel asks for two resources. Routing by path gives each its own answer, so the test
        // does not depend on which request arrives first, as it would with a queue.
        f.server.route("GET", u"/v1/issues/stats"_s, RecordingServer::Reply::json(200, stats));
        f.server.route("GET", u"/v1/issues/stats/details"_s, RecordingServer::Reply::json(200, details));
        StatsView view(f.context());
        QCOMPARE(view.objectName(), u"StatsView"_s);
        view.resize(900, 700);
        view.show();
        QTRY_VERIFY(!view.model()->isLoading());
        QStringList cards;
        // Reads the cards through their accessible names, which join label and figure. One
        // comparison thus covers the wording, the numbers, the order and the absence of a fifth
        // card.
        for (StatCard *card : view.cards())
            cards.append(card->accessibleName());
        QCOMPARE(cards, (QStringList{u"Abiertas: 12"_s, u"En proceso: 3"_s, u"Resueltas: 20"_s, u"Total: 35"_s}));
        QVERIFY(view.showsSection(view.statusChart()));
        QCOMPARE(view.statusChart()->accessibleName(), u"Por estado. Abiertas: 12, En proceso: 3, Resueltas: 20"_s);
        QVERIFY(view.showsSection(view.categoryChart()));
        QCOMPARE(view.categoryChart()->height(), 120);
        QCOMPARE(view.showsSection(view.userChart()), usersChart);

        // A failed reload replaces everything with the error.
        f.server.reset();
        f.server.route("GET", u"/v1/issues/stats"_s, RecordingServer::Reply::json(200, stats));
        f.server.route("GET", u"/v1/issues/stats/details"_s, RecordingServer::Reply::json(403, "{}"));
        view.reloadAction()->trigger();
        QTRY_COMPARE(view.currentContent(), view.errorView());
        QCOMPARE(view.errorView()->title(), u"No se pudieron cargar las estadísticas"_s);
        QCOMPARE(view.errorView()->description(), u"No tienes permisos para esta acción."_s);
    }

    void adminGuard_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("restricted");
        QTest::newRow("admin") << u"admin"_s << false;
        QTest::newRow("user") << u"user"_s << true;
        QTest::newRow("capitalised") << u"Admin"_s << true;
        // The role is not trimmed either: a leading blank makes it a different role, and the panel
        // stays closed.
        QTest::newRow("surrounding blank") << u" admin"_s << true;
    }

    void adminGuard()
    {
        QFETCH(QString, role);
        QFETCH(bool, restricted);
        Fixture f(role);
        f.server.route("GET", u"/v1/users"_s, RecordingServer::Reply::json(200, users));
        AdminView view(f.context());
        QCOMPARE(view.objectName(), u"AdminView"_s);
        QCOMPARE(view.findChild<PanelHeader *>()->title(), u"Administración"_s);
        QCOMPARE(view.isRestricted(), restricted);
        // A restricted panel has no tabs at all, so segment() gives null; for an administrator it
        // must give the button.
        QCOMPARE(view.segment(AdminView::Tab::users) != nullptr, !restricted);
        if (restricted) {
            auto *notice = view.findChild<ContentUnavailableView *>();
            QCOMPARE(notice->title(), u"Acceso restringido"_s);
            QCOMPARE(notice->description(), u"Solo para administradores."_s);
        }

        // Signing out closes the panel behind the notice.
        f.session.updateUser(SessionUser{1, u"ana"_s, std::nullopt, u"user"_s, std::nullopt, std::nullopt});
        QVERIFY(view.isRestricted());
        QVERIFY(!view.currentScreen());
    }

    void adminTabsBuildTheirScreensAnew()
    {
        Fixture f;
        f.server.route("GET", u"/v1/users"_s, RecordingServer::Reply::json(200, users));
        f.server.route("GET", u"/v1/settings"_s, RecordingServer::Reply::json(200, runtimeSettings));
        AdminView view(f.context());
        view.resize(800, 600);
        view.show();
        QCOMPARE(view.tab(), AdminView::Tab::users);
        QCOMPARE(view.segment(AdminView::Tab::users)->text(), u"Usuarios"_s);
        QVERIFY(view.segment(AdminView::Tab::users)->isChecked());
        QVERIFY(qobject_cast<AdminUsersView *>(view.currentScreen()));
        QTRY_COMPARE(f.requestsTo(u"/v1/users"_s), 1);

        view.segment(AdminView::Tab::settings)->click();
        auto *settings = qobject_cast<AdminSettingsView *>(view.currentScreen());
        QVERIFY(settings);
        QTRY_COMPARE(settings->maxUploadBytesField()->text(), u"8388608"_s);
        // The typed character goes in after the loaded text, so 100 becomes 1005. The model is
        // checked directly afterwards, which shows that it follows the field on each keystroke and
        // not only on saving.
        QTest::keyClicks(settings->rateLimitMaxField(), u"5"_s);
        QCOMPARE(settings->model()->rateLimitMax(), u"1005"_s);

        // Back and forth: unsaved edits are gone, the settings are read again.
        view.segment(AdminView::Tab::users)->click();
        // A second request for the accounts shows that returning to the tab built a new screen,
        // not that the old one was brought back.
        QTRY_COMPARE(f.requestsTo(u"/v1/users"_s), 2);
        view.segment(AdminView::Tab::settings)->click();
        // The pointer has to be fetched again: the earlier settings screen was replaced when the
        // tab changed, and the old pointer must not be used any more. The field then shows 100 and
        // not the 1005 typed before.
        settings = qobject_cast<AdminSettingsView *>(view.currentScreen());
        QTRY_COMPARE(f.requestsTo(u"/v1/settings"_s), 2);
        QTRY_COMPARE(settings->rateLimitMaxField()->text(), u"100"_s);

        // Assistive technology toggles a segment instead of clicking it.
        QVERIFY(doAccessibleAction(view.segment(AdminView::Tab::users), QAccessibleActionInterface::toggleAction()));
        QCOMPARE(view.tab(), AdminView::Tab::users);
        QVERIFY(qobject_cast<AdminUsersView *>(view.currentScreen()));
    }

    // "Guardar cambios", "Crear usuario" and the checked segment are solid accent buttons whose
    // white label reads on them, in either appearance.
    void prominentButtonsAreSolidAccent_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("button");
        // Two appearances times three buttons gives six rows. "segment" is not a label but a
        // marker for the checked tab, whose text is "Usuarios".
        for (const bool dark : {false, true}) {
            for (const char *button : {"Guardar cambios", "Crear usuario", "segment"})
                QTest::addRow("%s, %s", dark ? "dark" : "light", button) << dark << QString::fromUtf8(button);
        }
    }

    void prominentButtonsAreSolidAccent()
    {
        QFETCH(bool, dark);
        QFETCH(QString, button);
        Fixture f;
        f.server.route("GET", u"/v1/users"_s, RecordingServer::Reply::json(200, users));
        f.server.route("GET", u"/v1/settings"_s, RecordingServer::Reply::json(200, runtimeSettings));
        QWidget window;
        // Set on the window before the views are created, so that they inherit the palette as its
        // children. The window also owns them, which is why they are allocated with new and not
        // deleted here.
        window.setPalette(dark ? darkPalette() : lightPalette());
        window.resize(800, 600);
        QPushButton *target = nullptr;
        if (button == u"segment"_s) {
            auto *view = new AdminView(f.context(), &window);
            view->resize(window.size());
            target = view->segment(AdminView::Tab::users);
            QVERIFY(target->isChecked());
        } else if (button == u"Guardar cambios"_s) {
            auto *view = new AdminSettingsView(f.context(), &window);
            view->resize(window.size());
            target = view->saveButton();
        } else {
            auto *view = new AdminUserEditorView(f.context(), AdminUserEditorMode::create(), {}, &window);
            view->resize(window.size());
            target = view->submitButton();
        }
        window.show();
        QTRY_VERIFY(target->isVisible());
        QCOMPARE(target->text(), button == u"segment"_s ? u"Usuarios"_s : button);
        const QImage image = target->grab().toImage();
        // The fill, clear of the label, is the accent itself (no pale gradient).
        const QColor fill = image.pixelColor(6, image.height() / 2);
        // Each channel may differ from the accent by at most 2, which leaves room for rounding in
        // the drawing but not for a gradient. A red value 2 away passes and one 3 away fails, and
        // the message then names the colour found.
        QVERIFY2(qAbs(fill.red() - accentFill().red()) <= 2 && qAbs(fill.green() - accentFill().green()) <= 2
                     && qAbs(fill.blue() - accentFill().blue()) <= 2,
                 qPrintable(fill.name()));
        QVERIFY(contrastRatio(Qt::white, fill) >= minimumTextContrast);
        // The label is drawn in white on it.
        int white = 0;
        // Counts nearly white pixels over the whole button. Pure white has a lightness of 255, and
        // the blended edges of letters fall below the limit of 245, so more than ten hits means
        // strokes of the label and not a few stray pixels.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                white += image.pixelColor(x, y).lightness() > 245 ? 1 : 0;
        }
        QVERIFY(white > 10);
    }

    void settingsFollowLiveEvents()
    {
        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(200, runtimeSettings));
        AdminSettingsView view(f.context());
        view.show();
        QTRY_COMPARE(view.rateLimitMaxField()->text(), u"100"_s);
        QCOMPARE(view.currentContent(), view.form());
        QVERIFY(view.rateLimitEnabledField()->isChecked());
        // Leaves an unsaved edit in the form, so that the reload below has something to overwrite.
        QTest::keyClicks(view.adminEmailField(), u"yo@example.com"_s);

        // Another administrator saved: the form shows the server's values, edits and all.
        f.server.enqueue(RecordingServer::Reply::json(200, R"({"RATE_LIMIT_MAX":250,"ADMIN_EMAIL":"otra@example.com"})"));
        // Emitted directly on the fixture's socket object, so the test needs no live connection.
        // The event carries no settings; the view has to fetch them, which makes two requests
        // together with the first load.
        emit f.socket.eventReceived(SocketEvent{QUuid::createUuid(), IssueRealtimeEvent::settingsUpdated()});
        QTRY_COMPARE(view.rateLimitMaxField()->text(), u"250"_s);
        QCOMPARE(view.adminEmailField()->text(), u"otra@example.com"_s);
        QVERIFY(!view.rateLimitEnabledField()->isChecked());
        QCOMPARE(f.requestsTo(u"/v1/settings"_s), 2);

        // Task events load nothing.
        emit f.socket.eventReceived(SocketEvent{QUuid::createUuid(), IssueRealtimeEvent::deleted(4)});
        // The count is already 2, so a waiting comparison would pass at once and miss a late
        // request. The condition has to keep holding for a while instead.
        QVERIFY(holdsFor([&] { return f.requestsTo(u"/v1/settings"_s) == 2; }));
        QCOMPARE(f.requestsTo(u"/v1/settings"_s), 2);
    }

    // A flood of settings events while the reload they started is held: one more reload, with
    // what the server says last.
    void settingsEventsFold()
    {
        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(200, runtimeSettings));
        AdminSettingsView view(f.context());
        view.show();
        QTRY_COMPARE(view.rateLimitMaxField()->text(), u"100"_s);

        // Both replies are held, so the test decides when each reload ends. Their values differ
        // (200, then 300) to show which of them the form has taken.
        f.server.enqueue(RecordingServer::Reply::json(200, R"({"RATE_LIMIT_MAX":200})").held());
        f.server.enqueue(RecordingServer::Reply::json(200, R"({"RATE_LIMIT_MAX":300})").held());
        emit f.socket.eventReceived(SocketEvent{QUuid::createUuid(), IssueRealtimeEvent::settingsUpdated()});
        // The first reload must be under way before the flood starts; otherwise the 500 events
        // would not all fall inside a running load.
        QTRY_COMPARE(f.server.heldCount(), 1);
        for (int i = 0; i < 500; ++i)
            emit f.socket.eventReceived(SocketEvent{QUuid::createUuid(), IssueRealtimeEvent::settingsUpdated()});
        f.server.releaseHeld();
        QTRY_COMPARE(view.rateLimitMaxField()->text(), u"200"_s);
        // Releasing the first reply lets the form show 200 and then starts the follow-up reload,
        // which is held in turn. Waiting for it here keeps the second release from coming too
        // early and releasing nothing.
        QTRY_COMPARE(f.server.heldCount(), 1);
        f.server.releaseHeld();
        QTRY_COMPARE(view.rateLimitMaxField()->text(), u"300"_s);
        QTRY_VERIFY(!view.model()->isLoading());
        // One first load, one reload for the first event and one for the 500 that came during it:
        // 501 events cost two requests.
        QCOMPARE(f.requestsTo(u"/v1/settings"_s), 3);
    }

    void settingsFormSavesAndTells()
    {
        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(200, runtimeSettings));
        AdminSettingsView view(f.context());
        view.show();
        QTRY_COMPARE(view.maxUploadBytesField()->text(), u"8388608"_s);
        QCOMPARE(view.maxUploadBytesField()->placeholderText(), u"p. ej. 8388608"_s);
        QCOMPARE(view.maxUploadBytesField()->width(), 140);

        // Nothing has been edited yet, so the save ends at once with a message on the error line.
        // The checks need no waiting because no request is involved.
        view.saveButton()->click();
        QVERIFY(view.errorLine()->isVisible());
        QCOMPARE(view.errorText()->text(), u"No has hecho ningún cambio."_s);

        view.maxUploadBytesField()->clear();
        QTest::keyClicks(view.maxUploadBytesField(), u"8 MB"_s);
        view.saveButton()->click();
        QCOMPARE(view.errorText()->text(), AdminSettingsViewModel::maxUploadBytesInvalidText);
        // Still just the first load: neither the unchanged form nor "8 MB" got as far as a request
        // on this path.
        QCOMPARE(f.requestsTo(u"/v1/settings"_s), 1);

        view.maxUploadBytesField()->clear();
        QTest::keyClicks(view.maxUploadBytesField(), u"1048576"_s);
        // The delay keeps the save open while the next two checks look at the disabled button and
        // its missing label.
        f.server.enqueue(RecordingServer::Reply::json(200, R"({"MAX_UPLOAD_BYTES":1048576})").withDelay(200ms));
        view.saveButton()->click();
        QVERIFY(!view.saveButton()->isEnabled());
        QVERIFY(view.saveButton()->text().isEmpty()); // the small spinner instead
        QTRY_VERIFY(view.savedNotice()->isVisible());
        QVERIFY(!view.errorLine()->isVisible());
        // The body holds the edited setting alone. The rate limit values were loaded too, but they
        // are unchanged and are not sent.
        QCOMPARE(f.server.lastRequest().body, R"({"MAX_UPLOAD_BYTES":1048576})");
        QCOMPARE(view.saveButton()->text(), u"Guardar cambios"_s);
    }

    // A screen reader sets a field's text without typing it: the model takes it, a save sends it
    // and only then tells it was saved.
    void settingsTakeAssistiveText_data()
    {
        // Each row names a field by its accessible name and the model property behind it, then
        // gives the text to set and the exact body a save must send. Number fields go out as JSON
        // numbers without quotes, the email and the URLs as strings.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("max upload") << u"Tamaño máximo (bytes)"_s << QByteArray("maxUploadBytes") << u"1048576"_s
                                    << QByteArray(R"({"MAX_UPLOAD_BYTES":1048576})");
        QTest::newRow("window") << u"Ventana (ms)"_s << QByteArray("rateLimitWindowMs") << u"30000"_s
                                << QByteArray(R"({"RATE_LIMIT_WINDOW_MS":30000})");
        QTest::newRow("max requests") << u"Máximo de peticiones"_s << QByteArray("rateLimitMax") << u"250"_s
                                      << QByteArray(R"({"RATE_LIMIT_MAX":250})");
        QTest::newRow("admin email") << u"Email del administrador"_s << QByteArray("adminEmail") << u"yo@example.com"_s
                                     << QByteArray(R"({"ADMIN_EMAIL":"yo@example.com"})");
        // Plain literals here: moc misreads "//" inside a raw string.
        QTest::newRow("public URL") << u"URL pública"_s << QByteArray("publicURL") << u"https://tareas.example.com"_s
                                    << QByteArray("{\"PUBLIC_URL\":\"https://tareas.example.com\"}");
        QTest::newRow("Mailpit URL") << u"URL de Mailpit"_s << QByteArray("mailpitURL") << u"http://mail.example.com"_s
                                     << QByteArray("{\"MAILPIT_URL\":\"http://mail.example.com\"}");
    }

    void settingsTakeAssistiveText()
    {
        QFETCH(QString, field);
        QFETCH(QByteArray, property);
        QFETCH(QString, text);
        QFETCH(QByteArray, body);
        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(200, runtimeSettings));
        AdminSettingsView view(f.context());
        view.show();
        // The load has to finish first. It fills the whole form, so a text set earlier would be
        // overwritten when the reply came in.
        QTRY_COMPARE(view.rateLimitMaxField()->text(), u"100"_s);

        QLineEdit *edit = fieldNamed(&view, field);
        QVERIFY(setTextAsAssistiveTechnology(edit, text));
        // Read before saving, so a failure here means the text never left the field, while a
        // failure at the body check below means it was lost on the way to the request.
        QCOMPARE(view.model()->property(property.constData()).toString(), text);
        // The server answers with the very values it was sent, as if it had stored them. The field
        // must therefore still show the same text once the save is done.
        f.server.enqueue(RecordingServer::Reply::json(200, body));
        view.saveButton()->click();
        QTRY_VERIFY(view.savedNotice()->isVisible());
        QVERIFY(!view.errorLine()->isVisible());
        QCOMPARE(f.server.lastRequest().body, body);
        QCOMPARE(edit->text(), text);
    }

    void settingsFirstLoadFailing()
    {
        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(500, "{}"));
        AdminSettingsView view(f.context());
        view.show();
        QTRY_COMPARE(view.currentContent(), view.errorView());
        QCOMPARE(view.errorView()->title(), u"No se pudo cargar la configuración"_s);
        QCOMPARE(view.errorView()->description(), u"Error del servidor (500)."_s);
        // Delayed because the busy page is checked straight after the click, without waiting; this
        // time the load succeeds and leads to the form.
        f.server.enqueue(RecordingServer::Reply::json(200, runtimeSettings).withDelay(200ms));
        view.errorView()->actionButton()->click();
        QCOMPARE(view.currentContent()->objectName(), u"busy"_s);
        QTRY_COMPARE(view.currentContent(), view.form());
    }

    void usersRowsAndDeletion()
    {
        Fixture f;
        UsersScreen screen(f);
        AdminUsersView &view = screen.view;
        QWidget &window = screen.window;
        QTRY_COMPARE(view.list()->model()->rowCount(), 2);
        QCOMPARE(view.actions().first()->text(), u"Nuevo usuario"_s);

        // The signed-in administrator cannot delete their own account.
        const QModelIndex own = view.list()->model()->index(0, 0);
        const QModelIndex other = view.list()->model()->index(1, 0);
        QVERIFY(!view.delegate()->canDelete(own));
        QVERIFY(view.delegate()->canDelete(other));
        QSignalSpy deletions(view.delegate(), &AdminUserRowDelegate::deleteRequested);
        // The delete link is painted by the delegate and is no widget of its own, so there is
        // nothing to click directly. deleteRect() works out its place from a style option, which
        // needs the list's font and the row's rectangle; only the rectangle changes between the
        // two clicks.
        QStyleOptionViewItem option;
        option.initFrom(view.list());
        option.rect = view.list()->visualRect(own);
        QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {}, view.delegate()->deleteRect(option).center());
        QCOMPARE(deletions.count(), 0);
        QVERIFY(!view.deleteConfirmation());
        option.rect = view.list()->visualRect(other);
        QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {}, view.delegate()->deleteRect(option).center());
        QCOMPARE(deletions.count(), 1);

        // The alert: its title, then "Cancelar" and "Borrar" in that order.
        QDialog *alert = view.deleteConfirmation();
        QVERIFY(alert && alert->isVisible());
        QCOMPARE(alert->findChild<QLabel *>(u"alertTitle"_s)->text(), u"¿Borrar a luis?"_s);
        QList<QPushButton *> buttons = alert->findChildren<QPushButton *>();
        // findChildren() follows the object tree and not the layout, so the buttons are sorted by
        // their horizontal position before their order on screen is checked.
        std::sort(buttons.begin(), buttons.end(), [](QPushButton *a, QPushButton *b) { return a->x() < b->x(); });
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons.at(0)->text(), u"Cancelar"_s);
        QCOMPARE(buttons.at(1)->text(), u"Borrar"_s);
        f.server.enqueue(RecordingServer::Reply::empty(204));
        buttons.at(1)->click();
        // The row leaves once the server has confirmed with 204, and the total drops from 2 to 1
        // with it.
        QTRY_COMPARE(view.list()->model()->rowCount(), 1);
        QCOMPARE(f.server.lastRequest().method, "DELETE");
        QCOMPARE(f.server.lastRequest().path, u"/v1/users/2"_s);
        QCOMPARE(view.model()->total(), 1);

        // A failed deletion keeps the row and shows the text above the list.
        view.confirmDelete(view.model()->users().first());
        f.server.enqueue(RecordingServer::Reply::json(404, "{}"));
        buttonTitled(view.deleteConfirmation(), u"Borrar"_s)->click();
        QTRY_VERIFY(view.errorLine()->isVisible());
        QCOMPARE(view.errorLine()->text(), u"Recurso no encontrado."_s);
        QCOMPARE(view.list()->model()->rowCount(), 1);
    }

    // The row links without a mouse: Delete and Return on the current row, and its context menu.
    void usersRowsByKeyboard()
    {
        Fixture f;
        UsersScreen screen(f);
        AdminUsersView &view = screen.view;
        QWidget &window = screen.window;
        // Keyboard focus needs an active window, so the test waits for activation before it sets
        // the focus and sends keys.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_COMPARE(view.list()->model()->rowCount(), 2);
        // The actions belong to the list itself. With Qt::ActionsContextMenu Qt builds the context
        // menu from them, so checking their order, text and enabled state checks the menu without
        // opening it.
        const QList<QAction *> menu = view.list()->actions();
        QCOMPARE(menu.size(), 2);
        QCOMPARE(menu.at(0)->text(), u"Editar"_s);
        QCOMPARE(menu.at(1)->text(), u"Borrar"_s);
        QCOMPARE(view.list()->contextMenuPolicy(), Qt::ActionsContextMenu);

        // Their own account: "Borrar" is off, the Delete key does nothing.
        view.list()->setFocus();
        view.list()->setCurrentIndex(view.list()->model()->index(0, 0));
        QVERIFY(menu.at(0)->isEnabled());
        QVERIFY(!menu.at(1)->isEnabled());
        QTest::keyClick(view.list(), Qt::Key_Delete);
        QVERIFY(!view.deleteConfirmation());

        // Moving to luis's row has to switch "Borrar" back on: the action's state follows the
        // current row.
        view.list()->setCurrentIndex(view.list()->model()->index(1, 0));
        QVERIFY(menu.at(1)->isEnabled());
        QTest::keyClick(view.list(), Qt::Key_Delete);
        QTRY_VERIFY(view.deleteConfirmation());
        QCOMPARE(view.deleteConfirmation()->findChild<QLabel *>(u"alertTitle"_s)->text(), u"¿Borrar a luis?"_s);
        // Cancelling clears deleteConfirmation() again, possibly a moment later, hence the wait.
        // It also leaves luis in the list, still current, for the Return key below.
        view.deleteConfirmation()->reject();
        QTRY_VERIFY(!view.deleteConfirmation());

        QTest::keyClick(view.list(), Qt::Key_Return);
        QTRY_VERIFY(view.editorSheet() && view.editorSheet()->findChild<AdminUserEditorView *>());
    }

    void editorSheetSavesIntoTheList()
    {
        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(200, users));
        QWidget window;
        AdminUsersView view(f.context(), &window);
        window.resize(700, 500);
        window.show();
        QTRY_COMPARE(view.list()->model()->rowCount(), 2);

        view.createAction()->trigger();
        QDialog *sheet = view.editorSheet();
        QVERIFY(sheet && sheet->isVisible());
        QCOMPARE(sheet->size(), QSize(440, 380));
        auto *editor = sheet->findChild<AdminUserEditorView *>();
        QVERIFY(editor->usernameField()->isEnabled());
        QCOMPARE(editor->roleField()->currentText(), u"Usuario"_s);
        QCOMPARE(editor->submitButton()->text(), u"Crear usuario"_s);
        // Two characters are one short of the minimum. The form refuses them by itself, so the
        // server has still seen a single request, the one that loaded the list.
        QTest::keyClicks(editor->usernameField(), u"ab"_s);
        editor->submitButton()->click();
        QVERIFY(editor->errorLabel()->isVisible());
        QCOMPARE(editor->errorLabel()->text(), u"El usuario debe tener al menos 3 caracteres."_s);
        QCOMPARE(f.server.requestCount(), 1);

        // Adds to the text already there: "ab" becomes "abc", which has exactly the three
        // characters required.
        QTest::keyClicks(editor->usernameField(), u"c"_s);
        editor->passwordField()->setText(u"secreto123"_s);
        editor->roleField()->setCurrentIndex(1);
        // Changing the index from code does not emit activated(), which Qt keeps for a choice made
        // by the user. The test emits it by hand so the form takes the new role.
        emit editor->roleField()->activated(1);
        f.server.enqueue(RecordingServer::Reply::json(201, R"({"id":40,"username":"abc","role":"admin"})"));
        // A QPointer turns null when its object is destroyed, so the wait below checks that the
        // sheet is really deleted after saving and not merely hidden.
        QPointer<QDialog> guard(sheet);
        editor->submitButton()->click();
        QTRY_VERIFY(!guard);
        // The email was left blank and its key is missing from the body, not sent as an empty
        // string.
        QCOMPARE(f.server.lastRequest().body, R"({"username":"abc","password":"secreto123","role":"admin"})");
        // The new account goes to the top of the list and the total rises from 2 to 3, with no
        // further request needed for it.
        QCOMPARE(view.model()->users().first().id, 40);
        QCOMPARE(view.model()->total(), 3);

        // Edit mode: the name is fixed and the title says so.
        view.edit(view.model()->users().at(2));
        editor = view.editorSheet()->findChild<AdminUserEditorView *>();
        QVERIFY(!editor->usernameField()->isEnabled());
        QCOMPARE(editor->usernameField()->text(), u"luis"_s);
        QCOMPARE(editor->submitButton()->text(), u"Guardar cambios"_s);
        QCOMPARE(editor->passwordField()->title(), u"Dejar en blanco para no cambiarla"_s);
        editor->cancelButton()->click();
        QTRY_VERIFY(!view.editorSheet());
    }

    // The wheel over the role picker changes it only once the user has focused it.
    void userEditorRoleTakesTheWheelOnlyWithFocus()
    {
        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(200, users));
        QWidget window;
        AdminUsersView view(f.context(), &window);
        window.resize(700, 500);
        window.show();
        QTRY_COMPARE(view.list()->model()->rowCount(), 2);
        view.createAction()->trigger();
        // hasFocus() is true only in an active window, so without this wait the focus checks below
        // would say nothing about the picker.
        QVERIFY(QTest::qWaitForWindowActive(view.editorSheet()));
        auto *editor = view.editorSheet()->findChild<AdminUserEditorView *>();
        QComboBox *role = editor->roleField();
        QVERIFY(!role->hasFocus());
        // The same turn of the wheel is sent twice. Without focus the role has to stay "Usuario";
        // with focus it moves on to the next entry, "Administrador", which proves that the first
        // turn was ignored and not simply too weak.
        wheelOver(role, -1);
        QCOMPARE(role->currentText(), u"Usuario"_s);
        role->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(role->hasFocus());
        wheelOver(role, -1);
        QCOMPARE(role->currentText(), u"Administrador"_s);
    }

    // The account sheet's texts set by a screen reader reach the form and the request.
    void userEditorTakesAssistiveText_data()
    {
        // "create" chooses between a new account and luis's existing one. The other columns give
        // the field's accessible name, the draft text it should reach, the text to set, and the
        // path and body expected on saving.
        QTest::addColumn<bool>("create");
        QTest::addColumn<QString>("field");
        QTest::addColumn<UserDraftText>("draftText");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");

        // The test first types "marta" and then sets "mario" over it, so the body shows that the
        // new text replaces the typed one and is not added to it.
        QTest::newRow("new account's name") << true << u"Usuario"_s << &AdminUserDraft::username << u"mario"_s << u"/v1/users"_s
                                            << QByteArray(R"({"username":"mario","password":"secreto123","role":"user"})");
        QTest::newRow("new account's email")
            << true << u"Email"_s << &AdminUserDraft::email << u"marta@example.com"_s << u"/v1/users"_s
            << QByteArray(R"({"username":"marta","email":"marta@example.com","password":"secreto123","role":"user"})");
        QTest::newRow("password") << true << u"Contraseña"_s << &AdminUserDraft::password << u"otra-clave-9"_s << u"/v1/users"_s
                                  << QByteArray(R"({"username":"marta","password":"otra-clave-9","role":"user"})");
        // An existing account goes to its own path, and the body holds the changed email alone;
        // name, role and the blank password are left out.
        QTest::newRow("existing account's email") << false << u"Email"_s << &AdminUserDraft::email << u"luis@example.com"_s << u"/v1/users/2"_s
                                                  << QByteArray(R"({"email":"luis@example.com"})");
    }

    void userEditorTakesAssistiveText()
    {
        QFETCH(bool, create);
        QFETCH(QString, field);
        QFETCH(UserDraftText, draftText);
        QFETCH(QString, text);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        Fixture f;
        QWidget window;
        window.show();
        const AdminUser luis{2, u"luis"_s, std::nullopt, u"user"_s, std::nullopt};
        // Collects what the sheet reports through its callback, which holds a reference to this
        // list. It is declared before the sheet is opened so that it exists whenever the callback
        // runs.
        QList<AdminUser> saved;
        QDialog *sheet = AdminUserEditorView::open(f.context(), create ? AdminUserEditorMode::create() : AdminUserEditorMode::edit(luis),
                                                   [&](const AdminUser &user) { saved.append(user); }, &window);
        auto *editor = sheet->findChild<AdminUserEditorView *>();
        // A new account needs a name and a password before it can be saved. They are typed first,
        // and the row's own text then replaces one of them or fills the email.
        if (create) {
            QTest::keyClicks(editor->usernameField(), u"marta"_s);
            QTest::keyClicks(fieldNamed(editor, u"Contraseña"_s), u"secreto123"_s);
        }

        QVERIFY(setTextAsAssistiveTechnology(fieldNamed(editor, field), text));
        QCOMPARE(editor->model()->draft().*draftText, text);
        // The answer is the same account for every row, whatever was sent, because this test looks
        // at the request and at the callback, not at the returned values.
        f.server.enqueue(RecordingServer::Reply::json(create ? 201 : 200, R"({"id":2,"username":"luis","role":"user"})"));
        editor->submitButton()->click();
        // The callback must have run exactly once. Waiting for it also makes sure the request has
        // been recorded before its path and body are read.
        QTRY_COMPARE(saved.size(), 1);
        QCOMPARE(f.server.lastRequest().path, path);
        QCOMPARE(f.server.lastRequest().body, body);
    }
};

// Supplies main() with a QApplication, which widgets require. The class is defined in this source
// file, so the moc output is included after it, where the full definition is known.
QTEST_MAIN(tst_PanelViews)
#include "tst_PanelViews.moc"
