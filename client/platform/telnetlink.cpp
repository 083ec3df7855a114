#include "platform/telnetlink.h"

#include "platform/error.h"

#include <QTcpSocket>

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
    dropSocket();

    auto *socket = new QTcpSocket(this);
    socket->setReadBufferSize(kReadBufferSize);
    socket->connectToHost(Host, Port);
    if (!socket->waitForConnected(kConnectTimeoutMs)) {
        const QString message = socket->errorString();
        delete socket;
        throw AppError(message);
    }

    // The line goes out one byte per write. With Nagle's algorithm each byte after the first would
    // wait for the peer's delayed acknowledgement, about 40 ms on loopback.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket = socket;
    m_peerSentCommand = false;
    m_telnet = Telnet::Data;
    connect(socket, &QTcpSocket::readyRead, this, &TelnetLink::onReadyRead);

    if (!password.isEmpty()) {
        // Before anything else: whatever precedes the password counts as a wrong one.
        for (char byte : password + "\r\n")
            writeByte(byte);
    }
}

bool TelnetLink::Connected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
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
}

void TelnetLink::writeByte(char byte)
{
    if (m_socket->write(&byte, 1) != 1)
        throw AppError(m_socket->errorString());
    // Straight to the kernel: the poll processes events only once after writing.
    m_socket->flush();
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        throw AppError(m_socket->errorString());
}

void TelnetLink::dropSocket()
{
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    if (!socket)
        return;
    // Cut the signals first: nothing this socket still holds or receives reaches DataAvailable.
    socket->disconnect(this);
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->flush();
    socket->abort();
    socket->deleteLater();
}

void TelnetLink::onReadyRead()
{
    const QByteArray data = strip(m_socket->readAll());
    if (!data.isEmpty())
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
    if (!Connected() || m_socket->bytesToWrite() > kAnswerBacklog)
        return;
    m_socket->write(reply);
    m_socket->flush();
}
