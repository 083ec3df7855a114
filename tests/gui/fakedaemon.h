// The tests' stand-in for the OpenVPN daemon, placed where the client starts it from, and the
// process it leaves running under the daemon name once started.
#pragma once

#include "platform/daemon.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>

class FakeDaemon
{
public:
    FakeDaemon()
        : m_programPath(Daemon::programPath())
    {
        // Orphans come to us, so the detached daemon can be watched and ended by its PID.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        QDir().mkpath(m_folder.filePath(QStringLiteral("openvpn")));
        QFile::link(QStringLiteral(FAKE_OPENVPN), m_folder.filePath(QStringLiteral("openvpn/openvpn")));
        Daemon::setProgramPath(m_folder.filePath(QStringLiteral("Velmora")));
    }

    ~FakeDaemon()
    {
        if (const pid_t pid = detached(); pid > 0 && !m_reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        Daemon::setProgramPath(m_programPath);
    }

    Q_DISABLE_COPY_MOVE(FakeDaemon)

    bool started() const { return QFile::exists(record("argv")); }

    // What the started daemon noted (argv, environ, password, ...); empty when it did not.
    QByteArray recorded(const char *name) const
    {
        QFile file(record(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The detached daemon's PID, or 0 before it detached.
    pid_t pid() const { return detached(); }

    // True while the detached daemon runs.
    bool running()
    {
        const pid_t pid = detached();
        if (pid <= 0 || m_reaped)
            return false;
        const pid_t done = waitpid(pid, nullptr, WNOHANG);
        if (done == pid)
            m_reaped = true;
        return done == 0 || (done < 0 && kill(pid, 0) == 0);
    }

private:
    QString record(const char *name) const
    {
        return m_folder.filePath(QStringLiteral("openvpn/") + QLatin1StringView(name));
    }

    pid_t detached() const { return recorded("child").toInt(); }

    QTemporaryDir m_folder;
    QString m_programPath;
    bool m_reaped = false;
};
