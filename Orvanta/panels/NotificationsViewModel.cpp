/*
 * Loads the activity feed in coroutines and publishes the result through change signals. Manual
 * loads and polling share one fetch; polling passes a ticket, which decides after the wait whether
 * the result may still be written. A finished polling load arms the timer for the next one, so the
 * chain goes on until polling stops or the settings object is gone. The setters emit a signal only
 * on a real change.
 */
#include "panels/NotificationsViewModel.h"

#include "core/FailureText.h"
#include "core/AppSettings.h"
#include "core/IssueLog.h"
#include "core/OrvantaAPI.h"
#include "core/SessionStore.h"

NotificationsViewModel::NotificationsViewModel(QObject *parent)
    : QObject(parent)
{
    // Single shot, because pollOnce arms the timer again after its load ends; a repeating timer
    // could start loads that overlap.
    m_pollTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] {
        if (m_polling)
            pollOnce(m_poll.begin());
    });
}

// A change from A to B without an action reads "Cambio: A → B", without an old value "Cambio: B",
// and without a new value just "Cambio".
QString NotificationsViewModel::summary(const AppNotification &item)
{
    const QString user = item.commenterUsername.value_or(QStringLiteral("Alguien"));
    switch (item.type) {
    case AppNotification::Kind::comment:
        return user + QStringLiteral(" comentó: ") + item.textPreview.value_or(QString());
    case AppNotification::Kind::reply:
        return user + QStringLiteral(" respondió: ") + item.textPreview.value_or(QString());
    case AppNotification::Kind::log:
        break;
    }
    const QString label = item.action ? IssueLog::label(*item.action) : QStringLiteral("Cambio");
    if (!item.newValue)
        return label;
    if (item.oldValue)
        return label + QStringLiteral(": ") + *item.oldValue + QStringLiteral(" → ") + *item.newValue;
    return label + QStringLiteral(": ") + *item.newValue;
}

QCoro::Task<> NotificationsViewModel::load(AppSettings &settings, SessionStore *session)
{
    co_await fetch(settings, session, std::nullopt);
}

void NotificationsViewModel::startPolling(AppSettings *settings, SessionStore *session)
{
    m_pollSettings = settings;
    m_pollSession = session;
    m_polling = true;
    // A timer left from an earlier start would otherwise fire a second load next to the immediate
    // one.
    m_pollTimer.stop();
    pollOnce(m_poll.begin());
}

void NotificationsViewModel::stopPolling()
{
    m_polling = false;
    m_pollTimer.stop();
    m_poll.cancel();
}

QCoro::Task<> NotificationsViewModel::pollOnce(ScreenWork::Ticket ticket)
{
    // The pointer turns null when the settings are destroyed; returning without arming the timer
    // ends the loop.
    if (!m_pollSettings)
        co_return;
    co_await fetch(*m_pollSettings, m_pollSession, ticket);
    // The next load waits a whole interval after this one ended.
    if (ticket && m_polling)
        m_pollTimer.start(m_pollInterval);
}

QCoro::Task<> NotificationsViewModel::fetch(AppSettings &settings, SessionStore *session,
                                            std::optional<ScreenWork::Ticket> ticket)
{
    // The object can be destroyed while the reply is awaited, so this guard must be checked before
    // any member is touched again.
    const QPointer<NotificationsViewModel> self(this);
    // With rows on screen a reload shows no spinner.
    setLoading(m_items.isEmpty());
    std::optional<NotificationList> reply;
    // The exception is kept and turned into text further down, once the guard and the ticket have
    // been checked.
    std::exception_ptr failure;
    try {
        // A polling load is aborted with the panel; a button's load runs to its end.
        OrvantaAPI api = OrvantaAPI::make(settings, session, ticket ? this : nullptr);
        reply = co_await api.fetchNotifications();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A polling load whose panel went away writes nothing but the end of its busy flag.
    if (!ticket || *ticket) {
        if (reply) {
            setItems(reply->items);
            setErrorMessage(std::nullopt);
        } else {
            // The items stay as they were, so rows from the last good reply survive a failure.
            setErrorMessage(failureText(failure));
        }
    }
    setLoading(false);
}

void NotificationsViewModel::setItems(const QList<AppNotification> &items)
{
    // A poll that brings the same items emits nothing, and the panel is not refreshed for them.
    if (m_items == items)
        return;
    m_items = items;
    emit itemsChanged();
}

void NotificationsViewModel::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

void NotificationsViewModel::setErrorMessage(const std::optional<QString> &message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}
