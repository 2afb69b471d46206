#include "core/SignalWait.h"

SignalWait::~SignalWait() = default;

void SignalWait::State::settle(bool signalled)
{
    if (outcome)
        return;
    outcome = signalled;
    timer.stop();
    QObject::disconnect(connection);
    if (!waiting)
        return; // not awaited yet: co_await then goes on at once
    // Posted to the timer, so it is dropped if the wait is destroyed meanwhile.
    QMetaObject::invokeMethod(
        &timer, [handle = std::exchange(waiting, {})] { handle.resume(); }, Qt::QueuedConnection);
}
