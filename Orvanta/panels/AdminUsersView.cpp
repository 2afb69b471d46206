/*
 * Shows the accounts through a stack of three pages (busy, error, list) and opens the sheets that
 * create, edit or delete one. The view model holds the accounts and signals each change; the row
 * model presents them to the list view. Most signals end in refresh(), which chooses the page from
 * the view model's present state, not from the signal that arrived. Mouse links, keyboard and
 * context menu all lead to edit() or confirmDelete(). Loading starts when the screen is shown with
 * no accounts and continues when the last row is in view.
 */
#include "panels/AdminUsersView.h"

#include "panels/AdminUserEditorView.h"
#include "panels/AdminUserListModel.h"
#include "panels/AdminUserRowDelegate.h"
#include "panels/AdminUsersViewModel.h"
#include "panels/PanelPages.h"
#include "ui/ActivityIndicator.h"
#include "ui/ContentUnavailableView.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The alert before a deletion: its title and message, then "Cancelar" and "Borrar" in that order.
QWidget *deleteAlert(const QString &username, QPushButton *&cancel, QPushButton *&remove)
{
    // Has no parent yet; confirmDelete() hands it to openSheet() at once. The buttons return
    // through the reference parameters so that the caller can connect them.
    auto *alert = new QWidget;
    alert->setObjectName(QStringLiteral("deleteAlert"));
    auto *title = new QLabel(QStringLiteral("¿Borrar a ") + username + QStringLiteral("?"), alert);
    title->setObjectName(QStringLiteral("alertTitle"));
    // By default a QLabel guesses the format, and a username with HTML tags in it would be
    // rendered instead of shown character by character.
    title->setTextFormat(Qt::PlainText);
    title->setFont(textStyleFont(TextStyle::Headline));
    title->setWordWrap(true);
    auto *message = new QLabel(QStringLiteral("Esta acción no se puede deshacer."), alert);
    message->setWordWrap(true);
    cancel = new QPushButton(QStringLiteral("Cancelar"), alert);
    cancel->setAccessibleName(QStringLiteral("Cancelar"));
    // Off for both buttons: Return presses an auto-default button in a dialog, and could otherwise
    // confirm the deletion.
    cancel->setAutoDefault(false);
    remove = new QPushButton(QStringLiteral("Borrar"), alert);
    remove->setObjectName(QStringLiteral("confirmDelete"));
    remove->setAccessibleName(QStringLiteral("Borrar"));
    remove->setAutoDefault(false);
    QPalette red = remove->palette();
    red.setColor(QPalette::ButtonText, destructiveButtonTextColor(red));
    remove->setPalette(red);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(remove);
    auto *layout = new QVBoxLayout(alert);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(title);
    layout->addWidget(message);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    return alert;
}

// The editor's callback: the saved account goes into the list while the list is there.
AdminUserEditorView::SavedCallback upsertInto(AdminUsersViewModel *model)
{
    // The QPointer turns null when the model is destroyed, so a save that finishes after the
    // screen has gone changes no list. A raw pointer would dangle there.
    return [list = QPointer<AdminUsersViewModel>(model)](const AdminUser &user) {
        if (list)
            list->upsert(user);
    };
}

} // namespace

