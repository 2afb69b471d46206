/*
 * Runs the preferences window against a local recording server that plays the release feed, and
 * checks its layout, status rows, theme picker and the fate of a check when the window closes. A
 * test queues a reply, builds an update checker and shows the window, whose opening starts a
 * check; once the checker is idle the visible texts are compared. The reply has to be queued
 * before the step that causes its request. Server and settings are made afresh for each test,
 * while checkers and windows are locals that point to them and are gone before cleanup.
 */
#include "core/AppSettings.h"
#include "core/NetworkAccess.h"
#include "shell/PreferencesView.h"
#include "shell/UpdateChecker.h"
#include "support/Accessibility.h"
#include "support/RecordingServer.h"
#include "support/TestSettings.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Replies are queued one per expected request, in order.
const QString feedPath = QStringLiteral("/repos/tarnvik/orvanta/releases");

// A feed element for "<version>-<build>", with or without a disk image among its assets.
QJsonObject releaseJson(const QString &versionAndBuild, bool withDiskImage)
{
    const QString tag = UpdateChecker::tagPrefix + versionAndBuild;
    const QString image = QStringLiteral("Orvanta") + UpdateChecker::diskImageSuffix;
    QJsonArray assets;
    if (withDiskImage)
        assets.append(QJsonObject{{"name", image}, {"browser_download_url", "https://example.com/" + image}});
    return QJsonObject{{"tag_name", tag},
                       {"html_url", "https://example.com/releases/" + tag},
                       {"draft", false},
                       {"assets", assets}};
}

RecordingServer::Reply feed(const QJsonArray &releases)
{
    return RecordingServer::Reply::json(200, releases);
}

// The texts of the visible labels and buttons of the window, top to bottom.
QStringList visibleTexts(const QWidget &window)
{
    QStringList texts;
    // The order is that of the object tree, not of the coordinates, so comparisons rely on the
    // widgets being created from top to bottom.
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        // Asks whether the widget would show along with the window, so rows hidden on purpose drop
        // out whether or not the window itself is on screen.
        if (!widget->isVisibleTo(&window))
            continue;
        if (auto *label = qobject_cast<QLabel *>(widget); label && !label->text().isEmpty())
            texts << label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            texts << button->text();
    }
    return texts;
}

