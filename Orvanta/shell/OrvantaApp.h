#pragma once

#include "shell/PreferencesView.h"
#include "shell/RootView.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class AppSettings;
class DeepLinkRouter;
class KeychainService;
class QApplication;
class SessionStore;
class SocketClient;
class UpdateChecker;

// The application: owns the five long-lived objects, created once in this order and kept for the
// whole run (settings, session, real-time channel, deep-link router, update checker), opens the
// main windows (each a RootView sharing them) and the one settings window, applies the appearance
// and hands opened links to the router.
class OrvantaApp : public QObject
{
    Q_OBJECT

public:
    // The real keychain; tests may give an in-memory one.
    explicit OrvantaApp(QObject *parent = nullptr);
    explicit OrvantaApp(const KeychainService &keychain, QObject *parent = nullptr);
    ~OrvantaApp() override;

    // The process entry: names the application, loads Qt's translations, hands a link to an
    // already running instance (and ends), else restores the session, opens the first main
    // window and runs the event loop. The only command-line argument read is the link the
    // desktop passes when it opens an "orvanta:" URL.
    static int exec(QApplication &app);

    AppSettings *settings() const { return m_settings.get(); }
    SessionStore *session() const { return m_session.get(); }
    SocketClient *socket() const { return m_socket.get(); }
    DeepLinkRouter *router() const { return m_router.get(); }
    UpdateChecker *updateChecker() const { return m_updateChecker.get(); }

    // Opens the first main window and restores the session; the window shows its screen once the
    // stored session is known.
    QCoro::Task<> start();

    // Another main window sharing the five objects (the new-window command); it opens cascaded
    // from the window last active (or last opened), one title bar down and to the right.
    RootView *newWindow();
    // Where a window of `frameSize` cascades from `previousFrame`: `step` down and right, back to
    // the top-left of `available` when it would leave it there, and never beyond its far edges.
    static QPoint cascadedPosition(const QRect &previousFrame, const QSize &frameSize, const QRect &available, int step);
    QList<RootView *> windows() const;
    // Opens the settings window or brings it to the front.
    void showPreferences();
    PreferencesView *preferencesWindow() const { return m_preferences; }
    // A link handed to the application: its task id, if any, waits in the router.
    void openURL(const QString &url);
    // The application was started again, with a link or without (an empty text): the link is
    // opened, and the window showing its task, else the window last active, is restored,
    // raised and activated (a new one when none is open).
    void handOver(const QString &url);

private:
    void showAbout();

    // Declared in creation order; destroyed in reverse.
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<SessionStore> m_session;
    std::unique_ptr<SocketClient> m_socket;
    std::unique_ptr<DeepLinkRouter> m_router;
    std::unique_ptr<UpdateChecker> m_updateChecker;

    QList<QPointer<RootView>> m_windows;
    QPointer<RootView> m_lastActive;
    QPointer<PreferencesView> m_preferences;
};
