/*
 * Builds the main view: a bar with connection state and account menu, a sidebar of panels, and a
 * navigation stack showing the chosen panel's screen. Choices from the sidebar and from deep links
 * meet in setSelection(), which swaps the stack's root and marks the row. Session and settings
 * signals refresh the sidebar, the account button and the avatar. The live channel and the monitor
 * are started only while the view is on screen, between appear() and disappear(), which the show
 * and hide events drive; a list shared by all views on screen decides when the channel closes.
 */
#include "shell/MainView.h"

#include "core/AppSettings.h"
#include "core/SessionStore.h"
#include "ui/RemoteImageLoader.h"
#include "live/ConnectionMonitor.h"
#include "live/SocketClient.h"
#include "shell/AppScreens.h"
#include "shell/ConnectionIndicator.h"
#include "shell/DeepLinkRouter.h"
#include "ui/Icons.h"
#include "ui/MenuButton.h"
#include "ui/NavigationStack.h"
#include "ui/ScreenRegistry.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QList>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The minimum and maximum bound the sidebar column itself; the ideal width is only the splitter's
// starting share and must lie between them.
constexpr int sidebarMinimumWidth = 190;
constexpr int sidebarIdealWidth = 210;
constexpr int sidebarMaximumWidth = 260;
constexpr int avatarSize = 18;

constexpr int sidebarInset = 8;
constexpr int sidebarRowHeight = 28;

// The main views on screen, in every window: the channel they share stays open while any of them is.
QList<const MainView *> &viewsOnScreen()
{
    // Holds plain pointers, so a view must take itself out before it dies; the destructor does so
    // through disappear().
    static QList<const MainView *> views;
    return views;
}

// Scales the image to cover the 18 by 18 frame and clips it to a circle. A 36 by 24 image becomes
// 27 by 18 and is drawn at x = (18 - 27) / 2 = -4.5, y = 0, which cuts the same amount off both
// sides.
QPixmap circularAvatar(const QImage &image)
{
    const qreal ratio = 1.0;
    QPixmap result(avatarSize, avatarSize);
    result.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, and the corners outside the circle are never painted, so
    // they have to be cleared first.
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, avatarSize, avatarSize));
    painter.setClipPath(circle);
    // Fill the frame: scale to cover, centred.
    const QImage scaled = image.scaled(avatarSize, avatarSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    painter.drawImage(QPointF((avatarSize - scaled.width()) / 2.0, (avatarSize - scaled.height()) / 2.0), scaled);
    return result;
}

// A free coroutine that takes its arguments by value, so they live in its frame while the load is
// suspended. `view` turns null if the widget is destroyed meanwhile, and then nothing is applied.
// After a failed load `apply` still runs, with no image.
QCoro::Task<> fetchAvatar(QPointer<MainView> view, QUrl url, quint64 generation,
                          std::function<void(MainView *, quint64, std::optional<QImage>)> apply)
{
    std::optional<QImage> image;
    try {
        const RemoteImage loaded =
            co_await loadRemoteImage(url, view.data(), QSize(avatarSize, avatarSize), remoteImageMaxBytes, ImageFit::crop);
        image = loaded.image;
    } catch (...) {
        // The plain symbol stays; nothing is reported.
    }
    if (view)
        apply(view, generation, image);
}

