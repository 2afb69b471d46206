#pragma once

#include "imaging/DecoderLimits.h"

#include <QSize>

#include <chrono>
#include <optional>

#include <sys/types.h>

// The app's look at a decoder child: what the system says of it (/proc), judged against the bounds
// of DecoderLimits.h while the app waits for it. Read with the system's calls alone: a decode the
// program's exit waits for reads it while the exit may be taking Qt's state apart.

struct DecoderUsage
{
    // Resident, with the shared memory it holds by descriptor alone (which no mapping shows).
    qint64 resident = 0;
    // Its proportional size (PSS: a page shared by several counted once in all), with the shared
    // memory it holds by descriptor; read only when asked, as it walks every page.
    qint64 proportional = 0;
    double cpuSeconds = 0;
    // Running or runnable, or waiting for the disk (paging): at work though it may spend no CPU.
    bool busy = false;
    // Its first thread alive and its memory, CPU and descriptors read: false once it is gone too.
    bool readable = false;
};

DecoderUsage readDecoderUsage(pid_t pid, bool proportional = false);

// Whether a picture of `answer` pixels is what a decode at `shown` and `fit` within `pixels` makes of
// a picture whose own size is `full`: the size decodedTargetSize gives, or that shape made smaller.
bool decoderAnswerFits(QSize answer, QSize full, QSize shown, ImageFit fit, qint64 pixels);

// One child judged while the app waits for it.
class DecoderWatch
{
public:
    using Clock = std::chrono::steady_clock;

    explicit DecoderWatch(const DecoderLifeBounds &bounds);

    // While the app waits for its word: within its decode's CPU and the resident `allowance` beside
    // its start, and not silent (nothing said, no CPU spent, not busy) past the bound. `spoke`: it
    // said or wrote something since the last look.
    bool waitingForWord(const DecoderUsage &usage, qint64 allowance, bool spoke);
    // While the app waits for room on its behalf, from the first look on: it spends no CPU and grows not.
    bool waitingForRoom(const DecoderUsage &usage);

private:
    DecoderLifeBounds m_bounds;
    Clock::time_point m_lastSign = Clock::now();
    double m_lastCpu = 0;
    std::optional<DecoderUsage> m_roomAskedAt;
};
