#pragma once

#include "imaging/DecoderLimits.h"

#include <QSize>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

// The app's look at a decoder process: what the system says of it (/proc), judged against the
// bounds of DecoderLimits.h at each moment of its life. Read with the system's calls alone: the
// keeper thread reads it while the program's exit may be taking Qt's state apart.

// The descriptors a process holds: each one's number and what it names.
using DecoderDescriptors = std::vector<std::pair<int, std::string>>;

struct DecoderUsage
{
    // Resident, with the shared memory it holds by descriptor alone (which no mapping shows).
    qint64 resident = 0;
    // Its proportional size (PSS: a page shared by several counted once in all), with the shared
    // memory it holds by descriptor; read only when asked, as it walks every page.
    qint64 proportional = 0;
    double cpuSeconds = 0;
    DecoderDescriptors descriptors;
    // Its first thread alive and its memory, CPU and descriptors read: false once it is gone too.
    bool readable = false;
};

DecoderUsage readDecoderUsage(pid_t pid, bool proportional = false);

// Whether a picture of `answer` pixels is one a decode at `shown` and `fit` within `pixels` can
// yield: never larger than the bound; with a shown size, just large enough to cover it (rounded up
// by a pixel): both sides within it when cropped to it, one side at least when decoded whole.
bool decoderAnswerFits(QSize answer, QSize shown, ImageFit fit, qint64 pixels);

// One process judged at each moment of its life.
class DecoderWatch
{
public:
    // Once it said it is ready: its start, which later readings are measured against.
    void started(const DecoderUsage &usage);
    int highestStartDescriptor() const;

    // During a decode begun at `cpuAtStart`: within the decode's CPU and the resident `allowance`
    // beside its start.
    bool decoding(const DecoderUsage &usage, double cpuAtStart, qint64 allowance, const DecoderLifeBounds &bounds) const;
    // After an answer, before it serves another picture: it holds nothing but what it started with,
    // and is within its life (its CPU short of the mark, its pictures short of their number).
    // `retired` tells when it is only past its life.
    bool fitForAnotherPicture(const DecoderUsage &usage, int served, const DecoderLifeBounds &bounds,
                              bool &retired) const;
    // While it waits for work from `becameIdle`: it takes no CPU, grows not and holds nothing new.
    void becameIdle(const DecoderUsage &usage);
    bool idle(const DecoderUsage &usage) const;

private:
    bool holdsOnlyItsStart(const DecoderUsage &usage) const;

    DecoderDescriptors m_startDescriptors;
    double m_idleCpu = 0;
    qint64 m_idleResident = 0;
};
