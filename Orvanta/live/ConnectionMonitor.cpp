#include "live/ConnectionMonitor.h"

#include "core/AppSettings.h"
#include "core/OrvantaAPI.h"
#include "core/SessionStore.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <sys/timerfd.h>
#include <unistd.h>
#endif

// Debug lines are off unless Qt's logging rules turn them on ("health.debug=true").
Q_LOGGING_CATEGORY(lcConnectionMonitor, "health", QtInfoMsg)

// A one-shot timer whose time counts on while the computer is suspended (CLOCK_BOOTTIME), so
// that after a long sleep the next check comes at once rather than a full pause later.
// Falls back to a plain QTimer where that clock is not available.
class ConnectionMonitor::PauseTimer
{
public:
    explicit PauseTimer(std::function<void()> onTimeout)
        : m_onTimeout(std::move(onTimeout))
    {
#ifdef Q_OS_LINUX
        m_fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (m_fd >= 0) {
            m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
            QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
                quint64 expirations = 0;
                if (::read(m_fd, &expirations, sizeof expirations) != sizeof expirations)
                    return;
                m_onTimeout();
            });
            return;
        }
#endif
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { m_onTimeout(); });
    }

    ~PauseTimer()
    {
#ifdef Q_OS_LINUX
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
#endif
    }

    void start(std::chrono::milliseconds interval)
    {
#ifdef Q_OS_LINUX
        if (m_fd >= 0) {
            // A zero it_value would disarm the timer: wait at least a nanosecond.
            const qint64 ns = std::max<qint64>(1, std::chrono::nanoseconds(interval).count());
            itimerspec value{};
            value.it_value.tv_sec = time_t(ns / 1'000'000'000);
            value.it_value.tv_nsec = long(ns % 1'000'000'000);
            timerfd_settime(m_fd, 0, &value, nullptr);
            return;
        }
#endif
        m_timer.start(interval);
    }

    void stop()
    {
#ifdef Q_OS_LINUX
        if (m_fd >= 0) {
            const itimerspec disarmed{};
            timerfd_settime(m_fd, 0, &disarmed, nullptr);
            // Drop an expiry that was already counted but not yet delivered.
            quint64 expirations = 0;
            [[maybe_unused]] const auto ignored = ::read(m_fd, &expirations, sizeof expirations);
            return;
        }
#endif
        m_timer.stop();
    }

private:
    std::function<void()> m_onTimeout;
    QTimer m_timer;
#ifdef Q_OS_LINUX
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
#endif
};

ConnectionMonitor::ConnectionMonitor(QObject *parent)
    : QObject(parent)
    , m_pause(std::make_unique<PauseTimer>([this] { runCheck(m_generation); }))
{
}

ConnectionMonitor::~ConnectionMonitor() = default;

void ConnectionMonitor::start(AppSettings *settings, SessionStore *session)
{
    stop();
    setOnline(std::nullopt);
    m_settings = settings;
    m_session = session;
    m_polling = true;
    runCheck(m_generation);
}

void ConnectionMonitor::stop()
{
    ++m_generation;
    m_pause->stop();
    m_polling = false;
}

QCoro::Task<> ConnectionMonitor::runCheck(quint64 generation)
{
    QPointer<ConnectionMonitor> self(this);
    bool healthy = false;
    try {
        healthy = co_await (m_healthCheck ? m_healthCheck() : fetchHealth());
    } catch (...) {
        // The health operation answers false for every failure; an injected one might throw.
        healthy = false;
    }
    if (!self || generation != m_generation)
        co_return;
    qCDebug(lcConnectionMonitor, "health -> %s", healthy ? "true" : "false");
    setOnline(healthy);
    // An observer of `online` may have stopped, restarted or destroyed the monitor meanwhile:
    // then this loop is over and must not arm the pause of the new one.
    if (!self || generation != m_generation)
        co_return;
    m_pause->start(m_interval);
}

QCoro::Task<bool> ConnectionMonitor::fetchHealth()
{
    if (!m_settings)
        co_return false;
    // A new client for every check: the server URL is read now. Destroying the monitor aborts
    // a check in flight.
    OrvantaAPI api = OrvantaAPI::make(*m_settings, m_session.data(), this);
    co_return co_await api.fetchHealth();
}

void ConnectionMonitor::setOnline(std::optional<bool> online)
{
    if (m_online == online)
        return;
    m_online = online;
    emit onlineChanged();
}
