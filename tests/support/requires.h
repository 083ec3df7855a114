// For tests that need what not every machine gives (root rights, a user's session): skipped with the
// reason elsewhere, failed under CI, where they must run.
#pragma once

#include <QByteArray>
#include <QtTest>

inline bool velmoraUnderCi()
{
    const QByteArray ci = qgetenv("CI").toLower();
    return ci == "true" || ci == "1" || ci == "yes";
}

#define VELMORA_REQUIRE(condition, reason)                                                                   \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            if (velmoraUnderCi())                                                                            \
                QFAIL(reason);                                                                               \
            return QTest::qSkip(reason, __FILE__, __LINE__);                                                 \
        }                                                                                                    \
    } while (false)
