#pragma once

// Checks that something does NOT happen. Wait for what is expected first (QTRY_*, waitForRequests),
// then let the event loop run for a short quiet period and check that nothing more came:
//
//   QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 2, 30000);
//   QVERIFY(expectNoMoreRequests(server));
//   QVERIFY(holdsFor([&] { return model.loadedMapID() == 8; }));
//
// The quiet period only gives an unwanted effect the chance to show; no check may depend on
// anything arriving within it.

#include "RecordingServer.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>

inline constexpr std::chrono::milliseconds quietPeriod{300};

// Runs the event loop for `quiet`; false as soon as `condition` stops holding.
template<typename Condition>
bool holdsFor(Condition condition, std::chrono::milliseconds quiet = quietPeriod)
{
    // Waits for the condition to break; the quiet period running out is the good outcome.
    if (QTest::qWaitFor([&] { return !condition(); }, int(quiet.count())))
        return false;
    return condition();
}

// Whether the server receives nothing more during `quiet`.
inline bool expectNoMoreRequests(const RecordingServer &server, std::chrono::milliseconds quiet = quietPeriod)
{
    const int seen = server.requestCount();
    return holdsFor([&] { return server.requestCount() == seen; }, quiet);
}

// Runs the event loop until `condition` holds, at most for `timeout`, and returns the longest time
// the loop did not answer meanwhile in milliseconds (-1 when the condition never held).
template<typename Condition>
qint64 longestStallUntil(Condition condition, std::chrono::milliseconds timeout)
{
    qint64 longest = 0;
    QElapsedTimer gap;
    gap.start();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, gap.restart()); });
    tick.start(0);
    if (!QTest::qWaitFor(condition, int(timeout.count())))
        return -1;
    return longest;
}
