// Renders the sign-in screen, the main window in light and dark, and the preferences window to PNG
// files, and checks that each is drawn (not blank, at least the window's minimum size).
// scripts/screenshots.sh runs it on an X server with ORVANTA_SCREENSHOT_DIR set to keep the files.
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/NetworkAccess.h"
#include "core/SessionStore.h"
#include "shell/DeepLinkRouter.h"
#include "shell/MainView.h"
#include "shell/PreferencesWindow.h"
#include "shell/RootView.h"
#include "shell/SocketClient.h"
#include "shell/Theme.h"
#include "shell/UpdateChecker.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

bool isBlank(const QImage &image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            if (image.pixel(x, y) != first)
                return false;
        }
    }
    return true;
}

} // namespace

class tst_Screenshots : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        useTestSettings();
        userDefaults().clear();
        QApplication::setFont(QFont(u"DejaVu Sans"_s, 10));
        m_dir = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR", m_temporary.path());
        QDir().mkpath(m_dir);
    }

    void windows()
    {
        AppSettings settings;
        settings.setServerURLString(u"https://orvanta.example.com"_s);
        SessionStore session(KeychainService::inMemory(SessionStore::keychainService));
        SocketClient socket;
        DeepLinkRouter router;
        UpdateChecker::Configuration configuration;
        configuration.releaseFeedBaseURL = u"http://127.0.0.1:9"_s; // nothing there: the check fails at once
        UpdateChecker updates(sharedNetworkAccessManager(), configuration);
        userDefaults().setValue(UpdateChecker::lastCheckedAtKey, double(QDateTime::currentSecsSinceEpoch()));

        applyAppearance(AppearanceMode::light);
        RootView window(&settings, &session, &socket, &router, &updates);
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window) || QGuiApplication::platformName() == u"offscreen"_s);
        save(window, u"sign-in.png"_s);

        runTask(session.signIn(u"tok"_s, SessionUser{1, u"ana"_s, u"ana@example.com"_s, u"admin"_s, std::nullopt, std::nullopt}));
        QVERIFY(window.mainView());
        window.mainView()->push(42);
        window.mainView()->goBack();
        QTest::qWait(100);
        save(window, u"main-light.png"_s);

        settings.setAppearanceMode(AppearanceMode::dark);
        applyAppearance(AppearanceMode::dark);
        QTest::qWait(100);
        save(window, u"main-dark.png"_s);

        applyAppearance(AppearanceMode::light);
        PreferencesWindow preferences(&settings, &updates);
        preferences.show();
        QTRY_VERIFY(!updates.isChecking());
        QTest::qWait(100);
        save(preferences, u"preferences.png"_s);
    }

private:
    void save(QWidget &widget, const QString &name)
    {
        const QImage image = widget.grab().toImage();
        QVERIFY2(!isBlank(image), qPrintable(name));
        QVERIFY(image.width() >= widget.minimumWidth() && image.height() >= widget.minimumHeight());
        QVERIFY(image.save(QDir(m_dir).filePath(name)));
    }

    QTemporaryDir m_temporary;
    QString m_dir;
};

QTEST_MAIN(tst_Screenshots)
#include "tst_Screenshots.moc"
