/*
 * Builds the notifications panel and connects its list to the polling view model. Showing the
 * panel starts polling and hiding or destroying it stops polling. Changes to the model's items,
 * busy flag or error lead to one refresh method, which copies the items into the row model and
 * picks the page to show. Clicks and key activation end in a single method that hands the row's
 * issue id to the screen context.
 */
#include "panels/NotificationsView.h"

#include "panels/NotificationListModel.h"
#include "panels/NotificationRowDelegate.h"
#include "panels/NotificationsViewModel.h"
#include "panels/PanelPages.h"
#include "ui/ActivityIndicator.h"
#include "ui/ContentUnavailableView.h"
#include "ui/Icons.h"
#include "ui/PanelHeader.h"

#include <QAction>
#include <QGuiApplication>
#include <QListView>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

NotificationsView::NotificationsView(const ScreenContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_model(new NotificationsViewModel(this))
    , m_rows(new NotificationListModel(this))
{
    setObjectName(QStringLiteral("NotificationsView"));
    setAccessibleName(QStringLiteral("Notificaciones"));

    auto *header = new PanelHeader(QStringLiteral("Notificaciones"), this);
    // The leading colons pick the free function; inside the class the plain name finds the member
    // getter, which takes no arguments.
    m_reload = ::reloadAction(this);
    header->setActions({m_reload});

    m_busy = busyPage(this);
    m_error = new ContentUnavailableView(QStringLiteral("No se pudieron cargar las notificaciones"), QStringLiteral("bell.slash"), this);
    connect(m_error->addAction(QStringLiteral("Reintentar")), &QPushButton::clicked, this, &NotificationsView::reload);
    m_empty = new ContentUnavailableView(QStringLiteral("Sin novedades"), QStringLiteral("bell"), this);
    m_empty->setDescription(QStringLiteral("Aquí verás la actividad de tus tareas: comentarios, respuestas y cambios de estado."));
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("notificationList"));
    m_list->setAccessibleName(QStringLiteral("Notificaciones"));
    m_list->setModel(m_rows);
    // The view does not take ownership of a delegate, so the list is made its parent to have it
    // deleted along with the list.
    m_list->setItemDelegate(new NotificationRowDelegate(m_list));
    // Holds because the delegate gives rows of one font the same height; a delegate with varying
    // heights would need this turned off.
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setMouseTracking(true);
    m_list->setCursor(Qt::PointingHandCursor);

    m_content = new QStackedWidget(this);
    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (QWidget *page : {m_busy, static_cast<QWidget *>(m_error), static_cast<QWidget *>(m_empty), static_cast<QWidget *>(m_list)})
        m_content->addWidget(page);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(separator(this));
    layout->addWidget(m_content, 1);

    connect(m_reload, &QAction::triggered, this, &NotificationsView::reload);
    connect(m_model, &NotificationsViewModel::itemsChanged, this, &NotificationsView::refresh);
    connect(m_model, &NotificationsViewModel::isLoadingChanged, this, &NotificationsView::refresh);
    connect(m_model, &NotificationsViewModel::errorMessageChanged, this, &NotificationsView::refresh);
    // A click opens the task; Return too; a double click opens it once. Where the desktop
    // activates on a single click, the view reports that click as clicked and then activated.
    const auto activatesOnClick = [this] {
        // Asked at the time of the click, so a change of style while the panel is open is
        // respected.
        return m_list->style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, m_list) != 0;
    };
    // Exactly one of the two handlers may open the task for a mouse click: this one when the style
    // does not activate on a single click, the next one when it does.
    connect(m_list, &QListView::clicked, this, [this, activatesOnClick](const QModelIndex &index) {
        if (!activatesOnClick())
            open(index);
    });
    connect(m_list, &QListView::activated, this, [this, activatesOnClick](const QModelIndex &index) {
        // Without single-click activation a mouse activation is the second half of a double click.
        if (activatesOnClick() || QGuiApplication::mouseButtons() == Qt::NoButton)
            open(index);
    });
    // No signal has fired yet, so the first page is chosen by hand; with no items, load or error
    // that is the empty notice.
    refresh();
}

// The model is a child object deleted later, by the base destructor, so it is still alive here.
NotificationsView::~NotificationsView()
{
    m_model->stopPolling();
}

QWidget *NotificationsView::currentContent() const
{
    return m_content->currentWidget();
}

void NotificationsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when the window is minimised or
    // restored, and leave polling as it is.
    if (!event->spontaneous() && m_context.settings)
        m_model->startPolling(m_context.settings, m_context.session);
}

void NotificationsView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        m_model->stopPolling();
}

void NotificationsView::reload()
{
    if (!m_context.settings)
        return;
    // Runs to its end even when the panel goes; the model reports only while it lives.
    (void)m_model->load(*m_context.settings, m_context.session);
}

void NotificationsView::refresh()
{
    // The rows are updated before the page is chosen, so the list never appears with outdated
    // content.
    m_rows->setItems(m_model->items());
    m_reload->setEnabled(!m_model->isLoading());
    const bool empty = m_model->items().isEmpty();
    // Loading is tested before the error, so a retry shows the busy page while the previous error
    // is still stored. Rows win over both: a failed reload leaves the list on screen.
    if (m_model->isLoading() && empty) {
        m_content->setCurrentWidget(m_busy);
    } else if (m_model->errorMessage() && empty) {
        m_error->setDescription(m_model->errorText());
        m_content->setCurrentWidget(m_error);
    } else if (empty) {
        m_content->setCurrentWidget(m_empty);
    } else {
        m_content->setCurrentWidget(m_list);
    }
}

void NotificationsView::open(const QModelIndex &index)
{
    if (index.isValid())
        m_context.openIssue(index.data(NotificationListModel::IssueIDRole).toLongLong());
}
