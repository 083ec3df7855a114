#include "platform/telnetlink.h"

#include "platform/error.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr int kConnectTimeoutMs = 5000;
// Bounds both what one chunk can hold and what a flooding peer can make us buffer.
constexpr qint64 kReadBufferSize = 64 * 1024;
// Answers to negotiation are dropped while this much is still unsent (a peer that floods and never reads).
constexpr qint64 kAnswerBacklog = 4096;

constexpr uchar IAC = 255;
constexpr uchar DONT = 254;
constexpr uchar DO = 253;
constexpr uchar WONT = 252;
constexpr uchar WILL = 251;
constexpr uchar SB = 250;
constexpr uchar SE = 240;
constexpr uchar TERMINAL_TYPE = 24;
constexpr uchar IS = 0;
constexpr uchar SEND = 1;

QByteArray bytes(std::initializer_list<uchar> list)
{
    QByteArray result;
    for (uchar b : list)
        result += char(b);
    return result;
}

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A non-blocking connect, waited for at most timeoutMs; 0 or the errno of the failure.
int connectWithin(int fd, const sockaddr_in &address, int timeoutMs)
{
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return 0;
    if (errno != EINPROGRESS)
        return errno;
    pollfd wait{fd, POLLOUT, 0};
    int ready = 0;
    do
        ready = ::poll(&wait, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return errno;
    if (ready == 0)
        return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

} // namespace

TelnetLink::TelnetLink(QObject *parent)
    : QObject(parent)
{
}

TelnetLink::~TelnetLink()
{
    dropSocket();
}

void TelnetLink::Connect(const QByteArray &password)
{
    if (Connected())
        throw AppError(u"Already connected"_s);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    if (::inet_pton(AF_INET, Host.toLatin1().constData(), &address.sin_addr) != 1)
        throw AppError(u"Host not found"_s);
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd)
        throw AppError(systemMessage(errno));
    if (const int error = connectWithin(fd.get(), address, kConnectTimeoutMs))
        throw AppError(systemMessage(error));
    // The line goes out one byte per write. With Nagle's algorithm each byte after the first would
    // wait for the peer's delayed acknowledgement, about 40 ms on loopback.
    const int on = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    m_fd = std::move(fd);
    m_connected = true;
    m_error.clear();
    m_unsent.clear();
    m_peerSentCommand = false;
    m_telnet = Telnet::Data;
    m_reader = new QSocketNotifier(m_fd.get(), QSocketNotifier::Read, this);
    connect(m_reader, &QSocketNotifier::activated, this, &TelnetLink::onReadyRead);
    m_writer = new QSocketNotifier(m_fd.get(), QSocketNotifier::Write, this);
    m_writer->setEnabled(false);
    connect(m_writer, &QSocketNotifier::activated, this, &TelnetLink::onWritable);

    if (!password.isEmpty()) {
        // Before anything else: whatever precedes the password counts as a wrong one.
        for (char byte : password + "\r\n")
            writeByte(byte);
    }
}

bool TelnetLink::Connected() const
{
    return m_connected;
}

void TelnetLink::SendString(const QString &text)
{
    for (QChar ch : text) {
        try {
            SendCh(ch);
        } catch (const AppError &) {
        }
    }
}

void TelnetLink::SendCh(QChar ch)
{
    if (!Connected())
        return;
    const char byte = ch.unicode() < 0x80 ? char(ch.unicode()) : '?';
    writeByte(byte);
    if (byte == '\r' && !m_peerSentCommand)
        writeByte('\n');
}

void TelnetLink::Disconnect()
{
    dropSocket();
    m_connected = false;
    m_error.clear();
}

// Straight to the kernel: the poll processes events only once after writing.
void TelnetLink::writeByte(char byte)
{
    if (!peerGone() && send(QByteArray(1, byte)))
        return;
    throw AppError(m_error);
}

