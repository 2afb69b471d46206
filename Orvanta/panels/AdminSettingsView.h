/*
 * Declares the settings screen as a thin widget around its view model: the view owns the widgets
 * and decides when to load, while values and status live in the model. The accessors hand out the
 * view's own widgets, which stay its property and live no longer than it does. Loading has two
 * entry points that differ in whether the request ends with the screen, and a coroutine that
 * serves live events.
 */
#pragma once

#include "ui/LiveReloads.h"
#include "ui/ScreenContext.h"

#include <QCoroTask>

#include <QWidget>

#include <variant>

class ActivityIndicator;
class AdminSettingsViewModel;
class ContentUnavailableView;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
struct SocketEvent;

// The "Configuración" tab: the server's runtime settings as a form. It loads them when shown, on
// "Recargar", and whenever the real-time channel says another client changed them; a save sends
// only what changed.
class AdminSettingsView : public QWidget
{
    Q_OBJECT

public:
    explicit AdminSettingsView(const ScreenContext &context, QWidget *parent = nullptr);

    AdminSettingsViewModel *model() const { return m_model; }
    QList<QAction *> actions() const;
    QAction *reloadAction() const { return m_reload; }
    // The page now on show, which is m_busy, m_errorView or m_form.
    QWidget *currentContent() const;
    ContentUnavailableView *errorView() const { return m_errorView; }
    QWidget *form() const { return m_form; }
    QLineEdit *maxUploadBytesField() const { return m_maxUploadBytes; }
    QCheckBox *rateLimitEnabledField() const { return m_rateLimitEnabled; }
    QLineEdit *rateLimitWindowMsField() const { return m_rateLimitWindowMs; }
    QLineEdit *rateLimitMaxField() const { return m_rateLimitMax; }
    QLineEdit *adminEmailField() const { return m_adminEmail; }
    QLineEdit *publicURLField() const { return m_publicURL; }
    QLineEdit *mailpitURLField() const { return m_mailpitURL; }
    QPushButton *saveButton() const { return m_save; }
    QWidget *savedNotice() const { return m_saved; }
    QWidget *errorLine() const { return m_errorLine; }
    QLabel *errorText() const { return m_errorText; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The request is aborted when the model goes; reload() starts one that is not.
    void load();
    void reload();
    void save();
    // Recomputes pages, notices and buttons from the model; holds no state, so it may run at any
    // time after construction.
    void refresh();
    void liveEvent(const SocketEvent &event);
    // Reloads for settings events, a burst of them folded into one more reload.
    QCoro::Task<> followSettings();

    ScreenContext m_context;
    // Child of this view, created before the widgets that connect to it.
    AdminSettingsViewModel *m_model = nullptr;
    // Carries std::monostate because a settings event has no key to tell one reload from another.
    LiveReloads<std::monostate> m_settingsReloads;
    QAction *m_reload = nullptr;
    QStackedWidget *m_content = nullptr;
    QWidget *m_busy = nullptr;
    ContentUnavailableView *m_errorView = nullptr;
    QWidget *m_form = nullptr;
    QLineEdit *m_maxUploadBytes = nullptr;
    QCheckBox *m_rateLimitEnabled = nullptr;
    QLineEdit *m_rateLimitWindowMs = nullptr;
    QLineEdit *m_rateLimitMax = nullptr;
    QLineEdit *m_adminEmail = nullptr;
    QLineEdit *m_publicURL = nullptr;
    QLineEdit *m_mailpitURL = nullptr;
    QWidget *m_saved = nullptr;
    QWidget *m_errorLine = nullptr;
    QLabel *m_errorText = nullptr;
    QPushButton *m_save = nullptr;
    // Sits inside m_save and is visible only during a save.
    ActivityIndicator *m_saving = nullptr;
};