// Matches the current text exactly and returns null otherwise. A button whose text changes during
// a check is found under the text it has at that moment; the pointer stays usable afterwards, as
// long as the window lives.
QPushButton *buttonTitled(const QWidget &window, const QString &title)
{
    for (QPushButton *button : window.findChildren<QPushButton *>()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

} // namespace

class tst_PreferencesView : public QObject
{
    Q_OBJECT

private:
    // The defaults, 1.4.2 build 37, are the installed version that the rows of
    // statusRowsFollowTheCheck are measured against. The server has to be listening already,
    // because its address is copied into the configuration here.
    std::unique_ptr<UpdateChecker> makeChecker(const QString &version = "1.4.2", const QString &build = "37")
    {
        UpdateChecker::Configuration configuration;
        configuration.releaseFeedBaseURL = m_server->url().toString();
        configuration.releaseRepository = QStringLiteral("tarnvik/orvanta");
        configuration.versionText = version;
        configuration.buildText = build;
        return std::make_unique<UpdateChecker>(sharedNetworkAccessManager(), configuration);
    }

    // Shows a window and waits for the check its opening starts.
    std::unique_ptr<PreferencesView> openAndWait(UpdateChecker &checker)
    {
        auto window = std::make_unique<PreferencesView>(m_settings.get(), &checker);
        window->show();
        // Taken after show() and before events are processed, on the understanding that the new
        // request has not reached the server yet; the wait below is then for exactly one more.
        const int before = m_server->requestCount();
        // The check macros leave their function with a bare return, which a function returning a
        // window cannot have. Inside the lambda they end only the lambda: a failure is recorded
        // and the window is still handed back.
        [&] {
            QVERIFY(m_server->waitForRequests(before + 1));
            QCOMPARE(m_server->lastRequest().path, feedPath);
        }();
        // The request arriving is not the end of the check: the reply has to be processed before
        // the status rows can be read.
        [&] { QTRY_VERIFY(!checker.isChecking()); }();
        return window;
    }

    std::unique_ptr<RecordingServer> m_server;
    std::unique_ptr<AppSettings> m_settings;

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void layoutAndTexts();
    void openingChecksEvenRightAfterACheck();
    void statusRowsFollowTheCheck_data();
    void statusRowsFollowTheCheck();
    void failedCheckKeepsAKnownNewerRelease();
    void installedVersionWithoutNumericBuild();
    void buttonCheckOutlivesTheWindow();
    void closingCancelsTheOpeningCheck_data();
    void closingCancelsTheOpeningCheck();
    void themePickerWritesAtOnce();
    void screenshots();
};

void tst_PreferencesView::initTestCase()
{
    useTestSettings();
    // A fixed font and a fixed appearance keep text widths and pictures from depending on the
    // desktop's settings.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    applyAppearance(AppearanceMode::light);
}

void tst_PreferencesView::init()
{
    // Cleared before AppSettings is created, so that it starts from its defaults and not from a
    // theme stored by the previous test.
    QSettings().clear();
    m_server = std::make_unique<RecordingServer>();
    QVERIFY(m_server->isListening());
    m_settings = std::make_unique<AppSettings>();
}

void tst_PreferencesView::cleanup()
{
    m_settings.reset();
    m_server.reset();
}

void tst_PreferencesView::layoutAndTexts()
{
    // An empty list of releases is a successful check that finds nothing, which gives the shortest
    // set of rows.
    m_server->enqueue(feed({}));
    auto checker = makeChecker();
    auto window = openAndWait(*checker);

    // 480 wide plus 20 on every side.
    QCOMPARE(window->width(), 520);
    const QList<QGroupBox *> sections = window->findChildren<QGroupBox *>();
    QCOMPARE(sections.size(), 2);
    QCOMPARE(sections[0]->title(), QStringLiteral("Actualizaciones"));
    QCOMPARE(sections[1]->title(), QStringLiteral("Apariencia"));
    QCOMPARE(sections[0]->geometry().left(), 20);
    QVERIFY(sections[0]->geometry().top() >= 20);
    // QRect::bottom() is the last row inside the box, hence the extra 1: in a window 300 high a
    // box ending at row 279 leaves 300 - 279 - 1 = 20.
    QCOMPARE(window->height() - sections[1]->geometry().bottom() - 1, 20);
    QVERIFY(sections[0]->geometry().bottom() < sections[1]->geometry().top());

    QCOMPARE(visibleTexts(*window),
             (QStringList{"Versión instalada: 1.4.2 (build 37)", "No hay actualizaciones pendientes.",
                          "Buscar actualizaciones ahora", "Tema", "Automático", "Claro", "Oscuro"}));
    // Every control is named for assistive technology.
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        if (button->isVisibleTo(window.get()))
            QCOMPARE(button->accessibleName(), button->text());
    }
}

