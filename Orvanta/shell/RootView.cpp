/*
 * Two flows meet in this window. Session signals lead to showContentForSession, which swaps the
 * central widget only when its kind has to change. The first show arms the update check, whose
 * result comes back as latestReleaseChanged to refreshUpdateAlert, and closing the alert feeds the
 * dismissed release back into that same function. m_alert and m_alertRelease are set and cleared
 * together, so an open alert can be compared with the latest release.
 */
#include "shell/RootView.h"

#include "core/AppSettings.h"
#include "core/SessionStore.h"
#include "core/UserDefaults.h"
#include "live/SocketClient.h"
#include "shell/DeepLinkRouter.h"
#include "shell/LoginView.h"
#include "shell/MainView.h"
#include "shell/UpdateChecker.h"
#include "ui/Theme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A window that never paints (started minimised) starts the daily check after this long.
constexpr int updateCheckWithoutPaintMs = 1000;

// Both pointers are taken by value because they live in the coroutine's frame: the caller returns
// at the first suspension, and references to its arguments would dangle from then on.
QCoro::Task<> runDailyUpdateCheck(QPointer<UpdateChecker> checker, QPointer<QObject> scope)
{
    if (checker)
        co_await checker->checkIfDue(scope);
}

QPushButton *alertButton(const QString &text, QDialog *dialog)
{
    auto *button = new QPushButton(text, dialog);
    button->setAccessibleName(text);
    // Push buttons inside a QDialog are auto-default unless told otherwise, and Return would then
    // press one of them without a deliberate choice.
    button->setAutoDefault(false);
    return button;
}

} // namespace

RootView::RootView(AppSettings *settings, SessionStore *session, SocketClient *socket, DeepLinkRouter *router,
                   UpdateChecker *updateChecker, QWidget *parent)
    : QMainWindow(parent)
    , m_settings(settings)
    , m_session(session)
    , m_socket(socket)
    , m_router(router)
    , m_updateChecker(updateChecker)
{
    setObjectName(QStringLiteral("RootView"));
    setWindowTitle(QStringLiteral("Orvanta"));
    setAttribute(Qt::WA_DeleteOnClose);

    // The menus come first because updateMinimumSize measures the menu bar.
    buildMenus();
    updateMinimumSize();
    resize(minimumSize());
    // This placement lasts only when there is no usable saved geometry, since restoreGeometry
    // changes nothing when given an empty array. On an available area of 1920 x 1040 at the
    // origin, a 940 x 620 window gets its top left corner at (490, 210).
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // A window opens where and as large as the last one was when it closed.
    restoreGeometry(userDefaults().value(windowGeometryKey).toByteArray());
    if (m_session) {
        connect(m_session, &SessionStore::stateChanged, this, &RootView::showContentForSession);
        connect(m_session, &SessionStore::restoreFinished, this, &RootView::showContentForSession);
    }
    if (m_updateChecker)
        connect(m_updateChecker, &UpdateChecker::latestReleaseChanged, this, &RootView::refreshUpdateAlert);
    // While the session is still restoring this call shows nothing, and the restoreFinished
    // connection made above brings the first screen. Without a session object it shows the sign-in
    // screen at once.
    showContentForSession();
}

// Closing the window deletes it, so the geometry is saved here. The alert is closed while the
// members still exist; as a child it would otherwise be destroyed by the base class, after them.
RootView::~RootView()
{
    userDefaults().setValue(windowGeometryKey, saveGeometry());
    closeAlertSilently();
}

// Null while the central widget is missing or of the other kind. showContentForSession relies on
// this, and on mainView, instead of a separate flag for the current screen.
LoginView *RootView::loginView() const
{
    return qobject_cast<LoginView *>(centralWidget());
}

MainView *RootView::mainView() const
{
    return qobject_cast<MainView *>(centralWidget());
}