// Buttons and menus read "&" as a shortcut marker; a name shows as typed.
QString withoutMnemonic(QString text)
{
    // "A&B" becomes "A&&B", which a button or menu draws as "A&B".
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

// The order here is the order of the sidebar rows. A new panel needs an entry here and a case in
// both title() and symbolName(), which otherwise return an empty string for it.
QList<MainView::Panel> MainView::allPanels()
{
    return {Panel::issues, Panel::plan, Panel::stats, Panel::notifications, Panel::admin};
}

QString MainView::title(Panel panel)
{
    switch (panel) {
    case Panel::issues: return QStringLiteral("Tareas");
    case Panel::plan: return QStringLiteral("Plano");
    case Panel::stats: return QStringLiteral("Estadísticas");
    case Panel::notifications: return QStringLiteral("Notificaciones");
    case Panel::admin: return QStringLiteral("Administración");
    }
    return {};
}

QString MainView::symbolName(Panel panel)
{
    switch (panel) {
    case Panel::issues: return QStringLiteral("list.bullet.clipboard");
    case Panel::plan: return QStringLiteral("map");
    case Panel::stats: return QStringLiteral("chart.bar");
    case Panel::notifications: return QStringLiteral("bell");
    case Panel::admin: return QStringLiteral("gearshape.2");
    }
    return {};
}

// Inverse of title(): the text must match exactly, including case and accents, or there is no
// result.
std::optional<MainView::Panel> MainView::panelFromTitle(const QString &text)
{
    for (Panel panel : allPanels()) {
        if (title(panel) == text)
            return panel;
    }
    return std::nullopt;
}

// Widgets come first, then the connections, then three calls that fill the view from the current
// state, since the signals report only later changes. Nothing live starts here; that waits for the
// first show event.
MainView::MainView(AppSettings *settings, SessionStore *session, SocketClient *socket, DeepLinkRouter *router,
                   QWidget *parent, std::shared_ptr<const ScreenRegistry> screens)
    : QWidget(parent)
    , m_settings(settings)
    , m_session(session)
    , m_socket(socket)
    , m_router(router)
    , m_monitor(new ConnectionMonitor(this))
{
    setObjectName(QStringLiteral("MainView"));

    // Bar: connection indicator in the status area, account menu as the primary action.
    auto *bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("mainToolbar"));
    bar->setMovable(false);
    bar->setFloatable(false);
    // Keeps the account button's menu arrow off the window's edge.
    bar->setContentsMargins(0, 0, sidebarInset, 0);
    // The expanding spacer takes the free width of the bar and so pushes the indicator and the
    // account button to its trailing end.
    auto *spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    m_indicator = new ConnectionIndicator(settings, bar);
    bar->addWidget(m_indicator);
    auto *gap = new QWidget(bar);
    gap->setFixedWidth(12);
    bar->addWidget(gap);
    m_accountButton = new QToolButton(bar);
    m_accountButton->setObjectName(QStringLiteral("accountButton"));
    m_accountButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_accountButton->setIconSize(QSize(avatarSize, avatarSize));
    m_accountMenu = new QMenu(m_accountButton);
    m_accountMenu->setObjectName(QStringLiteral("accountMenu"));
    setClickMenu(m_accountButton, m_accountMenu);
    bar->addWidget(m_accountButton);

    // Sidebar: the panels, and the support button pinned below them.
    auto *sidebarColumn = new QWidget(this);
    sidebarColumn->setObjectName(QStringLiteral("sidebarColumn"));
    sidebarColumn->setMinimumWidth(sidebarMinimumWidth);
    sidebarColumn->setMaximumWidth(sidebarMaximumWidth);
    // One surface for the list and the button below it.
    sidebarColumn->setBackgroundRole(QPalette::Base);
    sidebarColumn->setAutoFillBackground(true);
    auto *sidebarLayout = new QVBoxLayout(sidebarColumn);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    sidebarLayout->setSpacing(0);
    m_sidebar = new QListWidget(sidebarColumn);
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    m_sidebar->setAccessibleName(QStringLiteral("Paneles"));
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sidebar->setUniformItemSizes(true);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setIconSize(QSize(18, 18));
    m_sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *listInset = new QVBoxLayout;
    listInset->setContentsMargins(sidebarInset, sidebarInset, sidebarInset, 0);
    listInset->addWidget(m_sidebar);
    sidebarLayout->addLayout(listInset, 1);
    m_supportButton = new QPushButton(QStringLiteral("Contactar con soporte"), sidebarColumn);
    m_supportButton->setObjectName(QStringLiteral("supportButton"));
    m_supportButton->setAccessibleName(QStringLiteral("Contactar con soporte"));
    m_supportButton->setFlat(true);
    m_supportButton->setAutoDefault(false);
    m_supportButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    sidebarLayout->addWidget(m_supportButton);

    // Detail column: the navigation stack, with its back action over the screens.
    if (!screens)
        screens = appScreens();
    // `screens` is moved into the context here, so later code must reach the registry through
    // screenContext(), not through the parameter.
    m_navigation = new NavigationStack(ScreenContext{settings, session, socket, nullptr, std::move(screens)}, this);
    QWidget *detailColumn = m_navigation;

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    // Dragging the handle stops at the sidebar's minimum width instead of hiding it. With stretch
    // factors 0 and 1, extra window width goes to the detail column.
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(sidebarColumn);
    splitter->addWidget(detailColumn);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({sidebarIdealWidth, 940 - sidebarIdealWidth});

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(splitter, 1);

    // The signal also fires when code clears or refills the list, which m_rebuildingSidebar
    // filters out. A row of -1 means no current item, and there would be no item to read the panel
    // from.
    connect(m_sidebar, &QListWidget::currentRowChanged, this, [this](int row) {
        if (m_rebuildingSidebar || row < 0)
            return;
        setSelection(Panel(m_sidebar->item(row)->data(Qt::UserRole).toInt()));
    });
    connect(m_supportButton, &QPushButton::clicked, this, [this] { setShowContact(true); });
    connect(m_monitor, &ConnectionMonitor::onlineChanged, this, [this] { m_indicator->setOnline(m_monitor->online()); });

    if (m_session) {
        // A state change can alter the role as well as the name, so the rows are rebuilt too: the
        // admin panel may appear or go.
        connect(m_session, &SessionStore::stateChanged, this, [this] {
            rebuildSidebar();
            refreshAccount();
        });
        connect(m_session, &SessionStore::tokenRevisionChanged, this, &MainView::liveServicesKeyChanged);
    }
    if (m_settings) {
        connect(m_settings, &AppSettings::serverURLStringChanged, this, &MainView::liveServicesKeyChanged);
        // The avatar's address is resolved against the server URL, so a new server needs a new
        // load.
        connect(m_settings, &AppSettings::serverURLStringChanged, this, &MainView::loadAvatar);
    }
    if (m_router) {
        // A link that arrives while the view is hidden stays in the router until appear() collects
        // it.
        connect(m_router, &DeepLinkRouter::pendingIssueIDChanged, this, [this] {
            if (m_onScreen)
                consumePendingDeepLink();
        });
    }

    rebuildSidebar();
    rebuildRoot();
    refreshAccount();
}