AdminUsersView::AdminUsersView(const ScreenContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_model(new AdminUsersViewModel(this))
{
    setObjectName(QStringLiteral("AdminUsersView"));
    m_rows = new AdminUserListModel(m_model, this);

    m_create = symbolAction(QStringLiteral("person.badge.plus"), QStringLiteral("Nuevo usuario"), this);
    m_create->setObjectName(QStringLiteral("createUser"));
    // The leading :: is needed: inside the class the plain name finds the member reloadAction(),
    // which takes no arguments.
    m_reload = ::reloadAction(this);

    m_busy = busyPage(this);
    m_errorView = new ContentUnavailableView(QStringLiteral("No se pudieron cargar los usuarios"),
                                             QStringLiteral("person.crop.circle.badge.exclamationmark"), this);
    connect(m_errorView->addAction(QStringLiteral("Reintentar")), &QPushButton::clicked, this, &AdminUsersView::reload);

    m_listPage = new QWidget(this);
    m_errorLine = new QLabel(m_listPage);
    m_errorLine->setObjectName(QStringLiteral("errorLine"));
    // Failure texts are shown literally too, whatever characters they contain.
    m_errorLine->setTextFormat(Qt::PlainText);
    m_errorLine->setWordWrap(true);
    m_errorLine->setFont(textStyleFont(TextStyle::Caption));
    m_errorLine->setContentsMargins(14, 6, 14, 6);
    m_list = new QListView(m_listPage);
    m_list->setObjectName(QStringLiteral("userList"));
    m_list->setAccessibleName(QStringLiteral("Usuarios"));
    m_list->setModel(m_rows);
    // A view does not take ownership of its delegate, so the list is made its parent as well.
    m_delegate = new AdminUserRowDelegate(m_list);
    m_list->setItemDelegate(m_delegate);
    // The view may measure one row and reuse that size for the others, so the delegate must give
    // all rows the same height.
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_moreIndicator = new ActivityIndicator(ActivityIndicator::Size::small, m_listPage);
    auto *listLayout = new QVBoxLayout(m_listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    listLayout->addWidget(m_errorLine);
    listLayout->addWidget(m_list, 1);
    listLayout->addWidget(m_moreIndicator, 0, Qt::AlignHCenter);

    m_content = new QStackedWidget(this);
    m_content->addWidget(m_busy);
    m_content->addWidget(m_errorView);
    m_content->addWidget(m_listPage);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);

    connect(m_create, &QAction::triggered, this, [this] {
        presentSheet(m_editor, [this] {
            return AdminUserEditorView::open(m_context, AdminUserEditorMode::create(), upsertInto(m_model), this);
        });
    });
    connect(m_reload, &QAction::triggered, this, &AdminUsersView::reload);
    connect(m_delegate, &AdminUserRowDelegate::editRequested, this,
            [this](const QModelIndex &index) { edit(m_rows->user(index.row())); });
    connect(m_delegate, &AdminUserRowDelegate::deleteRequested, this,
            [this](const QModelIndex &index) { confirmDelete(m_rows->user(index.row())); });

    // The same two links for the keyboard and assistive technology, on the current row: Return
    // (or a double click) edits, Delete deletes, and both are in the row's context menu.
    auto *editRow = new QAction(QStringLiteral("Editar"), m_list);
    auto *deleteRow = new QAction(QStringLiteral("Borrar"), m_list);
    deleteRow->setShortcut(QKeySequence::Delete);
    // Delete acts only while the list itself has the focus; the default context would let the key
    // work from elsewhere in the window.
    deleteRow->setShortcutContext(Qt::WidgetShortcut);
    m_list->addActions({editRow, deleteRow});
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(m_list, &QListView::activated, this, [this](const QModelIndex &index) { edit(m_rows->user(index.row())); });
    connect(editRow, &QAction::triggered, this, [this] {
        if (const QModelIndex current = m_list->currentIndex(); current.isValid())
            edit(m_rows->user(current.row()));
    });
    connect(deleteRow, &QAction::triggered, this, [this] {
        // canDelete() is asked again here because the enabled state is recomputed only when the
        // current row changes or the model resets.
        if (const QModelIndex current = m_list->currentIndex(); current.isValid() && m_delegate->canDelete(current))
            confirmDelete(m_rows->user(current.row()));
    });
    const auto followCurrentRow = [this, editRow, deleteRow] {
        const QModelIndex current = m_list->currentIndex();
        editRow->setEnabled(current.isValid());
        deleteRow->setEnabled(current.isValid() && m_delegate->canDelete(current));
    };
    // setModel() installs a new selection model, so this connection must come after it and would
    // have to be made again if the model were swapped.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, followCurrentRow);
    // A reset clears the current row without emitting currentChanged, so the actions would stay
    // enabled for a row that is no longer current.
    connect(m_rows, &QAbstractItemModel::modelReset, this, followCurrentRow);
    followCurrentRow();
    // The loop needs signals of one type, and these take no arguments. usersInserted and
    // usersRemoved carry two ints and are connected one by one.
    for (auto signal : {&AdminUsersViewModel::usersReset, &AdminUsersViewModel::totalChanged})
        connect(m_model, signal, this, &AdminUsersView::refresh);
    // userReplaced has no link to refresh(): a replaced account changes neither the choice of page
    // nor the number of rows.
    connect(m_model, &AdminUsersViewModel::usersInserted, this, &AdminUsersView::refresh);
    connect(m_model, &AdminUsersViewModel::usersRemoved, this, &AdminUsersView::refresh);
    for (auto signal : {&AdminUsersViewModel::isLoadingChanged, &AdminUsersViewModel::isLoadingMoreChanged,
                        &AdminUsersViewModel::errorMessageChanged})
        connect(m_model, signal, this, &AdminUsersView::refresh);
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &AdminUsersView::loadMoreIfNeeded);
    if (m_context.session)
        connect(m_context.session, &SessionStore::stateChanged, this, &AdminUsersView::refreshOwnAccount);
    refreshOwnAccount();
    refresh();
}

QList<QAction *> AdminUsersView::actions() const
{
    return {m_create, m_reload};
}

QWidget *AdminUsersView::currentContent() const
{
    return m_content->currentWidget();
}

