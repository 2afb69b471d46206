/*
 * Declares the account screen and gives access to its parts. The view owns its view model and
 * widgets through Qt parenthood, so the pointers handed out last no longer than the view. The
 * sheets are held in QPointers because they can be destroyed earlier.
 */
#pragma once

#include "ui/ScreenContext.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

class ActivityIndicator;
class AdminUserListModel;
class AdminUserRowDelegate;
class AdminUsersViewModel;
class ContentUnavailableView;
class QAction;

class QLabel;
class QListView;
class QStackedWidget;
struct AdminUser;

// The "Usuarios" tab: every account, 20 at a time as the list scrolls, with "Editar" and
// "Borrar" on each row and "Nuevo usuario" in the toolbar.
class AdminUsersView : public QWidget
{
    Q_OBJECT

public:
    explicit AdminUsersView(const ScreenContext &context, QWidget *parent = nullptr);

    AdminUsersViewModel *model() const { return m_model; }
    QList<QAction *> actions() const;
    QAction *createAction() const { return m_create; }
    QAction *reloadAction() const { return m_reload; }
    QListView *list() const { return m_list; }
    AdminUserRowDelegate *delegate() const { return m_delegate; }
    // The busy, error or list page, whichever refresh() chose last.
    QWidget *currentContent() const;
    ContentUnavailableView *errorView() const { return m_errorView; }
    QLabel *errorLine() const { return m_errorLine; }
    // Null before the first sheet and again once the sheet is destroyed. Creating and editing
    // share this one pointer.
    QDialog *editorSheet() const { return m_editor; }
    QDialog *deleteConfirmation() const { return m_confirmation; }

    // What the row links do.
    void edit(const AdminUser &user);
    void confirmDelete(const AdminUser &user);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void reload();
    void refresh();
    void loadMoreIfNeeded();
    void refreshOwnAccount();

    // Held by value. Its settings may be null, and then this view starts no load and no deletion.
    ScreenContext m_context;
    AdminUsersViewModel *m_model = nullptr;
    AdminUserListModel *m_rows = nullptr;
    AdminUserRowDelegate *m_delegate = nullptr;
    QAction *m_create = nullptr;
    QAction *m_reload = nullptr;
    QStackedWidget *m_content = nullptr;
    QWidget *m_busy = nullptr;
    ContentUnavailableView *m_errorView = nullptr;
    QWidget *m_listPage = nullptr;
    QLabel *m_errorLine = nullptr;
    QListView *m_list = nullptr;
    ActivityIndicator *m_moreIndicator = nullptr;
    QPointer<QDialog> m_editor;
    QPointer<QDialog> m_confirmation;
};