// True once the peer has closed, reset or failed the connection, which closes our side (lose). The
// socket's state shows a close or reset the reader has not read yet, for instance behind unread data.
bool TelnetLink::peerGone()
{
    if (!m_fd)
        return true;
    pollfd state{m_fd.get(), POLLRDHUP, 0};
    if (::poll(&state, 1, 0) <= 0 || !(state.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(m_fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    lose(error);
    return true;
}

// Writes what the kernel takes now and keeps the rest, in order, for when the socket can take more.
bool TelnetLink::send(const QByteArray &bytes)
{
    if (!m_fd)
        return false;
    if (!m_unsent.isEmpty()) {
        m_unsent += bytes;
        return true;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(m_fd.get(), bytes.constData() + done, size_t(bytes.size() - done),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            done += n;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else if (errno != EINTR) {
            lose(errno);
            return false;
        }
    }
    if (done < bytes.size()) {
        m_unsent = bytes.mid(done);
        m_writer->setEnabled(true);
    }
    return true;
}

void TelnetLink::onWritable()
{
    m_writer->setEnabled(false);
    send(std::exchange(m_unsent, {}));
}

// The peer's side is gone (error 0: closed by the peer). Nothing is held half-closed: the socket goes
// now, and the link stays connected, failing every write, until Disconnect.
void TelnetLink::lose(int error)
{
    m_error = error ? systemMessage(error) : u"The remote host closed the connection"_s;
    m_unsent.clear();
    dropSocket();
}

void TelnetLink::dropSocket()
{
    if (!m_fd)
        return;
    // Cut the notifiers first: nothing this socket still holds or receives reaches DataAvailable.
    // Later, since this can run from inside one of their own signals.
    for (QSocketNotifier *notifier : {std::exchange(m_reader, nullptr), std::exchange(m_writer, nullptr)}) {
        notifier->setEnabled(false);
        notifier->disconnect(this);
        notifier->deleteLater();
    }
    if (!m_unsent.isEmpty())
        ::send(m_fd.get(), m_unsent.constData(), size_t(m_unsent.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    m_fd.reset();
    m_unsent.clear();
}

void TelnetLink::onReadyRead()
{
    QByteArray chunk(kReadBufferSize, Qt::Uninitialized);
    ssize_t n = 0;
    do
        n = ::read(m_fd.get(), chunk.data(), size_t(chunk.size()));
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n <= 0) {
        lose(n < 0 ? errno : 0);
        return;
    }
    chunk.truncate(n);
    const QByteArray data = strip(chunk);
    // An answer in it may have found the peer gone: nothing of a closed socket is delivered.
    if (!data.isEmpty() && m_fd)
        emit DataAvailable(data);
}

// Parser state survives between chunks, so a command split across reads is still recognised.
QByteArray TelnetLink::strip(const QByteArray &chunk)
{
    QByteArray data;
    data.reserve(chunk.size());
    for (char c : chunk) {
        const auto b = uchar(c);
        switch (m_telnet) {
        case Telnet::Data:
            if (b == IAC)
                m_telnet = Telnet::Command;
            else
                data += c;
            break;
        case Telnet::SubCommand:
            if (b == SE) {
                subnegotiationEnd();
                m_telnet = Telnet::Data;
                break;
            }
            if (b == IAC) {
                m_telnet = Telnet::Sub;
                break;
            }
            // A command inside an unfinished subnegotiation ends it.
            [[fallthrough]];
        case Telnet::Command:
            if (b == IAC) {
                data += c;
                m_telnet = Telnet::Data;
                break;
            }
            m_peerSentCommand = true;
            if (b >= WILL && b <= DONT) {
                m_verb = b;
                m_telnet = Telnet::Option;
            } else if (b == SB) {
                m_subLength = 0;
                m_telnet = Telnet::Sub;
            } else {
                m_telnet = Telnet::Data;
            }
            break;
        case Telnet::Option:
            command(m_verb, b);
            m_telnet = Telnet::Data;
            break;
        case Telnet::Sub:
            if (b == IAC) {
                m_telnet = Telnet::SubCommand;
            } else if (m_subLength < 2) {
                (m_subLength == 0 ? m_subOption : m_subFirst) = b;
                ++m_subLength;
            }
            break;
        }
    }
    return data;
}

// Our answers never invite another request, so negotiation cannot loop.
void TelnetLink::command(uchar verb, uchar option)
{
    if (verb == DO)
        answer(bytes({IAC, option == TERMINAL_TYPE ? WILL : WONT, option}));
    else if (verb == WILL)
        answer(bytes({IAC, DONT, option}));
}

void TelnetLink::subnegotiationEnd()
{
    if (m_subLength < 2 || m_subOption != TERMINAL_TYPE || m_subFirst != SEND)
        return;
    QByteArray reply = bytes({IAC, SB, TERMINAL_TYPE, IS});
    reply += Terminal.toLatin1().replace(char(IAC), bytes({IAC, IAC}));
    reply += bytes({IAC, SE});
    answer(reply);
}

void TelnetLink::answer(const QByteArray &reply)
{
    if (!m_fd || m_unsent.size() > kAnswerBacklog)
        return;
    send(reply);
}