MainView::~MainView()
{
    // Covers destruction without a prior hide: the view leaves the shared list, and the channel
    // closes if no other view uses it. m_monitor is a child object and still exists at this point,
    // because children are deleted after this body.
    disappear();
}

// Without a user, or with a role other than exactly "admin", the list has four panels instead of
// five.
QList<MainView::Panel> MainView::visiblePanels() const
{
    const std::optional<SessionUser> user = m_session ? m_session->user() : std::nullopt;
    QList<Panel> panels = allPanels();
    if (!user || user->role != QStringLiteral("admin"))
        panels.removeAll(Panel::admin);
    return panels;
}

void MainView::setSelection(std::optional<Panel> panel)
{
    if (m_selection == panel)
        return;
    // Set before rebuildRoot(), which reads it to choose the screen.
    m_selection = panel;
    rebuildRoot();
    // The sidebar shows the choice (a deep link sets it from here).
    m_rebuildingSidebar = true;
    // Clearing first leaves no row marked when `panel` is empty or has no row in the sidebar.
    m_sidebar->setCurrentRow(-1);
    for (int row = 0; row < m_sidebar->count(); ++row) {
        if (panel && m_sidebar->item(row)->data(Qt::UserRole).toInt() == int(*panel))
            m_sidebar->setCurrentRow(row);
    }
    m_rebuildingSidebar = false;
}

QList<qint64> MainView::path() const
{
    return m_navigation->path();
}

void MainView::push(qint64 issueID)
{
    m_navigation->push(issueID);
}

void MainView::goBack()
{
    m_navigation->goBack();
}

QWidget *MainView::currentScreen() const
{
    return m_navigation->currentScreen();
}

QStackedWidget *MainView::navigationStack() const
{
    return m_navigation->stack();
}

QPushButton *MainView::backButton() const
{
    return m_navigation->backButton();
}

const ScreenContext &MainView::screenContext() const
{
    return m_navigation->context();
}

// Takes the waiting task from the router, if there is one. When several views on screen share a
// router, the first to run takes the id and the others find none.
void MainView::consumePendingDeepLink()
{
    if (!m_router)
        return;
    const std::optional<qint64> id = m_router->pendingIssueID();
    if (!id)
        return;
    // The issues panel becomes the root before the task is pushed over it. If that panel is
    // already selected, setSelection() returns at once and only the push happens.
    setSelection(Panel::issues);
    push(*id);
    // Cleared so the same link is not opened again at the next appear(); a repeated call caused by
    // this change finds no id and returns.
    m_router->setPendingIssueID(std::nullopt);
}

void MainView::signOut()
{
    if (m_session)
        (void)m_session->signOut();
}