void tst_PreferencesView::openingChecksEvenRightAfterACheck()
{
    m_server->enqueue(feed({}));
    auto checker = makeChecker();
    {
        // The scope closes the first window but keeps the checker, so the second opening meets one
        // that has just finished a check.
        auto first = openAndWait(*checker);
        QCOMPARE(m_server->requestCount(), 1);
    }
    // A second opening checks again, though the last check ended a moment ago.
    m_server->enqueue(feed({}).withDelay(300ms));
    // Opened by hand because openAndWait() returns only after the check, and the state during it
    // is what matters here. The delayed reply keeps that state long enough to be examined.
    PreferencesView window(m_settings.get(), checker.get());
    window.show();
    QVERIFY(checker->isChecking());
    // While a check runs, the earlier "nothing pending" result is withdrawn instead of being shown
    // as current.
    QCOMPARE(window.updateStatus(), PreferencesView::UpdateStatus::None);
    QPushButton *check = buttonTitled(window, QStringLiteral("Comprobando…"));
    QVERIFY(check);
    QVERIFY(!check->isEnabled());
    QCOMPARE(check->accessibleName(), QStringLiteral("Comprobando…"));
    QVERIFY(!visibleTexts(window).contains(QStringLiteral("No hay actualizaciones pendientes.")));

    QVERIFY(m_server->waitForRequests(2));
    QTRY_VERIFY(!checker->isChecking());
    // The same button object comes back to life with its usual text, so the pointer found under
    // "Comprobando…" is still the right one.
    QVERIFY(check->isEnabled());
    QCOMPARE(check->text(), QStringLiteral("Buscar actualizaciones ahora"));
    QVERIFY(visibleTexts(window).contains(QStringLiteral("No hay actualizaciones pendientes.")));
}

// The status travels as int, so the enumeration needs no registration with the meta-type system.
// The installed version is 1.4.2 build 37 in every row.
void tst_PreferencesView::statusRowsFollowTheCheck_data()
{
    QTest::addColumn<QJsonArray>("releases");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("rows");
    const QString none = QStringLiteral("No hay actualizaciones pendientes.");

    QTest::newRow("newer with disk image")
        << QJsonArray{releaseJson("1.5.0-40", true)} << int(PreferencesView::UpdateStatus::NewerRelease)
        << QStringList{"Hay una versión nueva: 1.5.0 (build 40)", "Descargar…"};
    // The release is announced all the same, but without an image there is nothing to download and
    // the "Descargar…" button is missing.
    QTest::newRow("newer without disk image")
        << QJsonArray{releaseJson("1.5.0-40", false)} << int(PreferencesView::UpdateStatus::NewerRelease)
        << QStringList{"Hay una versión nueva: 1.5.0 (build 40)"};
    // Equal versions are decided by the build: 38 is above 37.
    QTest::newRow("same build is newer")
        << QJsonArray{releaseJson("1.4.2-38", false)} << int(PreferencesView::UpdateStatus::NewerRelease)
        << QStringList{"Hay una versión nueva: 1.4.2 (build 38)"};
    QTest::newRow("equal") << QJsonArray{releaseJson("1.4.2-37", true)}
                           << int(PreferencesView::UpdateStatus::UpToDate) << QStringList{none};
    // The version outweighs the build: 1.3 is below 1.4.2, although build 90 is above 37.
    QTest::newRow("older") << QJsonArray{releaseJson("1.3-90", true)}
                           << int(PreferencesView::UpdateStatus::UpToDate) << QStringList{none};
    QTest::newRow("nothing qualifies") << QJsonArray{} << int(PreferencesView::UpdateStatus::UpToDate)
                                       << QStringList{none};
}

void tst_PreferencesView::statusRowsFollowTheCheck()
{
    QFETCH(QJsonArray, releases);
    QFETCH(int, status);
    QFETCH(QStringList, rows);
    m_server->enqueue(feed(releases));
    auto checker = makeChecker();
    auto window = openAndWait(*checker);
    QCOMPARE(int(window->updateStatus()), status);
    QStringList expected{"Versión instalada: 1.4.2 (build 37)"};
    expected << rows << "Buscar actualizaciones ahora";
    // Only the leading texts are compared, since the theme section follows them. An unexpected
    // extra row would still fail, because it would push the check button out of its place.
    QCOMPARE(visibleTexts(*window).mid(0, expected.size()), expected);
}