void RootView::buildMenus()
{
    QMenu *appMenu = menuBar()->addMenu(QStringLiteral("Orvanta"));
    appMenu->setObjectName(QStringLiteral("applicationMenu"));
    appMenu->addAction(QStringLiteral("Acerca de Orvanta"), this, &RootView::aboutRequested);
    // This opens the settings window, like the settings entry below, and starts no check by
    // itself.
    appMenu->addAction(QStringLiteral("Buscar actualizaciones…"), this, &RootView::settingsWindowRequested);
    appMenu->addSeparator();
    QAction *settingsAction = appMenu->addAction(QStringLiteral("Ajustes…"), this, &RootView::settingsWindowRequested);
    settingsAction->setShortcut(QKeySequence::Preferences);
    // On macOS, Qt uses the role, not the text, to place the action in the system's application
    // menu.
    settingsAction->setMenuRole(QAction::PreferencesRole);
    appMenu->addSeparator();
    QAction *quitAction = appMenu->addAction(QStringLiteral("Salir de Orvanta"), this, &RootView::quitRequested);
    quitAction->setShortcut(QKeySequence::Quit);
    quitAction->setMenuRole(QAction::QuitRole);

    QMenu *fileMenu = menuBar()->addMenu(QStringLiteral("Archivo"));
    fileMenu->setObjectName(QStringLiteral("fileMenu"));
    QAction *newWindow = fileMenu->addAction(QStringLiteral("Nueva ventana"), this, &RootView::newWindowRequested);
    newWindow->setShortcut(QKeySequence::New);
    newWindow->setObjectName(QStringLiteral("newWindow"));
    QAction *closeWindow = fileMenu->addAction(QStringLiteral("Cerrar ventana"), this, &QWidget::close);
    closeWindow->setShortcut(QKeySequence::Close);
}

void RootView::showContentForSession()
{
    // The window may come up while the stored session is still being read: no screen until it is known.
    if (m_session && m_session->isRestoring())
        return;
    const bool signedIn = m_session && m_session->isSignedIn();
    // Session signals can repeat without a change of sign-in state. Testing for the existing view
    // keeps it, with whatever the user has open in it, instead of building a new one.
    if (signedIn && !mainView()) {
        auto *main = new MainView(m_settings, m_session, m_socket, m_router, this);
        connect(main, &MainView::settingsWindowRequested, this, &RootView::settingsWindowRequested);
        setCentralWidget(main); // hides and deletes the sign-in screen
        if (isVisible())
            main->show(); // on screen now, not at the next turn of the event loop
    } else if (!signedIn && !loginView()) {
        auto *login = new LoginView(m_settings, m_session, this);
        setCentralWidget(login); // the main view goes
        if (isVisible())
            login->show();
    }
}

// The content, not the window, has the minimum size: the menu bar comes on top of it.
void RootView::updateMinimumSize()
{
    int menuHeight = 0;
    // A native menu bar lies outside the window and adds nothing. Otherwise a bar 24 pixels high
    // makes the minimum 940 x 644. A negative heightForWidth means the height does not depend on
    // the width, so the size hint is used.
    if (QMenuBar *bar = menuBar(); bar && !bar->isNativeMenuBar()) {
        menuHeight = bar->heightForWidth(minimumContentWidth);
        if (menuHeight < 0)
            menuHeight = bar->sizeHint().height();
    }
    setMinimumSize(minimumContentWidth, minimumContentHeight + menuHeight);
}

void RootView::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateMinimumSize();
}

void RootView::bringToFront()
{
    // Only the minimised bit is cleared, so a window that was maximised before comes back
    // maximised.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void RootView::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Spontaneous show events come from the window system, for instance on restoring a minimised
    // window, and must not start the check. The flag is never reset, so hiding and showing the
    // window again does not either.
    if (!m_updateTaskStarted && !event->spontaneous()) {
        m_updateTaskStarted = true;
        // Started once the window's first frame is painted: the first request loads the network
        // and TLS backends, which need not delay it. A window that never paints (minimised)
        // starts it a little later all the same.
        m_updateTaskPending = true;
        QTimer::singleShot(updateCheckWithoutPaintMs, this, &RootView::startDailyUpdateCheck);
        // A release may have become known before this window was visible, when refreshUpdateAlert
        // refuses to open anything, so it is asked again here.
        refreshUpdateAlert();
    }
}

void RootView::paintEvent(QPaintEvent *event)
{
    QMainWindow::paintEvent(event);
    // The zero timer lets painting return to the event loop first. Several paints may queue
    // several calls, besides the fallback timer; the first to run clears the flag and the rest do
    // nothing.
    if (m_updateTaskPending)
        QTimer::singleShot(0, this, &RootView::startDailyUpdateCheck);
}