// Passing false closes the sheet if one is open and otherwise does nothing.
void MainView::setShowProfile(bool show)
{
    if (!show) {
        if (m_profileSheet)
            m_profileSheet->close();
        return;
    }
    openAccountSheet(m_profileSheet, AccountSheet::profile);
}

void MainView::setShowContact(bool show)
{
    if (!show) {
        if (m_contactSheet)
            m_contactSheet->close();
        return;
    }
    openAccountSheet(m_contactSheet, AccountSheet::contact);
}

// The callers hand in their own slots, the same ones they read to close a sheet, so profile and
// contact stay independent. The sheet comes from the context's registry, so screens given to the
// constructor supply these too.
void MainView::openAccountSheet(QPointer<QDialog> &slot, AccountSheet sheet)
{
    const ScreenContext &context = screenContext();
    presentSheet(slot, [&] { return context.screens->openAccountSheet(sheet, context, this); });
}

void MainView::showEvent(QShowEvent *event)
{
    // Spontaneous events come from the window system, such as restoring a minimised window; the
    // view never left the screen then, so nothing is started again.
    QWidget::showEvent(event);
    if (!event->spontaneous())
        appear();
}

void MainView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A minimised window is still open; only a real hide (window closed, view replaced) counts.
    if (!event->spontaneous())
        disappear();
}

void MainView::changeEvent(QEvent *event)
{
    // The symbols are drawn with palette colours and keep the old ones until they are made again.
    if (event->type() == QEvent::PaletteChange)
        refreshIcons();
    QWidget::changeEvent(event);
}

void MainView::appear()
{
    // Repeated shows must not add the view twice: disappear() removes a single entry, and a
    // leftover one would keep the channel open.
    if (m_onScreen)
        return;
    m_onScreen = true;
    viewsOnScreen().append(this);
    startLiveServices();
    consumePendingDeepLink();
}

void MainView::disappear()
{
    if (!m_onScreen)
        return;
    m_onScreen = false;
    m_liveKey.clear();
    // Must come before the search below, which would otherwise find this view itself and never
    // close the channel. With two windows on one socket, hiding the first finds the second and
    // leaves the channel open; hiding the second finds none and disconnects.
    viewsOnScreen().removeOne(this);
    // Several main windows share the one channel: it closes with the last of them.
    const bool channelStillShown = std::any_of(viewsOnScreen().cbegin(), viewsOnScreen().cend(),
                                               [this](const MainView *view) { return view->m_socket == m_socket; });
    if (m_socket && !channelStillShown)
        m_socket->disconnect();
    // The monitor belongs to this view alone, so it stops whatever the other windows do.
    m_monitor->stop();
}

// Joins what the live services depend on: the server text, a bar and the token revision, so
// revision 3 ends in "|3". Without settings and session it is "|0".
QString MainView::liveServicesKey() const
{
    return (m_settings ? m_settings->serverURLString() : QString()) + QLatin1Char('|')
        + QString::number(m_session ? m_session->tokenRevision() : 0);
}

// Restarts only for a key that differs from the one last started with, so a signal that changes
// nothing leaves the connection alone. Off screen it does nothing, as appear() starts with the
// values of that moment.
void MainView::liveServicesKeyChanged()
{
    if (m_onScreen && liveServicesKey() != m_liveKey)
        startLiveServices();
}

void MainView::startLiveServices()
{
    // Recorded before anything starts, so that later change signals are compared with the values
    // used here.
    m_liveKey = liveServicesKey();
    if (!m_settings || !m_session)
        return;
    const std::optional<QUrl> url = m_settings->serverURL();
    if (m_socket)
        m_socket->connect(url.value_or(QUrl()), m_session->token());
    m_monitor->start(m_settings, m_session);
}

// Clearing and refilling move the current row; the flag keeps those moves from reaching
// setSelection() as if the user had clicked.
void MainView::rebuildSidebar()
{
    m_rebuildingSidebar = true;
    m_sidebar->clear();
    for (Panel panel : visiblePanels()) {
        auto *item = new QListWidgetItem(symbolIcon(symbolName(panel), palette()), title(panel), m_sidebar);
        // The click handler, setSelection() and refreshIcons() read the panel back from this role,
        // so rows need no fixed position.
        item->setData(Qt::UserRole, int(panel));
        item->setSizeHint(QSize(0, sidebarRowHeight));
        if (m_selection == panel)
            m_sidebar->setCurrentItem(item);
    }
    m_rebuildingSidebar = false;
}

