#pragma once

#include <QElapsedTimer>

#include <algorithm>
#include <functional>
#include <vector>

// Median of nine rounds of at least 200 ms each, after a warm-up, in nanoseconds per run.
inline double measure(const std::function<void()> &run)
{
    for (int i = 0; i < 3; ++i)
        run();
    std::vector<double> rounds;
    for (int round = 0; round < 9; ++round) {
        QElapsedTimer timer;
        timer.start();
        int runs = 0;
        do {
            run();
            ++runs;
        } while (timer.nsecsElapsed() < 200'000'000);
        rounds.push_back(double(timer.nsecsElapsed()) / runs);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}
