#pragma once

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

// Folds a burst of live events into reloads: at most one reload runs and one waits. An event that
// arrives while a reload runs replaces the waiting one, so the burst costs one more reload, made
// with the latest event's data. The reloads of a burst start at least `spacing` apart, so a flood
// costs a few reloads a second however fast the server answers.
//
//     if (!m_reloads.offer(issue))
//         co_return;                                 // folded into the reload after the running one
//     while (std::optional<Issue> next = m_reloads.next()) {
//         co_await reload(*next);
//         if (!self) co_return;                      // the owner went: touch nothing
//         if (const auto rest = m_reloads.rest(); rest.count() > 0) {
//             co_await QCoro::sleepFor(rest);
//             if (!self) co_return;
//         }
//     }
//
// T is what a reload needs from its event (std::monostate when nothing).
template<typename T>
class LiveReloads
{
public:
    static constexpr std::chrono::milliseconds spacing{250};

    // Keeps the event's data for the next reload. True when no reload runs: the caller then runs
    // them, taking each from next().
    bool offer(T value)
    {
        m_waiting = std::move(value);
        if (m_running)
            return false;
        m_running = true;
        return true;
    }
    // The data of the next reload, or none: the burst is over and the next offer starts again.
    std::optional<T> next()
    {
        m_running = m_waiting.has_value();
        if (m_running)
            m_started.start();
        return std::exchange(m_waiting, std::nullopt);
    }
    // How long the waiting reload is still to wait; zero when none waits.
    std::chrono::milliseconds rest() const
    {
        if (!m_waiting)
            return std::chrono::milliseconds(0);
        return std::max(std::chrono::milliseconds(0), spacing - std::chrono::milliseconds(m_started.elapsed()));
    }
    // Forgets the waiting reload (what it would show is gone).
    void dropWaiting() { m_waiting.reset(); }

private:
    std::optional<T> m_waiting;
    bool m_running = false;
    QElapsedTimer m_started; // the running (or last) reload's start
};