void MainView::rebuildRoot()
{
    // A new panel starts afresh; pushed task details stay on top of it.
    const ScreenContext &context = screenContext();
    // With nothing selected the issues panel is shown, though no sidebar row is marked.
    m_navigation->setRoot(context.screens->makePanel(m_selection.value_or(Panel::issues), context, m_navigation));
}

void MainView::refreshAccount()
{
    const std::optional<SessionUser> user = m_session ? m_session->user() : std::nullopt;
    const QString name = user ? user->username : QStringLiteral("Cuenta");
    m_accountButton->setText(withoutMnemonic(name));
    // Accessible names have no shortcut markers, so this one takes the name unescaped.
    m_accountButton->setAccessibleName(QStringLiteral("Cuenta: ") + name);
    rebuildAccountMenu();
    loadAvatar();
}

void MainView::rebuildAccountMenu()
{
    // Clearing deletes the menu's own actions, so no pointer to one may be kept across a rebuild;
    // the sign-out action can be found again by its object name.
    m_accountMenu->clear();
    if (const std::optional<SessionUser> user = m_session ? m_session->user() : std::nullopt) {
        // The disabled entries serve as labels: an administrator with an e-mail gets three, a user
        // without one gets a single line.
        m_accountMenu->addAction(withoutMnemonic(user->username))->setEnabled(false);
        if (user->email)
            m_accountMenu->addAction(withoutMnemonic(*user->email))->setEnabled(false);
        if (user->role == QStringLiteral("admin"))
            m_accountMenu->addAction(QStringLiteral("Administrador"))->setEnabled(false);
    }
    m_accountMenu->addSeparator();
    m_accountMenu->addAction(QStringLiteral("Editar perfil…"), this, [this] { setShowProfile(true); });
    m_accountMenu->addAction(QStringLiteral("Contactar con soporte…"), this, [this] { setShowContact(true); });
    m_accountMenu->addAction(QStringLiteral("Buscar actualizaciones…"), this, &MainView::settingsWindowRequested);
    m_accountMenu->addSeparator();
    QAction *signOutAction = m_accountMenu->addAction(QStringLiteral("Cerrar sesión"), this, &MainView::signOut);
    signOutAction->setObjectName(QStringLiteral("signOut"));
}

void MainView::refreshIcons()
{
    for (int row = 0; row < m_sidebar->count(); ++row) {
        QListWidgetItem *item = m_sidebar->item(row);
        item->setIcon(symbolIcon(symbolName(Panel(item->data(Qt::UserRole).toInt())), palette()));
    }
    m_supportButton->setIcon(symbolIcon(QStringLiteral("envelope"), palette()));
    // Label at the leading edge, inset 12 by 10; the colour is set again with every palette, as a
    // style sheet does not follow palette changes by itself.
    m_supportButton->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 10px 12px; border: none; color: %1; }")
                                       .arg(palette().color(QPalette::WindowText).name()));
    // A loaded avatar takes precedence over the symbol, and a palette change keeps it.
    m_accountButton->setIcon(m_avatar ? QIcon(*m_avatar) : symbolIcon(QStringLiteral("person.circle"), palette()));
}

void MainView::loadAvatar()
{
    // Raised before the early returns, so a sign-out or a user without a picture also invalidates
    // a load still running. If load 4 is pending when load 5 starts, the result of 4 meets a
    // counter of 5 and is dropped.
    const quint64 generation = ++m_avatarGeneration;
    // The old picture goes at once, so the previous user's face is not shown during the load or
    // after a failed one.
    m_avatar.reset();
    refreshIcons();
    const std::optional<SessionUser> user = m_session ? m_session->user() : std::nullopt;
    if (!user || !user->avatarThumbURL || !m_settings)
        return;
    const std::optional<QUrl> url = m_settings->resolveURL(*user->avatarThumbURL);
    if (!url)
        return;
    // The lambda is written inside a member function because it touches private members, which the
    // free coroutine could not. The returned task is not kept; the load runs on by itself.
    fetchAvatar(this, *url, generation, [](MainView *view, quint64 forGeneration, std::optional<QImage> image) {
        if (forGeneration != view->m_avatarGeneration || !image || image->isNull())
            return;
        view->m_avatar = circularAvatar(*image);
        view->refreshIcons();
    });
}
