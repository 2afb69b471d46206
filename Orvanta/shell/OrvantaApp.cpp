/*
 * Takes the process from launch to the event loop and decides which window answers each later
 * request. A launch first tries to pass its link to an instance already running; failing that, one
 * object is built that owns the shared services, and the first window is shown before the stored
 * session is read. Windows are kept as guarded pointers, so a closed one turns null by itself and
 * is skipped. Links from the command line and from later launches go through the same router call.
 */
#include "shell/OrvantaApp.h"

#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "core/SignalWait.h"
#include "core/StandardErrorLog.h"
#include "core/Translations.h"
#include "live/SocketClient.h"
#include "shell/DeepLinkRouter.h"
#include "shell/MainView.h"
#include "shell/PreferencesView.h"
#include "shell/RootView.h"
#include "shell/SingleInstance.h"
#include "shell/UpdateChecker.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <QWindow>

#include <algorithm>

namespace {

constexpr std::chrono::milliseconds firstFrameWaitLimit{250};

// Tells when a window has painted its first frame: the signal arrives after the paint pass has
// reached the screen.
class FirstFrameWatcher : public QObject
{
    Q_OBJECT
public:
    explicit FirstFrameWatcher(QWidget *window)
    {
        // If the window never paints, the filter is still installed when the watcher dies; Qt
        // drops the filters of a destroyed object, so nothing dangles.
        window->installEventFilter(this);
    }

signals:
    void painted();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // An event filter runs before the widget handles the event, so a direct emit would
            // come before anything was drawn. The queued call waits for the event loop instead.
            QMetaObject::invokeMethod(this, &FirstFrameWatcher::painted, Qt::QueuedConnection);
        }
        // Returning true would swallow the paint and leave the window blank.
        return false;
    }
};

} // namespace

OrvantaApp::OrvantaApp(QObject *parent)
    : OrvantaApp(KeychainService::secretService(SessionStore::keychainService), parent)
{
}

OrvantaApp::OrvantaApp(const KeychainService &keychain, QObject *parent)
    : QObject(parent)
    , m_settings(std::make_unique<AppSettings>())
    , m_session(std::make_unique<SessionStore>(keychain))
    , m_socket(std::make_unique<SocketClient>())
    , m_router(std::make_unique<DeepLinkRouter>())
    , m_updateChecker(std::make_unique<UpdateChecker>())
{
    // Applied once by hand, since the signal below reports only later changes.
    applyAppearance(m_settings->appearanceMode());
    connect(m_settings.get(), &AppSettings::appearanceModeChanged, this,
            [this] { applyAppearance(m_settings->appearanceMode()); });
    // The focus is null when it leaves the application, and the settings window matches no main
    // window; in both cases the last main window stays remembered.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *focus) {
        for (RootView *window : windows()) {
            if (focus && window->windowHandle() == focus)
                m_lastActive = window;
        }
    });
}

OrvantaApp::~OrvantaApp()
{
    // Every window holds plain pointers to the services, which are destroyed as members after this
    // body, so the windows must go first. A window already closed reads as null, and deleting null
    // does nothing.
    delete m_preferences;
    for (const QPointer<RootView> &window : std::as_const(m_windows))
        delete window.data();
}