// Spontaneous shows come from the window system, such as a minimised window being restored, and
// start no load. The model is passed as owner, so leaving the screen ends this request.
void AdminUsersView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Accounts already listed are kept when the screen comes back.
    if (!event->spontaneous() && m_model->users().isEmpty() && m_context.settings)
        (void)m_model->load(*m_context.settings, m_context.session, m_model);
}

// Unlike the load in showEvent(), this one has no owner: it runs to its end, and load() writes
// nothing if the model has gone by then.
void AdminUsersView::reload()
{
    if (m_context.settings)
        (void)m_model->load(*m_context.settings, m_context.session);
}

void AdminUsersView::edit(const AdminUser &user)
{
    presentSheet(m_editor, [&] {
        return AdminUserEditorView::open(m_context, AdminUserEditorMode::edit(user), upsertInto(m_model), this);
    });
}

// Only asks. The request starts when "Borrar" is clicked, after the sheet has been accepted;
// "Cancelar" rejects the sheet and sends nothing.
void AdminUsersView::confirmDelete(const AdminUser &user)
{
    presentSheet(m_confirmation, [&] {
        QPushButton *cancel = nullptr;
        QPushButton *remove = nullptr;
        QWidget *alert = deleteAlert(user.username, cancel, remove);
        QDialog *sheet = openSheet(this, alert, {QStringLiteral("DeleteUserAlert"), QStringLiteral("Borrar usuario"), QSize(), true, {}});
        connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
        // The click comes after this function has returned, so its handler holds copies and a
        // QPointer. `user` is a reference that may be invalid by then, and the view itself is
        // deliberately not captured.
        const QPointer<AdminUsersViewModel> model(m_model);
        const ScreenContext context = m_context;
        connect(remove, &QPushButton::clicked, sheet, [sheet, model, context, user] {
            sheet->accept();
            // Runs to its end; the list shows the outcome while it is there.
            if (model && context.settings)
                (void)model->remove(user, *context.settings, context.session);
        });
        return sheet;
    });
}

// Loading and failure take over the page only while no account is listed. With 20 rows on screen,
// a failed reload keeps them and puts its text in the line above; with no rows, the same failure
// fills the error page. An empty list with neither state shows the list page.
void AdminUsersView::refresh()
{
    m_reload->setEnabled(!m_model->isLoading());
    const bool empty = m_model->users().isEmpty();
    if (m_model->isLoading() && empty) {
        m_content->setCurrentWidget(m_busy);
    } else if (m_model->errorMessage() && empty) {
        m_errorView->setDescription(m_model->errorText());
        m_content->setCurrentWidget(m_errorView);
    } else {
        m_content->setCurrentWidget(m_listPage);
    }
    m_errorLine->setText(m_model->errorText());
    // Read again from the view's palette on each refresh, so a changed colour scheme is picked up
    // at the next one.
    QPalette red = m_errorLine->palette();
    red.setColor(QPalette::WindowText, systemRed(palette()));
    m_errorLine->setPalette(red);
    m_errorLine->setVisible(m_model->errorMessage().has_value());
    m_moreIndicator->setVisible(m_model->isLoadingMore());
    // A first page whose last row is already in view asks for the next one at once.
    QMetaObject::invokeMethod(this, &AdminUsersView::loadMoreIfNeeded, Qt::QueuedConnection);
}

// refresh() queues its call because the view model emits its signals in mid-update: usersReset and
// usersInserted arrive while a loading flag is still set, and loadMore() would turn a direct call
// away.
void AdminUsersView::loadMoreIfNeeded()
{
    const int rows = m_rows->rowCount();
    // The list is also invisible while the busy or error page is current, and then no further page
    // is requested.
    if (rows == 0 || !m_context.settings || !m_list->isVisible())
        return;
    // visualRect() is in viewport coordinates and may lie outside it. In a viewport 600 high, a
    // last row at y 780 does not count; after scrolling down by 200 it is at 580, and the next
    // page is requested.
    const QRect last = m_list->visualRect(m_rows->index(rows - 1));
    if (!last.isValid() || !m_list->viewport()->rect().intersects(last))
        return;
    // Tied to the screen: it ends with it.
    (void)m_model->loadMoreIfNeeded(m_rows->user(rows - 1), *m_context.settings, m_context.session, m_model);
}

void AdminUsersView::refreshOwnAccount()
{
    // Without a session or a signed-in user the delegate gets no id, so no row counts as the own
    // account.
    const std::optional<SessionUser> user = m_context.session ? m_context.session->user() : std::nullopt;
    m_delegate->setOwnUserID(user ? std::optional<qint64>(user->id) : std::nullopt);
    // The list model has not changed and so causes no repaint. Rows are painted on the viewport,
    // hence the update there and not on the list.
    m_list->viewport()->update();
}