void tst_PreferencesView::failedCheckKeepsAKnownNewerRelease()
{
    m_server->enqueue(RecordingServer::Reply::json(500, QByteArray("{}")));
    auto checker = makeChecker();
    auto window = openAndWait(*checker);
    QCOMPARE(window->updateStatus(), PreferencesView::UpdateStatus::Failure);
    // Position 1 is the status row, directly below the installed version.
    QCOMPARE(visibleTexts(*window).mid(1, 1), QStringList{"No se pudo comprobar si hay una versión nueva."});

    // A later check finds a newer release; the next one fails: the release stays on show.
    m_server->enqueue(feed({releaseJson("2.0-1", true)}));
    QTest::mouseClick(buttonTitled(*window, QStringLiteral("Buscar actualizaciones ahora")), Qt::LeftButton);
    // The server counts from the start of the test: the opening made the first request, this click
    // the second and the next one the third.
    QVERIFY(m_server->waitForRequests(2));
    QTRY_VERIFY(!checker->isChecking());
    QCOMPARE(window->updateStatus(), PreferencesView::UpdateStatus::NewerRelease);

    m_server->enqueue(RecordingServer::Reply::json(503, QByteArray("{}")));
    QTest::mouseClick(buttonTitled(*window, QStringLiteral("Buscar actualizaciones ahora")), Qt::LeftButton);
    QVERIFY(m_server->waitForRequests(3));
    QTRY_VERIFY(!checker->isChecking());
    // The failure is recorded in the checker even though the window does not show it: a known
    // newer release takes precedence over the error.
    QVERIFY(checker->lastError());
    QCOMPARE(window->updateStatus(), PreferencesView::UpdateStatus::NewerRelease);
    const QStringList texts = visibleTexts(*window);
    QVERIFY(texts.contains(QStringLiteral("Hay una versión nueva: 2.0 (build 1)")));
    QVERIFY(!texts.contains(QStringLiteral("No se pudo comprobar si hay una versión nueva.")));
}

void tst_PreferencesView::installedVersionWithoutNumericBuild()
{
    m_server->enqueue(feed({}));
    // "1.0.3" is not a whole number, so the build counts as 0 and is displayed that way.
    auto checker = makeChecker(QStringLiteral("2.1"), QStringLiteral("1.0.3"));
    auto window = openAndWait(*checker);
    QCOMPARE(visibleTexts(*window).constFirst(), QStringLiteral("Versión instalada: 2.1 (build 0)"));
}

void tst_PreferencesView::buttonCheckOutlivesTheWindow()
{
    m_server->enqueue(feed({}));
    auto checker = makeChecker();
    auto window = openAndWait(*checker);
    // The delay keeps the check running while the window is destroyed. One started by the button
    // belongs to the checker and finishes with its result, whereas one started by opening ends
    // with the window, as closingCancelsTheOpeningCheck shows.
    m_server->enqueue(feed({releaseJson("1.5.0-40", true)}).withDelay(200ms));
    QTest::mouseClick(buttonTitled(*window, QStringLiteral("Buscar actualizaciones ahora")), Qt::LeftButton);
    QVERIFY(checker->isChecking());
    window.reset();
    QVERIFY(m_server->waitForRequests(2));
    QTRY_VERIFY(!checker->isChecking());
    QVERIFY(checker->isUpdateAvailable());
    QVERIFY(!checker->lastError());
}

void tst_PreferencesView::closingCancelsTheOpeningCheck_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("window closed") << false;
    QTest::newRow("window destroyed") << true;
}

// Closing hides the window but leaves the object alive, destroying removes it; both have to cancel
// the check.
void tst_PreferencesView::closingCancelsTheOpeningCheck()
{
    QFETCH(bool, destroy);
    m_server->enqueue(feed({releaseJson("1.5.0-40", true)}).withDelay(500ms));
    auto checker = makeChecker();
    auto window = std::make_unique<PreferencesView>(m_settings.get(), checker.get());
    window->show();
    // The request must have arrived, so that a check under way is cancelled; the reply, held back
    // for 500 ms, would otherwise deliver release 1.5.0.
    QVERIFY(m_server->waitForRequests(1));
    QVERIFY(checker->isChecking());
    if (destroy)
        window.reset();
    else
        window->close();
    QTRY_VERIFY(!checker->isChecking());
    // A cancelled check ends like a failed one: the general error text, no release and no stored
    // time of a last check.
    QCOMPARE(checker->lastError(), std::optional<QString>(UpdateChecker::failureText));
    QVERIFY(!checker->latestRelease());
    QVERIFY(!userDefaults().contains(UpdateChecker::lastCheckedAtKey));
}

