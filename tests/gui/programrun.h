// The event loop run as the program runs it, with one thing the user does queued into it.
#pragma once

#include <QApplication>
#include <QTimer>

#include <functional>

// Runs the application's event loop until something ends it, the user's action first. True when
// the program ended normally; a loop that nothing ends is stopped after a minute and gives false.
inline bool runProgram(const std::function<void()> &user)
{
    QTimer::singleShot(0, qApp, user);
    QTimer hang;
    hang.setSingleShot(true);
    QObject::connect(&hang, &QTimer::timeout, qApp, [] { QCoreApplication::exit(2); });
    hang.start(60000);
    return QApplication::exec() == 0;
}
