#pragma once

#include "imaging/DecoderLimits.h"

#include <chrono>
#include <optional>

#include <sys/types.h>

// The app's look at a decoder child: what the system says of it (/proc), judged against the bounds
// of DecoderLimits.h while the app waits for it. Read with the system's calls alone: a decode the
// program's exit waits for reads it while the exit may be taking Qt's state apart.

// What the scheduler says of a process's time since it started, in nanoseconds: on a processor,
// and waiting for one.
struct SchedulerTimes
{
    qint64 runningNs = 0;
    qint64 waitingNs = 0;
};

// None where the kernel keeps no scheduler statistics, or once the process is gone.
std::optional<SchedulerTimes> readSchedulerTimes(pid_t pid);

struct DecoderUsage
{
    // Resident, with the shared memory it holds by descriptor alone (which no mapping shows).
    qint64 resident = 0;
    // Its proportional size (PSS: a page shared by several counted once in all), with the shared
    // memory it holds by descriptor; read only when asked, as it walks every page.
    qint64 proportional = 0;
    double cpuSeconds = 0;
    std::optional<SchedulerTimes> scheduled;
    // Its first thread alive and its memory, CPU and descriptors read: false once it is gone too.
    bool readable = false;
};

DecoderUsage readDecoderUsage(pid_t pid, bool proportional = false);


// One child judged while the app waits for it.
class DecoderWatch
{
public:
    using Clock = std::chrono::steady_clock;

    explicit DecoderWatch(const DecoderLifeBounds &bounds);

    // A wait for its word begins: its request or its grant was sent. `scheduled` is what the
    // scheduler says of it now (none where the kernel keeps no statistics).
    void beginWaitingForWord(const std::optional<SchedulerTimes> &scheduled, Clock::time_point now = Clock::now());
    // While the app waits for its word: within its decode's CPU and the resident `allowance` beside
    // its start, and, over every wait for its word so far, not blocked past the bound (or, without
    // the scheduler's statistics, not waited for past the wall bound).
    bool waitingForWord(const DecoderUsage &usage, qint64 allowance, Clock::time_point now = Clock::now());
    // While the app waits for room on its behalf, from the first look on: it spends no CPU and grows not.
    bool waitingForRoom(const DecoderUsage &usage);

    // The seconds counted against it so far: blocked, or waited for without the scheduler's statistics.
    double countedSeconds() const { return m_countedBefore + m_countedNow; }

private:
    DecoderLifeBounds m_bounds;
    Clock::time_point m_begun = Clock::now();
    std::optional<SchedulerTimes> m_scheduledAtBegin;
    double m_countedBefore = 0; // over the waits for its word that ended
    double m_countedNow = 0;    // over this one, at the last look
    std::optional<DecoderUsage> m_roomAskedAt;
};
