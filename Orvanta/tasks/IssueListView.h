#pragma once

#include "ui/ScreenContext.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <optional>

class IssueFilterBar;
class IssueListWidget;
class IssueListViewModel;
class IssueRowView;
class QFrame;
class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;
class ThumbnailCache;
struct SocketEvent;

// The "Tareas" panel: the filter bar over the paged list of tasks. It shows one of four states
// (loading with nothing listed, error with nothing listed, the list, no results), opens a task on
// its stack when a row is chosen, creates tasks through the editor sheet, reloads, and applies
// every live event of the channel to its list as it comes.
//
// Work it starts when shown (reference lists and the first page) and the pages its scrolling asks
// for end with the screen; the loads its controls start run to their end.
class IssueListView : public QWidget
{
    Q_OBJECT

public:
    enum class State { loading, error, list, empty };

    explicit IssueListView(const ScreenContext &context, QWidget *parent = nullptr);
    ~IssueListView() override;

    IssueListViewModel *model() const { return m_model; }
    State state() const;
    // "N de M" while it is shown, else empty.
    QString footerText() const;

    // "Nueva tarea".
    void openCreateSheet();
    // "Recargar", "Reintentar" and the filter bar's commit: a load that runs to its end.
    void reload();
    void openRow(const QModelIndex &index);

    // For tests and screenshots.
    IssueFilterBar *filterBar() const { return m_filterBar; }
    QListView *listView() const;
    QToolButton *createButton() const { return m_create; }
    QToolButton *reloadButton() const { return m_reload; }
    QPushButton *retryButton() const { return m_retry; }
    QLabel *errorLabel() const { return m_errorText; }
    ThumbnailCache *thumbnails() const { return m_thumbnails; }
    QDialog *createSheet() const { return m_createSheet; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshState();
    void refreshFooter();
    void refreshIcons();
    void placeFooter();
    // Asks for the next page when the last task comes into view, and keeps only shown thumbnails
    // waiting.
    void rowsShown();

    ScreenContext m_context;
    IssueListViewModel *m_model = nullptr;
    ThumbnailCache *m_thumbnails = nullptr;
    IssueRowView *m_rows = nullptr;
    QPointer<QDialog> m_createSheet;

    QToolButton *m_create = nullptr;
    QToolButton *m_reload = nullptr;
    IssueFilterBar *m_filterBar = nullptr;
    QFrame *m_divider = nullptr;
    QStackedWidget *m_content = nullptr;
    QWidget *m_loadingPage = nullptr;
    QWidget *m_errorPage = nullptr;
    QWidget *m_emptyPage = nullptr;
    QWidget *m_listPage = nullptr;
    QLabel *m_errorText = nullptr;
    QPushButton *m_retry = nullptr;
    IssueListWidget *m_list = nullptr;
    // The last task while it stays in view: it asked for the next page when it came, and asks
    // again only after leaving the view and coming back (a failed page is not retried by itself).
    std::optional<qint64> m_lastRowInView;
    QLabel *m_footer = nullptr;
    QTimer *m_spinner = nullptr;
    QList<QPair<QLabel *, QString>> m_symbols; // page symbols, redrawn with the palette
};
