// The benchmarks' clock: seconds from the performance counter, and the best of several timed runs.
#pragma once

#include <windows.h>

#include <algorithm>

inline double Now() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The best of several runs in seconds: the machines are shared, and the minimum is the least disturbed.
template <class Work>
double BestSeconds(int runs, Work work) {
    double best = 1e30;
    for (int i = 0; i < runs; i++) {
        double start = Now();
        work();
        best = std::min(best, Now() - start);
    }
    return best;
}
