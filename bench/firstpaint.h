// What the benchmark's start-up programs share: the clock and the end at the first paint.
#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <unistd.h>

inline qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Ends the process at the first paint of the watched window, printing the ns since start, width
// and height.
class FirstPaint final : public QObject
{
public:
    FirstPaint(QWidget &window, qint64 startNs)
        : m_window(window)
        , m_start(startNs)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &m_window && event->type() == QEvent::Paint) {
            const qint64 ns = monotonicNs() - m_start;
            std::printf("%lld %d %d\n", static_cast<long long>(ns), m_window.width(), m_window.height());
            std::fflush(stdout);
            _exit(0); // instructions up to the paint only, no teardown
        }
        return false;
    }

private:
    QWidget &m_window;
    qint64 m_start;
};