void tst_PreferencesView::themePickerWritesAtOnce()
{
    m_server->enqueue(feed({}));
    auto checker = makeChecker();
    auto window = openAndWait(*checker);
    QPushButton *automatic = buttonTitled(*window, QStringLiteral("Automático"));
    QPushButton *light = buttonTitled(*window, QStringLiteral("Claro"));
    QPushButton *dark = buttonTitled(*window, QStringLiteral("Oscuro"));
    QVERIFY(automatic && light && dark);
    // With the settings cleared, the default mode is the automatic one.
    QVERIFY(automatic->isChecked());
    QVERIFY(automatic->x() < light->x() && light->x() < dark->x());

    QTest::mouseClick(dark, Qt::LeftButton);
    QCOMPARE(m_settings->appearanceMode(), AppearanceMode::dark);
    // Read through a separate QSettings object, which shows that the choice is stored right away
    // and not just held in memory.
    QCOMPARE(QSettings().value(QStringLiteral("app.appearanceMode")).toString(), QStringLiteral("dark"));
    QVERIFY(dark->isChecked() && !automatic->isChecked());

    // A change made elsewhere shows in the picker.
    m_settings->setAppearanceMode(AppearanceMode::light);
    // The picker follows the setting as well as writing it, and the previously checked segment is
    // released.
    QVERIFY(light->isChecked() && !dark->isChecked());
    QTest::mouseClick(automatic, Qt::LeftButton);
    QCOMPARE(m_settings->appearanceMode(), AppearanceMode::automatic);

    // Assistive technology toggles a segment instead of clicking it.
    QVERIFY(doAccessibleAction(dark, QAccessibleActionInterface::toggleAction()));
    QCOMPARE(m_settings->appearanceMode(), AppearanceMode::dark);
    QVERIFY(dark->isChecked() && !automatic->isChecked());
}

void tst_PreferencesView::screenshots()
{
    const QString directory = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
    // Writes files only on request; an ordinary run reports the test as skipped.
    if (directory.isEmpty())
        QSKIP("set ORVANTA_SCREENSHOT_DIR to write the preferences window's pictures");
    QVERIFY(QDir().mkpath(directory));
    // The window follows the mode the way the application wires it.
    connect(m_settings.get(), &AppSettings::appearanceModeChanged, this,
            [this] { applyAppearance(m_settings->appearanceMode()); });

    struct Shot {
        QString file;
        AppearanceMode mode;
        RecordingServer::Reply reply;
    };
    const QList<Shot> shots{
        {"preferences-update-light.png", AppearanceMode::light, feed({releaseJson("1.5.0-40", true)})},
        {"preferences-update-dark.png", AppearanceMode::dark, feed({releaseJson("1.5.0-40", true)})},
        {"preferences-uptodate-light.png", AppearanceMode::light, feed({})},
        {"preferences-error-dark.png", AppearanceMode::dark, RecordingServer::Reply::json(500, QByteArray("{}"))},
    };
    for (const Shot &shot : shots) {
        // Set before the window is built, so that it is laid out in the right colours from the
        // beginning; the connection above applies the mode to the application.
        m_settings->setAppearanceMode(shot.mode);
        m_server->enqueue(shot.reply);
        // A new checker for each picture, since a release found for an earlier one would otherwise
        // hide the error row in the last.
        auto checker = makeChecker();
        auto window = openAndWait(*checker);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents(); // the relayout after the last texts changed
        QVERIFY(window->grab().save(directory + u'/' + shot.file));
    }
    // Puts the application back to the light appearance chosen in initTestCase(), which no other
    // step restores.
    m_settings->setAppearanceMode(AppearanceMode::light);
}

QTEST_MAIN(tst_PreferencesView)
#include "tst_PreferencesView.moc"
