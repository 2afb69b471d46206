#pragma once

#include "ui/ScreenContext.h"

#include <QWidget>

class ContentUnavailableView;
class NotificationListModel;
class NotificationsViewModel;
class QAction;
class QListView;
class QStackedWidget;

// The "Notificaciones" panel: the activity feed, reloaded while the panel is on screen; a row
// opens its task on the stack the panel is shown in.
class NotificationsView : public QWidget
{
    Q_OBJECT

public:
    explicit NotificationsView(const ScreenContext &context, QWidget *parent = nullptr);
    ~NotificationsView() override;

    NotificationsViewModel *model() const { return m_model; }
    QListView *list() const { return m_list; }
    QAction *reloadAction() const { return m_reload; }
    // The content shown now: the busy indicator, the error, the empty notice or the list.
    QWidget *currentContent() const;
    ContentUnavailableView *errorView() const { return m_error; }
    ContentUnavailableView *emptyView() const { return m_empty; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void reload();
    void refresh();
    void open(const QModelIndex &index);

    ScreenContext m_context;
    NotificationsViewModel *m_model = nullptr;
    NotificationListModel *m_rows = nullptr;
    QAction *m_reload = nullptr;
    QStackedWidget *m_content = nullptr;
    QWidget *m_busy = nullptr;
    ContentUnavailableView *m_error = nullptr;
    ContentUnavailableView *m_empty = nullptr;
    QListView *m_list = nullptr;
};