// Once per window; the check is cancelled if the window goes before it ends.
void RootView::startDailyUpdateCheck()
{
    if (!m_updateTaskPending)
        return;
    m_updateTaskPending = false;
    // The returned task is dropped, and the coroutine carries on by itself. Passing the window as
    // scope ties the request to its lifetime.
    runDailyUpdateCheck(m_updateChecker, this);
}

// The dismissal is held in memory per window: a new window offers the release again, and a
// different release found later is offered here too.
bool RootView::isUpdateAlertPresented() const
{
    return m_updateChecker && m_updateChecker->isUpdateAvailable()
        && m_updateChecker->latestRelease() != m_dismissedRelease;
}

void RootView::setUpdateAlertPresented(bool presented)
{
    // The dismissal is stored before the refresh, which reads it through isUpdateAlertPresented.
    if (!presented && m_updateChecker)
        m_dismissedRelease = m_updateChecker->latestRelease();
    refreshUpdateAlert();
}

QString RootView::updateMessage(const AppRelease &release)
{
    return QStringLiteral("Hay una nueva versión de Orvanta disponible: ") + release.version
        + QStringLiteral(" (build ") + QString::number(release.build) + QStringLiteral(").");
}

void RootView::closeAlertSilently()
{
    if (!m_alert)
        return;
    QDialog *alert = m_alert;
    m_alert = nullptr;
    m_alertRelease.reset();
    // Cutting the connection to this window before closing keeps the finished handler from
    // running, so replacing an alert or destroying the window does not count as a dismissal.
    alert->disconnect(this);
    alert->close();
}

// Brings the alert in line with the checker and may be called at any time. If the alert for 1.5 is
// open when 1.6 arrives, the old one is closed silently and a new one built; if nothing changed,
// the open one stays.
void RootView::refreshUpdateAlert()
{
    const bool wanted = isUpdateAlertPresented();
    const std::optional<AppRelease> latest = m_updateChecker ? m_updateChecker->latestRelease() : std::nullopt;
    if (m_alert && (!wanted || m_alertRelease != latest))
        closeAlertSilently();
    if (!wanted || m_alert || !isVisible() || !latest)
        return;

    const AppRelease release = *latest;
    auto *alert = new QDialog(this);
    alert->setObjectName(QStringLiteral("updateAlert"));
    alert->setWindowTitle(QStringLiteral("Nueva versión disponible"));
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);

    auto *title = new QLabel(QStringLiteral("Nueva versión disponible"), alert);
    QFont titleFont = textStyleFont(TextStyle::Headline);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto *message = new QLabel(updateMessage(release), alert);
    message->setObjectName(QStringLiteral("message"));
    message->setWordWrap(true);
    // The version comes from the feed, so any markup in it is shown literally.
    message->setTextFormat(Qt::PlainText);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // A release without a disk image still gets the notes button.
    if (release.dmgURL) {
        QPushButton *download = alertButton(QStringLiteral("Descargar"), alert);
        const QUrl url = *release.dmgURL;
        // The dialog is the connection's context and the address is copied, so the handler needs
        // nothing from this function after it returns. Accepting also ends in finished, so
        // downloading dismisses the release.
        connect(download, &QPushButton::clicked, alert, [alert, url] {
            UpdateChecker::openReleaseURL(url);
            alert->accept();
        });
        buttons->addWidget(download);
    }
    QPushButton *notes = alertButton(QStringLiteral("Ver notas de la versión"), alert);
    connect(notes, &QPushButton::clicked, alert, [alert, url = release.releaseNotesURL] {
        UpdateChecker::openReleaseURL(url);
        alert->accept();
    });
    buttons->addWidget(notes);
    // The cancel role: Escape answers it too.
    QPushButton *later = alertButton(QStringLiteral("Ahora no"), alert);
    connect(later, &QPushButton::clicked, alert, &QDialog::reject);
    buttons->addWidget(later);

    auto *layout = new QVBoxLayout(alert);
    layout->addWidget(title);
    layout->addWidget(message);
    layout->addLayout(buttons);

    // Any way of closing it dismisses this release in this window.
    connect(alert, &QDialog::finished, this, [this] {
        // Cleared before the dismissal is written, because the refresh that follows would
        // otherwise find an alert still open and close it a second time.
        m_alert = nullptr;
        m_alertRelease.reset();
        setUpdateAlertPresented(false);
    });
    m_alert = alert;
    m_alertRelease = release;
    // Unlike exec, open returns at once, so the event loop goes on and a later refresh can still
    // replace the alert.
    alert->open();
}