int OrvantaApp::exec(QApplication &app)
{
    // Its decoder children's lines share the app's standard error.
    standarderror::routeMessagesThroughLock();
    QApplication::setOrganizationName(QStringLiteral("Orvanta"));
    QApplication::setApplicationName(QStringLiteral("Orvanta"));
    QApplication::setApplicationVersion(QStringLiteral(ORVANTA_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("orvanta"));
    installQtTranslations(app);

    const QStringList arguments = QApplication::arguments();
    const QString link = arguments.size() > 1 ? arguments.at(1) : QString();

    SingleInstance instance;
    // A true result means the running instance took the link, so this process ends before any
    // service or window exists.
    if (instance.handOver(link))
        return 0;

    OrvantaApp orvanta;
    connect(&instance, &SingleInstance::urlReceived, &orvanta, &OrvantaApp::handOver);
    // Opened before start(), so the task id is already waiting in the router when the first window
    // is built.
    if (!link.isEmpty())
        orvanta.openURL(link);
    // Runs at once as far as its first co_await; the rest resumes from the event loop started
    // below.
    orvanta.start();
    return QApplication::exec();
}

QCoro::Task<> OrvantaApp::start()
{
    // The application object may be destroyed during the wait. This copy lives in the coroutine
    // and turns null then, so the member access after the wait is skipped.
    const QPointer<OrvantaApp> self(this);
    // The window comes up at once, with no screen yet. Once its first frame is painted (or after a
    // short wait, should it not paint) the keychain is read, and the stored session then chooses
    // the sign-in screen or the main view.
    m_session->announceRestore();
    // The watcher and the wait are both set up before control returns to the event loop, so the
    // queued signal cannot slip past.
    FirstFrameWatcher firstFrame(newWindow());
    SignalWait painted(&firstFrame, &FirstFrameWatcher::painted, firstFrameWaitLimit);
    co_await painted;
    if (self)
        co_await m_session->restore();
}

RootView *OrvantaApp::newWindow()
{
    auto *window = new RootView(m_settings.get(), m_session.get(), m_socket.get(), m_router.get(),
                                m_updateChecker.get());
    connect(window, &RootView::newWindowRequested, this, &OrvantaApp::newWindow);
    connect(window, &RootView::settingsWindowRequested, this, &OrvantaApp::showPreferences);
    connect(window, &RootView::aboutRequested, this, &OrvantaApp::showAbout);
    // Closing the windows instead of quitting outright sends each one its close event.
    connect(window, &RootView::quitRequested, qApp, &QApplication::closeAllWindows);
    QPointer<RootView> previous = m_lastActive;
    if (!previous && !windows().isEmpty())
        previous = windows().constLast();
    // With no visible window to cascade from, no move is made and the platform places the new one.
    if (previous && previous->isVisible()) {
        // The new window's decorations are not known before it shows: take the previous one's.
        const QRect frame = previous->frameGeometry();
        // A frame of 800x630 around contents of 800x600 gives decorations of 0x30.
        const QSize decorations = frame.size() - previous->geometry().size();
        const QScreen *screen = previous->screen();
        const QRect available = screen ? screen->availableGeometry() : frame;
        const int step = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
        window->move(cascadedPosition(frame, window->size() + decorations, available, step));
    }
    // Closed windows are dropped from the list only here, so in between it can hold nulls, which
    // windows() filters out.
    m_windows.removeAll(nullptr);
    m_windows.append(window);
    awaitDesktopColorScheme(); // the first frame in the desktop's colours
    window->show();
    return window;
}

QPoint OrvantaApp::cascadedPosition(const QRect &previousFrame, const QSize &frameSize, const QRect &available, int step)
{
    QPoint at = previousFrame.topLeft() + QPoint(step, step);
    // QRect::right() is left + width - 1, hence the + 1. With 1000x800 available at (0,0), a step
    // of 30 and a 600x500 frame, a previous corner of (100,100) gives (130,130); one of (380,100)
    // gives 410 + 600 = 1010, past the edge, so back to (0,0).
    if (at.x() + frameSize.width() > available.right() + 1 || at.y() + frameSize.height() > available.bottom() + 1)
        at = available.topLeft();
    // A window larger than the screen keeps its title bar on it.
    at.setX(std::max(available.left(), std::min(at.x(), available.right() + 1 - frameSize.width())));
    // For a frame 900 high on 800 available, the inner min gives -100 and the outer max lifts it
    // back to 0.
    at.setY(std::max(available.top(), std::min(at.y(), available.bottom() + 1 - frameSize.height())));
    return at;
}

QList<RootView *> OrvantaApp::windows() const
{
    // Keeps the opening order, so constLast() is the newest window.
    QList<RootView *> open;
    for (const QPointer<RootView> &window : m_windows) {
        if (window)
            open.append(window);
    }
    return open;
}

void OrvantaApp::showPreferences()
{
    // Closing deletes the window and empties the guarded pointer, so the next call builds a new
    // one.
    if (!m_preferences) {
        m_preferences = new PreferencesView(m_settings.get(), m_updateChecker.get());
        m_preferences->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_preferences->show();
    m_preferences->raise();
    m_preferences->activateWindow();
}

void OrvantaApp::openURL(const QString &url)
{
    m_router->handleOpenedURL(QUrl(url));
}

void OrvantaApp::handOver(const QString &url)
{
    // The window whose task path changes is the one that opened the link's task.
    QList<QPair<QPointer<RootView>, QList<qint64>>> paths;
    // Must be taken before the link is opened, or there would be no earlier path to compare with.
    // A window without a main view counts as an empty path.
    for (RootView *window : windows())
        paths.append({window, window->mainView() ? window->mainView()->path() : QList<qint64>()});
    if (!url.isEmpty())
        openURL(url);

    RootView *target = nullptr;
    for (const auto &[window, path] : std::as_const(paths)) {
        if (window && window->mainView() && window->mainView()->path() != path)
            target = window;
    }
    // Reached when no path changed, as with an empty text or a link to the task already on top.
    if (!target)
        target = m_lastActive;
    if (!target && !windows().isEmpty())
        target = windows().constLast();
    if (!target)
        target = newWindow();
    target->bringToFront();
}

void OrvantaApp::showAbout()
{
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Acerca de Orvanta"),
                                QStringLiteral("Orvanta %1 (build %2)")
                                    .arg(QStringLiteral(ORVANTA_VERSION), QStringLiteral(ORVANTA_BUILD_NUMBER)),
                                QMessageBox::Ok, QApplication::activeWindow());
    // open() returns at once, so the box lives on the heap and deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

#include "OrvantaApp.moc"
