#pragma once

#include "shell/AppRelease.h"

#include <QDialog>
#include <QMainWindow>
#include <QPointer>

#include <optional>

class AppSettings;
class DeepLinkRouter;
class LoginView;
class MainView;
class SessionStore;
class SocketClient;
class UpdateChecker;

// One main window: the sign-in screen while nobody is signed in, the main view otherwise, chosen
// again on every change of the session. The content (without the menu bar) is at least
// minimumContentWidth x minimumContentHeight. When it first comes on screen it runs the daily
// update check (cancelled if the window goes first), and while a newer release is known that this window has not dismissed it offers it in the
// "Nueva versión disponible" alert, over whichever screen is shown.
class RootView : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr int minimumContentWidth = 940;
    static constexpr int minimumContentHeight = 620;

    RootView(AppSettings *settings, SessionStore *session, SocketClient *socket, DeepLinkRouter *router,
             UpdateChecker *updateChecker, QWidget *parent = nullptr);
    ~RootView() override;

    // The last closed window's place and size ("window.geometry").
    static inline const QString windowGeometryKey = QStringLiteral("window.geometry");

    LoginView *loginView() const;
    MainView *mainView() const;

    // Shown while a newer release is known and differs from the one last dismissed here. Writing
    // false remembers the current latest release as dismissed; writing true stores nothing.
    bool isUpdateAlertPresented() const;
    void setUpdateAlertPresented(bool presented);
    std::optional<AppRelease> dismissedRelease() const { return m_dismissedRelease; }
    QDialog *updateAlert() const { return m_alert; }

    // The alert's message for a release.
    static QString updateMessage(const AppRelease &release);

    // Restores the window if minimised, raises it and gives it the keyboard focus.
    void bringToFront();

signals:
    void newWindowRequested();
    void settingsWindowRequested();
    void aboutRequested();
    void quitRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildMenus();
    void updateMinimumSize();
    void startDailyUpdateCheck();
    void showContentForSession();
    void refreshUpdateAlert();
    void closeAlertSilently();

    QPointer<AppSettings> m_settings;
    QPointer<SessionStore> m_session;
    QPointer<SocketClient> m_socket;
    QPointer<DeepLinkRouter> m_router;
    QPointer<UpdateChecker> m_updateChecker;

    std::optional<AppRelease> m_dismissedRelease;
    QPointer<QDialog> m_alert;
    std::optional<AppRelease> m_alertRelease; // the release the open alert shows
    bool m_updateTaskStarted = false;
    bool m_updateTaskPending = false;
};
