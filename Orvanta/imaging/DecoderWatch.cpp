/*
 * Takes one process's CPU time, memory and scheduler times from /proc and judges whether waiting
 * for it may go on. readDecoderUsage builds a snapshot out of several small reads, and a
 * DecoderWatch holds that snapshot against its bounds and against a baseline kept from earlier.
 * beginWaitingForWord sets the baseline that the looks of waitingForWord subtract, so it belongs
 * before the first look of each wait. waitingForRoom keeps a separate baseline, its own first
 * readable look.
 */
#include "imaging/DecoderWatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace {

// The number of kilobytes after the first "Name:" line of a /proc file's text, in bytes; none
// when there is no such line.
std::optional<qint64> kilobytesAfter(std::string_view text, std::string_view name)
{
    // The name must open the text or follow a newline, so that "Pss:" does not match inside
    // "SwapPss:".
    size_t at = text.substr(0, name.size()) == name ? 0 : text.find("\n" + std::string(name));
    if (at == std::string_view::npos)
        return std::nullopt;
    at += name.size() + (at == 0 ? 0 : 1);
    // The short copy gives strtoll a terminated string; it skips the blanks and stops at the unit,
    // so "VmRSS:   2048 kB" gives 2048 * 1024 = 2097152. A line without digits gives 0, not none.
    return std::strtoll(std::string(text.substr(at, 32)).c_str(), nullptr, 10) * 1024;
}

// The whole of a small /proc file.
std::string procFile(pid_t pid, const char *name)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", int(pid), name);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    std::string text;
    // A file that cannot be opened gives an empty text, which the parsers below take as nothing
    // found.
    if (fd < 0)
        return text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        // Tested before the append, so a text ends at 64 KiB plus one chunk at the most.
        if (got <= 0 || text.size() > 64 * 1024)
            break;
        text.append(chunk, size_t(got));
    }
    ::close(fd);
    return text;
}

// The inodes of the memfds `pid` maps.
std::vector<ino_t> mappedMemfds(pid_t pid)
{
    std::vector<ino_t> inodes;
    const std::string maps = procFile(pid, "maps");
    for (size_t at = 0; at < maps.size();) {
        size_t end = maps.find('\n', at);
        if (end == std::string::npos)
            end = maps.size();
        const std::string_view line(maps.data() + at, end - at);
        if (line.find(" /memfd:") != std::string_view::npos) {
            // address, permissions, offset, device, then the inode.
            size_t field = 0;
            // The fourth space is the one before the inode: in "7f00-7f10 rw-s 0000 00:01 1234
            // /memfd:x" the number read is 1234.
            for (int skipped = 0; skipped < 4 && field != std::string_view::npos; ++skipped)
                field = line.find(' ', field + 1);
            if (field != std::string_view::npos)
                inodes.push_back(ino_t(std::strtoull(std::string(line.substr(field + 1, 24)).c_str(), nullptr, 10)));
        }
        at = end + 1;
    }
    return inodes;
}

// The bytes of shared memory (memfds) its descriptors alone hold, mapped memfds being counted with
// what is resident; none when they cannot be read.
std::optional<qint64> memfdBytesHeldByDescriptor(pid_t pid)
{
    char folder[64];
    std::snprintf(folder, sizeof folder, "/proc/%d/fd", int(pid));
    DIR *listing = ::opendir(folder);
    // None rather than zero, so that readDecoderUsage marks the whole snapshot unreadable.
    if (!listing)
        return std::nullopt;
    std::vector<std::pair<ino_t, qint64>> memfds;
    qint64 sharedBytes = 0;
    while (const dirent *entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.')
            continue;
        char path[96];
        std::snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
        char target[256];
        // readlink writes no terminator, hence the length below. A target cut short does no harm,
        // as only its beginning is compared.
        const ssize_t length = ::readlink(path, target, sizeof target - 1);
        if (length < 0)
            continue; // closed meanwhile
        // What it holds by descriptor: a memfd's pages, mapped or not.
        struct stat file{};
        // stat follows the /proc link to the memfd itself. Blocks are units of 512 bytes and count
        // what is allocated, not the nominal size: 8 blocks are 4096 bytes.
        if (std::string_view(target, size_t(length)).starts_with("/memfd:") && ::stat(path, &file) == 0)
            memfds.emplace_back(file.st_ino, qint64(file.st_blocks) * 512);
    }
    ::closedir(listing);
    if (!memfds.empty()) {
        const std::vector<ino_t> mapped = mappedMemfds(pid);
        // A memfd open under several descriptors gives equal pairs; sorting puts them side by side
        // so that unique leaves one to count.
        std::sort(memfds.begin(), memfds.end());
        memfds.erase(std::unique(memfds.begin(), memfds.end()), memfds.end());
        for (const auto &[inode, bytes] : memfds) {
            if (std::find(mapped.begin(), mapped.end(), inode) == mapped.end())
                sharedBytes += bytes;
        }
    }
    return sharedBytes;
}

// Asked once, of this process, and the answer then holds for every pid. It tells a kernel without
// statistics from a process whose file could not be read.
bool schedulerStatisticsKept()
{
    static const bool kept = ::access("/proc/self/schedstat", R_OK) == 0;
    return kept;
}

} // namespace

