#pragma once

#include "core/AppNotification.h"
#include "ui/ScreenWork.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <optional>

class AppSettings;
class SessionStore;

// The activity feed of the notifications panel: the items of the last good reply, a busy flag for
// a load that began with nothing on screen, and the text of the last failed load.
//
// Polling: the first load at once, each later one a full interval after the previous one ended,
// for as long as the panel is on screen. A load the panel's going cut short leaves no error text.
class NotificationsViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorText NOTIFY errorMessageChanged)

public:
    static constexpr std::chrono::milliseconds defaultPollInterval{30'000};

    explicit NotificationsViewModel(QObject *parent = nullptr);

    const QList<AppNotification> &items() const { return m_items; }
    bool isLoading() const { return m_isLoading; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorText() const { return m_errorMessage.value_or(QString()); }

    // One load that runs to its end even when the panel goes ("Recargar", "Reintentar").
    QCoro::Task<> load(AppSettings &settings, SessionStore *session);

    // The polling loop of a panel on screen; starting again restarts it with an immediate load.
    void startPolling(AppSettings *settings, SessionStore *session);
    void stopPolling();
    bool isPolling() const { return m_polling; }
    std::chrono::milliseconds pollInterval() const { return m_pollInterval; }
    void setPollInterval(std::chrono::milliseconds interval) { m_pollInterval = interval; }

    // The summary line of a row: who commented or replied and what, or what changed.
    static QString summary(const AppNotification &item);

signals:
    void itemsChanged();
    void isLoadingChanged();
    void errorMessageChanged();

private:
    QCoro::Task<> fetch(AppSettings &settings, SessionStore *session, std::optional<ScreenWork::Ticket> ticket);
    QCoro::Task<> pollOnce(ScreenWork::Ticket ticket);
    void setItems(const QList<AppNotification> &items);
    void setLoading(bool loading);
    void setErrorMessage(const std::optional<QString> &message);

    QList<AppNotification> m_items;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;

    ScreenWork m_poll{this};
    bool m_polling = false;
    QPointer<AppSettings> m_pollSettings;
    QPointer<SessionStore> m_pollSession;
    QTimer m_pollTimer;
    std::chrono::milliseconds m_pollInterval = defaultPollInterval;
};
