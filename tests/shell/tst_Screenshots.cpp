// Renders the sign-in screen, the main window in light and dark, the preferences window and the
// account sheets (light and dark) to PNG files, and checks that each is drawn (not blank, at least
// the window's minimum size).
// scripts/screenshots.sh runs it on an X server with ORVANTA_SCREENSHOT_DIR set to keep the files.
#include "account/ContactView.h"
#include "account/ContactViewModel.h"
#include "account/ForgotPasswordView.h"
#include "account/ForgotPasswordViewModel.h"
#include "account/ProfileView.h"
#include "account/ProfileViewModel.h"
#include "account/ResetPasswordView.h"
#include "account/ResetPasswordViewModel.h"
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/NetworkAccess.h"
#include "core/SessionStore.h"
#include "live/SocketClient.h"
#include "shell/AppScreens.h"
#include "shell/DeepLinkRouter.h"
#include "shell/MainView.h"
#include "shell/PreferencesView.h"
#include "shell/RootView.h"
#include "shell/UpdateChecker.h"
#include "support/RecordingServer.h"
#include "support/Screenshots.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"
#include "ui/PasswordField.h"
#include "ui/ScreenContext.h"
#include "ui/ScreenRegistry.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_Screenshots : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        prepareScreenshots();
    }

    // Every text of the screens a test function saved reads on what it is drawn on.
    void cleanup() { m_folder.verifyTextsRead(); }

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
        settle();
        save(window, u"main-light.png"_s);
        saveAccountMenu(window, u"account-menu-light.png"_s);

        settings.setAppearanceMode(AppearanceMode::dark);
        applyAppearance(AppearanceMode::dark);
        settle();
        save(window, u"main-dark.png"_s);
        saveAccountMenu(window, u"account-menu-dark.png"_s);

        applyAppearance(AppearanceMode::light);
        PreferencesView preferences(&settings, &updates);
        preferences.show();
        QTRY_VERIFY(!updates.isChecking());
        settle();
        save(preferences, u"preferences.png"_s);
    }

    // The preferences window at its own size, light and dark, with the feed answering that the
    // installed version is the latest, or offering a newer one.
    void preferences_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("feedVersion");
        for (const bool dark : {false, true}) {
            QTest::addRow("%s, up to date", dark ? "dark" : "light") << dark << u"1.0.0"_s;
            QTest::addRow("%s, newer version", dark ? "dark" : "light") << dark << u"1.1.0"_s;
        }
    }

    void preferences()
    {
        QFETCH(bool, dark);
        QFETCH(QString, feedVersion);
        RecordingServer feed;
        const QString tag = u"macos-v%1-7"_s.arg(feedVersion);
        feed.route("GET", u"/repos/tarnvik/orvanta/releases"_s,
                   RecordingServer::Reply::json(200, u"[{\"tag_name\":\"%1\",\"html_url\":\"https://example.com/%1\",\"draft\":false,"
                                                     u"\"assets\":[{\"name\":\"Orvanta.dmg\",\"browser_download_url\":\"https://example.com/o.dmg\"}]}]"_s
                                                         .arg(tag)
                                                         .toUtf8()));
        AppSettings settings;
        UpdateChecker::Configuration configuration;
        configuration.releaseFeedBaseURL = feed.url().toString();
        configuration.releaseRepository = u"tarnvik/orvanta"_s;
        configuration.versionText = u"1.0.0"_s;
        configuration.buildText = u"7"_s;
        UpdateChecker updates(sharedNetworkAccessManager(), configuration);
        runTask(updates.check());
        QCOMPARE(updates.lastError(), std::nullopt);
        QCOMPARE(updates.isUpdateAvailable(), feedVersion != u"1.0.0"_s);

        applyAppearance(dark ? AppearanceMode::dark : AppearanceMode::light);
        PreferencesView preferences(&settings, &updates);
        preferences.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preferences) || QGuiApplication::platformName() == u"offscreen"_s);
        QTRY_VERIFY(!updates.isChecking());
        save(preferences, u"preferences-%1%2.png"_s.arg(feedVersion == u"1.0.0"_s ? u"up-to-date"_s : u"update"_s,
                                                          dark ? u"-dark"_s : u"-light"_s));
        applyAppearance(AppearanceMode::light);
    }

    void accountSheets_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // The four account sheets over a window, in the states a person sees most: the profile with its
    // photo and with the deletion panel open, the recovery's confirmation, a refused reset and a
    // filled contact form that the server turned down.
    void accountSheets()
    {
        QFETCH(bool, dark);
        const QString suffix = dark ? u"-dark.png"_s : u"-light.png"_s;
        applyAppearance(dark ? AppearanceMode::dark : AppearanceMode::light);

        RecordingServer server;
        QImage photo(96, 96, QImage::Format_RGB32);
        photo.fill(QColor(u"#7c5cff"_s));
        {
            QPainter painter(&photo);
            painter.setBrush(QColor(u"#f3d2b8"_s));
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(QPointF(48, 40), 20, 22);
            painter.drawEllipse(QPointF(48, 100), 38, 30);
        }
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        photo.save(&buffer, "PNG");
        server.route("GET", u"/uploads/avatars/7_thumb.png"_s, RecordingServer::Reply::text(200, png, "image/png"));
        AppSettings settings;
        settings.setServerURLString(server.url().toString());
        SessionStore session(KeychainService::inMemory(SessionStore::keychainService));
        runTask(session.signIn(u"tok"_s, SessionUser{7, u"maria.fernandez"_s, u"maria.fernandez@ayuntamiento-ejemplo.es"_s,
                                                     u"user"_s, u"/uploads/avatars/7.png"_s,
                                                     u"/uploads/avatars/7_thumb.png"_s}));
        QWidget window;
        window.resize(940, 620);
        window.show();
        const ScreenContext context{&settings, &session, nullptr, nullptr, appScreens()};
        const auto open = [&](AccountSheet sheet) {
            QDialog *dialog = appScreens()->openAccountSheet(sheet, context, &window);
            dialog->setAttribute(Qt::WA_DeleteOnClose, false);
            return std::unique_ptr<QDialog>(dialog);
        };

        auto profile = open(AccountSheet::profile);
        auto *profileView = profile->findChild<ProfileView *>();
        profileView->newPasswordField()->setText(u"corta"_s);
        profileView->currentPasswordField()->setText(u"actual"_s);
        runTask(profileView->model()->save(&settings, &session));
        settle();
        save(*profile, u"account-profile"_s + suffix);
        profileView->setShowDeleteConfirm(true);
        profileView->deletePasswordField()->setText(u"incorrecta"_s);
        server.enqueue(RecordingServer::Reply::json(403, R"({"error":"La contraseña no es correcta."})"));
        runTask(profileView->model()->deleteAccount(&settings, &session));
        settle();
        auto *scroll = profile->findChild<QScrollArea *>();
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        save(*profile, u"account-profile-deletion"_s + suffix);

        session.updateUser(SessionUser{7, u"maria.fernandez"_s, std::nullopt, u"user"_s, std::nullopt, std::nullopt});
        auto forgot = open(AccountSheet::forgotPassword);
        auto *forgotView = forgot->findChild<ForgotPasswordView *>();
        forgotView->emailField()->setText(u"maria.fernandez@ayuntamiento-ejemplo.es"_s);
        save(*forgot, u"account-forgot"_s + suffix);
        server.enqueue(RecordingServer::Reply::json(200, "{}"));
        runTask(forgotView->model()->submit(forgotView->emailField()->text(), &settings, &session));
        settle();
        save(*forgot, u"account-forgot-sent"_s + suffix);

        auto reset = open(AccountSheet::resetPassword);
        auto *resetView = reset->findChild<ResetPasswordView *>();
        resetView->tokenField()->setText(u"https://orvanta.example.com/restablecer?token=9f86d081884c7d65&lang=es"_s);
        resetView->newPasswordField()->setText(u"primavera-2026"_s);
        resetView->confirmPasswordField()->setText(u"primavera-2025"_s);
        runTask(resetView->model()->submit(resetView->tokenField()->text(), resetView->newPasswordField()->text(),
                                           resetView->confirmPasswordField()->text(), &settings, &session));
        settle();
        save(*reset, u"account-reset"_s + suffix);

        auto contact = open(AccountSheet::contact);
        auto *contactView = contact->findChild<ContactView *>();
        contactView->emailField()->setText(u"maria.fernandez@ayuntamiento-ejemplo.es"_s);
        contactView->subjectField()->setText(u"El plano del sótano no muestra las zonas nuevas"_s);
        contactView->messageField()->setPlainText(
            u"Buenos días:\n\nDesde ayer, al abrir el plano del sótano norte no aparecen las zonas que dibujamos "
            "la semana pasada (almacén, sala de calderas y pasillo de evacuación). En el resto de plantas se ven bien. "
            "¿Podéis revisarlo?\n\nGracias."_s);
        server.enqueue(RecordingServer::Reply::json(429, R"({"error":"Too many requests"})"));
        runTask(contactView->model()->send(&settings, &session));
        settle();
        save(*contact, u"account-contact"_s + suffix);

        applyAppearance(AppearanceMode::light);
    }

private:
    // The account menu open: the user's name, e-mail and role above its commands.
    void saveAccountMenu(RootView &window, const QString &name)
    {
        QMenu *menu = window.mainView()->accountMenu();
        menu->popup(window.mapToGlobal(QPoint(20, 20)));
        QTRY_VERIFY(menu->isVisible());
        settle();
        save(*menu, name);
        menu->close();
    }

    void save(QWidget &widget, const QString &name)
    {
        QVERIFY(widget.width() >= widget.minimumWidth() && widget.height() >= widget.minimumHeight());
        m_folder.save(widget, name);
    }

    ScreenshotFolder m_folder;
};

QTEST_MAIN(tst_Screenshots)
#include "tst_Screenshots.moc"
