#pragma once

#include "imaging/DecoderOutput.h"
#include "imaging/DecoderProtocol.h"
#include "imaging/DecoderWatch.h"

#include <atomic>
#include <chrono>
#include <memory>

#include <sys/types.h>

// The decoder processes the app keeps (see DecoderProcess.h): started by one long-lived thread of
// the app's (the keeper), which also watches those waiting for work, and handed out one to a request.
namespace decoderpool {

using Clock = std::chrono::steady_clock;

// One decoder process as the app holds it.
struct Child
{
    pid_t pid = -1;
    int socket = -1;
    DecoderOutput output; // its standard output and error
    decoderprotocol::ControlPage *control = nullptr;
    qint64 residentBase = 0;
    qint64 addressBase = 0;
    Clock::time_point startedAt;
    DecoderWatch watch;
    int served = 0; // pictures it answered
    // While it waits for work: since when, and when it was looked at.
    Clock::time_point idleSince;
    Clock::time_point lookedAt;

    Child() = default;
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
};

// A process ready for a request, with the CPU it had taken then in `cpuSeconds`: one waiting for
// work, else one the keeper starts; none when the decode was cancelled first or no process could be
// started.
std::unique_ptr<Child> acquire(const std::atomic_bool *cancelled, double &cpuSeconds);
// A process that answered as it should: kept for the next request when it may serve another
// picture, else ended.
void giveBack(std::unique_ptr<Child> child);
// Ends a process for good: killed when `kill`, else asked to by the socket's close and killed when
// it has not ended shortly after. `retired`: it is killed for its life only.
void end(std::unique_ptr<Child> child, bool kill, bool retired = false);
// Counts what was read of a process in the statistic.
void recordUsage(pid_t pid, const DecoderUsage &usage);

inline bool isCancelled(const std::atomic_bool *cancelled)
{
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

} // namespace decoderpool
