#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class SessionStore;

// The main window's health poller: asks the server's "/health" at once on start and then again
// a fixed interval after each answer, and keeps the latest answer in `online` (none until the
// first answer since the last start). The pause is measured on a clock that counts on while the
// computer sleeps.
//
// stop() ends polling; a check still in flight is then discarded, and `online` keeps its value.
class ConnectionMonitor final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(std::optional<bool> online READ online NOTIFY onlineChanged)

public:
    using HealthCheck = std::function<QCoro::Task<bool>()>;

    static constexpr std::chrono::milliseconds defaultInterval{30'000};

    explicit ConnectionMonitor(QObject *parent = nullptr);
    ~ConnectionMonitor() override;

    std::optional<bool> online() const { return m_online; }
    bool isPolling() const { return m_polling; }

    // (Re)starts polling: forgets the last answer and checks at once. The server URL is read
    // from settings at every check; the session is the token provider of each check's client.
    void start(AppSettings *settings, SessionStore *session);
    void stop();

    // Tests replace the health operation and shorten the pause.
    void setHealthCheck(HealthCheck check) { m_healthCheck = std::move(check); }
    void setInterval(std::chrono::milliseconds interval) { m_interval = interval; }

signals:
    void onlineChanged();

private:
    class PauseTimer;

    QCoro::Task<> runCheck(quint64 generation);
    QCoro::Task<bool> fetchHealth();
    void setOnline(std::optional<bool> online);

    std::optional<bool> m_online;
    bool m_polling = false;
    // Bumped by every start and stop: a check that resumes under an older value writes nothing.
    quint64 m_generation = 0;
    QPointer<AppSettings> m_settings;
    QPointer<SessionStore> m_session;
    HealthCheck m_healthCheck;
    std::chrono::milliseconds m_interval = defaultInterval;
    std::unique_ptr<PauseTimer> m_pause;
};
