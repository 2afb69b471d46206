#pragma once

#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/MainPanel.h"
#include "ui/ScreenContext.h"

#include <memory>
#include <optional>

class AppSettings;
class ConnectionIndicator;
class ConnectionMonitor;
class DeepLinkRouter;
class NavigationStack;
enum class AccountSheet;
class ScreenRegistry;
class QAction;
class QListWidget;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;
class SessionStore;
class SocketClient;

// What a signed-in user works in: a sidebar of panels with a support button at its foot, a detail
// column holding a navigation stack (the chosen panel's screen with task details pushed on top),
// and a bar with the connection indicator and the account menu.
//
// While it is on screen it keeps the live services running: the real-time channel connected with
// the current token and its own health monitor polling, both restarted when the server URL text or
// the session's token revision changes. When it goes (sign-out, expiry, window closed) its monitor
// stops, and the channel closes unless another main window is still on screen.
class MainView : public QWidget
{
    Q_OBJECT

public:
    using Panel = MainPanel;
    static QList<Panel> allPanels();
    static QString title(Panel panel);
    static QString symbolName(Panel panel);
    static std::optional<Panel> panelFromTitle(const QString &title);

    // `screens`: what the panels, pushed task ids and account sheets open (the app's own screens
    // unless a test gives others).
    MainView(AppSettings *settings, SessionStore *session, SocketClient *socket, DeepLinkRouter *router,
             QWidget *parent = nullptr, std::shared_ptr<const ScreenRegistry> screens = {});
    ~MainView() override;

    // The panels the sidebar lists: all five for role "admin" (exactly), the first four otherwise.
    QList<Panel> visiblePanels() const;
    std::optional<Panel> selection() const { return m_selection; }
    void setSelection(std::optional<Panel> panel);
    // The task ids pushed on the detail column, bottom first.
    QList<qint64> path() const;
    void push(qint64 issueID);
    void goBack();

    // Opens the task of a pending deep link: "Tareas", the task pushed, the link cleared.
    void consumePendingDeepLink();
    // "Cerrar sesión": the session's sign-out sequence; the root view then shows the sign-in screen.
    void signOut();

    bool showProfile() const { return m_profileSheet != nullptr; }
    bool showContact() const { return m_contactSheet != nullptr; }
    void setShowProfile(bool show);
    void setShowContact(bool show);
    QDialog *profileSheet() const { return m_profileSheet; }
    QDialog *contactSheet() const { return m_contactSheet; }

    ConnectionMonitor *monitor() const { return m_monitor; }
    bool isOnScreen() const { return m_onScreen; }

    // For tests and the screenshots.
    QListWidget *sidebar() const { return m_sidebar; }
    QPushButton *supportButton() const { return m_supportButton; }
    QStackedWidget *navigationStack() const;
    QPushButton *backButton() const;
    NavigationStack *navigation() const { return m_navigation; }
    // What the screens shown here receive.
    const ScreenContext &screenContext() const;
    QToolButton *accountButton() const { return m_accountButton; }
    QMenu *accountMenu() const { return m_accountMenu; }
    ConnectionIndicator *connectionIndicator() const { return m_indicator; }
    // Whether the account button shows the user's avatar (else the plain person symbol).
    bool showsAvatar() const { return m_avatar.has_value(); }
    QWidget *currentScreen() const;

signals:
    // "Buscar actualizaciones…": open the settings window or bring it to the front.
    void settingsWindowRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void appear();
    void disappear();
    QString liveServicesKey() const;
    void liveServicesKeyChanged();
    void startLiveServices();

    void rebuildSidebar();
    void rebuildRoot();
    void refreshAccount();
    void rebuildAccountMenu();
    void refreshIcons();
    void openAccountSheet(QPointer<QDialog> &slot, AccountSheet sheet);
    void loadAvatar();

    QPointer<AppSettings> m_settings;
    QPointer<SessionStore> m_session;
    QPointer<SocketClient> m_socket;
    QPointer<DeepLinkRouter> m_router;
    std::optional<Panel> m_selection = Panel::issues;
    ConnectionMonitor *m_monitor = nullptr;

    bool m_onScreen = false;
    QString m_liveKey;
    quint64 m_avatarGeneration = 0;
    std::optional<QPixmap> m_avatar;

    QListWidget *m_sidebar = nullptr;
    QPushButton *m_supportButton = nullptr;
    NavigationStack *m_navigation = nullptr;
    ConnectionIndicator *m_indicator = nullptr;
    QToolButton *m_accountButton = nullptr;
    QMenu *m_accountMenu = nullptr;
    QPointer<QDialog> m_profileSheet;
    QPointer<QDialog> m_contactSheet;
    bool m_rebuildingSidebar = false;
};
