#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>

// Waits, in a coroutine, for one emission of a signal or for a time limit, whichever comes first:
//
//   SignalWait finished(job, &Job::finished, timeout); // listening from here on
//   job->start();
//   const bool answered = co_await finished;           // false: the time ran out first
//
// Safe whatever the order of the two events, also when both happen in the same turn of the event
// loop: the first one settles the outcome and the other is ignored, and the coroutine is resumed
// by a call posted to the event loop, never from inside the emitter. Nothing refers to the wait
// once it is destroyed (the signal's connection and the timer die with it). A sender destroyed
// before it emits counts as the time running out.
class SignalWait
{
public:
    template<typename Sender, typename Signal>
    SignalWait(const Sender *sender, Signal signal, std::chrono::milliseconds timeout)
        : m_state(std::make_unique<State>())
    {
        State *state = m_state.get();
        // The timer is the receiver: the connection ends when the wait is destroyed.
        state->connection = QObject::connect(sender, signal, &state->timer,
                                             [state](auto &&...) { state->settle(true); });
        state->timer.setSingleShot(true);
        QObject::connect(&state->timer, &QTimer::timeout, &state->timer, [state] { state->settle(false); });
        state->timer.start(timeout);
    }
    SignalWait(const SignalWait &) = delete;
    SignalWait &operator=(const SignalWait &) = delete;
    ~SignalWait();

    // True once the signal came, false once the time ran out (nothing before either).
    std::optional<bool> outcome() const { return m_state->outcome; }

    bool await_ready() const noexcept { return m_state->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> waiting) noexcept { m_state->waiting = waiting; }
    // True when the signal came before the time ran out.
    bool await_resume() const noexcept { return m_state->outcome.value_or(false); }

private:
    struct State
    {
        QTimer timer;
        QMetaObject::Connection connection;
        std::optional<bool> outcome;
        std::coroutine_handle<> waiting;

        void settle(bool signalled);
    };

    std::unique_ptr<State> m_state;
};
