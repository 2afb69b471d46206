#pragma once

#include "imaging/DecoderOutput.h"
#include "imaging/DecoderWatch.h"

#include <atomic>
#include <memory>
#include <optional>

#include <sys/types.h>

// The decoder children as the app holds them (see DecoderProcess.h): forked one a picture by the
// fork server, which one long-lived thread of the app's starts with the first picture, so that the
// server dies with the app and its children with it. Each slot keeps one child forked ahead by
// another long-lived thread (the keeper), which also sees each child that answered to its end. Read
// and written with the system's calls alone: a decode the program's exit waits for still ends its
// child while the exit may be taking Qt's state apart.
namespace decoderchildren {

// One child: named for good by its pidfd; its pid names it too until the app has it reaped, which
// happens only once it ended.
struct Child
{
    pid_t pid = -1;
    int pidfd = -1;
    int socket = -1;
    DecoderOutput output; // its standard output and error
    // What it started with: the server's address space and resident size.
    qint64 addressBase = 0;
    qint64 residentBase = 0;
    int serverGeneration = 0;

    Child() = default;
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // What the system says of it now; not readable once it ended.
    DecoderUsage usage(bool proportional = false) const;
    std::optional<SchedulerTimes> schedulerTimes() const;
    // Its soft address-space limit: its start and `bytes` (none under the sanitizers, whose own
    // caps hold instead).
    void allowAddressSpace(qint64 bytes) const;
};

// A child waiting for one request, confined; none when the decode was cancelled first or no child
// could be forked. A child forked ahead that ended meanwhile, or whose server is gone, is never
// handed out: another is forked, by another server if need be.
std::unique_ptr<Child> take(const std::atomic_bool *cancelled);
// Has a child forked ahead, off the caller's thread, for the slot whose child was just taken.
void forkAhead();
// Forks a child ahead now, when fewer wait than slots.
void replenish();
// Starts the fork server, and forks a child ahead, off the caller's thread.
void prepare();

enum class End {
    answered, // it answered as it should
    offended, // the app ends it: it passed a bound, said what it should not, or its picture is no longer wanted
};
// Kills the child (so that it can touch nothing more of what it was handed once waitUntilGone
// returns).
void kill(const Child &child);
void waitUntilGone(Child &child);
// Kills the child, passes its last output on and has it reaped once it is gone: the statistic counts
// why it ended. A child that answered is seen to its end off the caller's thread; one the app ends
// for cause, before this returns.
void end(std::unique_ptr<Child> child, End why);

// Counts what was read of a child in the statistic, and how long one has waited for its room so far.
void recordUsage(pid_t pid, const DecoderUsage &usage);
void recordRoomWait(double seconds);

// Whether `fd` is readable (or broken) within `waitMs` (-1: however long it takes). A child's pidfd
// is readable once the child ended.
bool readable(int fd, int waitMs);

inline bool isCancelled(const std::atomic_bool *cancelled)
{
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

} // namespace decoderchildren
