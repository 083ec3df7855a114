// For tests that compare the work done for two input sizes: the processor time of the calling
// thread, so time spent waiting on a busy machine does not count.
#pragma once

#include <QtGlobal>

#include <ctime>

namespace ProcessorTime {

inline qint64 threadNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The bound on the ratio of processor times for 64 times the input. Linear code measured 50 to 110
// here, idle and beside ten spinning processes (caches and allocation make it vary); work that grows
// with the square of the input measures thousands.
inline constexpr double linearBound64 = 400;

// The least processor time in ns (at least 1) of `runs` calls of work.
template <typename Work> qint64 best(int runs, Work work)
{
    qint64 least = -1;
    for (int run = 0; run < runs; ++run) {
        const qint64 before = threadNs();
        work();
        const qint64 ns = qMax<qint64>(threadNs() - before, 1);
        least = least < 0 ? ns : qMin(least, ns);
    }
    return least;
}

} // namespace ProcessorTime