std::optional<SchedulerTimes> readSchedulerTimes(pid_t pid)
{
    if (!schedulerStatisticsKept())
        return std::nullopt;
    // Time on a processor, time waiting for one, time slices.
    const std::string line = procFile(pid, "schedstat");
    char *end = nullptr;
    const long long running = std::strtoll(line.c_str(), &end, 10);
    // An empty text leaves `end` at the start, and the first number must be followed by the
    // second.
    if (end == line.c_str() || *end != ' ')
        return std::nullopt;
    const char *waitingAt = end;
    const long long waiting = std::strtoll(waitingAt, &end, 10);
    if (end == waitingAt || running < 0 || waiting < 0)
        return std::nullopt;
    return SchedulerTimes{running, waiting};
}

DecoderUsage readDecoderUsage(pid_t pid, bool proportional)
{
    DecoderUsage usage;
    // The last parenthesis is sought because the command's name may itself hold spaces and
    // parentheses.
    const std::string line = procFile(pid, "stat");
    // After the command's closing parenthesis: state is the first field, utime the 12th, stime the 13th.
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size())
        return usage;
    const char state = line[close + 2];
    const char *at = line.c_str() + close + 1;
    long long ticks = 0;
    // Fields 12 and 13 are added up: 150 and 50 ticks at 100 a second make 2 seconds.
    for (int field = 1; field <= 13 && *at; ++field) {
        while (*at == ' ')
            ++at;
        if (field >= 12)
            ticks += std::strtoll(at, nullptr, 10);
        while (*at && *at != ' ')
            ++at;
    }
    static const double perSecond = double(sysconf(_SC_CLK_TCK));
    usage.cpuSeconds = double(ticks) / perSecond;
    // A process whose first thread ended is a zombie leader: no memory of its own to read, though its
    // other threads run on.
    const std::optional<qint64> resident = kilobytesAfter(procFile(pid, "status"), "VmRSS:");
    // When it was not asked for, zero stands in, so that the check of `readable` does not fail for
    // want of it.
    const std::optional<qint64> pss =
        proportional ? kilobytesAfter(procFile(pid, "smaps_rollup"), "Pss:") : std::optional<qint64>(0);
    const std::optional<qint64> shared = memfdBytesHeldByDescriptor(pid);
    usage.scheduled = readSchedulerTimes(pid);
    // Missing scheduler times count as a failed read only where the kernel keeps them.
    usage.readable = state != 'Z' && state != 'X' && resident && pss && shared
                     && (usage.scheduled || !schedulerStatisticsKept());
    if (!usage.readable)
        return usage;
    usage.resident = *resident + *shared;
    usage.proportional = proportional ? *pss + *shared : 0;
    return usage;
}

DecoderWatch::DecoderWatch(const DecoderLifeBounds &bounds)
    : m_bounds(bounds)
{
}

void DecoderWatch::beginWaitingForWord(const std::optional<SchedulerTimes> &scheduled, Clock::time_point now)
{
    // What the last look counted moves into the total before the new wait starts from zero: waits
    // of 0.4 and 0.3 seconds count as 0.7, so a new wait gives no fresh allowance.
    m_countedBefore += std::exchange(m_countedNow, 0);
    m_begun = now;
    m_scheduledAtBegin = scheduled;
}

bool DecoderWatch::waitingForWord(const DecoderUsage &usage, qint64 allowance, Clock::time_point now)
{
    // Returning here leaves the count as the last look set it.
    if (!usage.readable || usage.cpuSeconds > m_bounds.cpuSecondsPerDecode || usage.resident > allowance)
        return false;
    const double waited = std::chrono::duration<double>(now - m_begun).count();
    if (m_scheduledAtBegin && usage.scheduled) {
        // Time spent running or queued for a processor is not held against the child: of 5 seconds
        // waited, 3 running and 1 queued leave 1 counted.
        const double scheduled = double(usage.scheduled->runningNs - m_scheduledAtBegin->runningNs
                                        + usage.scheduled->waitingNs - m_scheduledAtBegin->waitingNs)
                                 / 1e9;
        // Set, not added, since it covers the whole wait from m_begun. The clock and the
        // statistics are not read at the same instant, so the difference is kept from going below
        // zero.
        m_countedNow = std::max(0.0, waited - scheduled);
        return countedSeconds() <= m_bounds.blockedSeconds;
    }
    m_countedNow = waited;
    return countedSeconds() <= m_bounds.wallSecondsWithoutSchedulerStatistics;
}

bool DecoderWatch::waitingForRoom(const DecoderUsage &usage)
{
    if (!usage.readable)
        return false;
    // The first readable look passes and becomes the baseline. It is not replaced later, so slow
    // growth over many looks adds up against the same limits.
    if (!m_roomAskedAt) {
        m_roomAskedAt = usage;
        return true;
    }
    return usage.cpuSeconds - m_roomAskedAt->cpuSeconds <= decoderWaitingCpuSeconds
           && usage.resident <= m_roomAskedAt->resident + decoderWaitingGrowthBytes;
}
