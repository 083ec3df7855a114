// A scripted management peer that goes away, and a look at the link's own socket from outside it.
#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QString>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

// This process's socket bound to localPort on IPv4 (the link's own), or -1 once it is closed.
inline int socketAt(quint16 localPort)
{
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : fds) {
        const int fd = name.toInt();
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == localPort)
            return fd;
    }
    return -1;
}

// Waits until the peer's close or reset has reached fd, without reading it or running any event.
inline bool peerEndArrived(int fd, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        pollfd state{fd, POLLRDHUP, 0};
        if (::poll(&state, 1, int(deadline.remainingTime())) > 0)
            return state.revents & (POLLRDHUP | POLLHUP | POLLERR);
    }
    return false;
}

inline const QByteArray PartOfAnAnswer = "1797405202,CONNEC";

// Ends the peer's side: "close" (FIN), "reset" (RST), or "mid-answer" (part of a line, then FIN).
inline void endPeer(QTcpSocket &socket, const QString &how)
{
    if (how == QStringLiteral("mid-answer")) {
        socket.write(PartOfAnAnswer);
        socket.waitForBytesWritten(5000);
    } else if (how == QStringLiteral("reset")) {
        const linger reset{1, 0};
        ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    socket.abort();
}
