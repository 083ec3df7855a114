// The management link: a small telnet client on a TCP socket watched from the UI thread.
#pragma once

#include "platform/uniquefd.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

class TelnetLink final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TelnetLink)
public:
    explicit TelnetLink(QObject *parent = nullptr);
    ~TelnetLink() override;

    QString Host = QStringLiteral("127.0.0.1");
    quint16 Port = 65355;
    QString Terminal = QStringLiteral("dumb");

    // Blocking connect to the numeric IPv4 address Host; raises AppError with the system's message
    // when nothing accepts, and when the link is still connected. A non-empty password goes out as
    // the first line, before anything else; the peer's prompt and answer to it reach DataAvailable
    // like any output.
    void Connect(const QByteArray &password = {});
    // True from a successful Connect until Disconnect, also once the peer has gone: the link was
    // opened and we have not closed it.
    bool Connected() const;
    // One byte per character; a failed character is ignored.
    void SendString(const QString &text);
    // Nothing while not connected; CR goes out as CR LF until the peer has sent a telnet command.
    // A failed write raises AppError, and so does every write once the peer has closed, reset or
    // failed the connection, noticed or not.
    void SendCh(QChar ch);
    // Closes the link; no data event of it is delivered afterwards.
    void Disconnect();

    // The data of one received chunk, telnet commands taken out and answered while connected
    // (public for the fuzz target).
    QByteArray strip(const QByteArray &chunk);

signals:
    // One event per received chunk that holds data once telnet commands are stripped (a chunk of
    // commands only gives none); lines are not reassembled.
    void DataAvailable(const QByteArray &buffer);

private:
    enum class Telnet
    {
        Data,
        Command,
        Option,
        Sub,
        SubCommand
    };

    void onReadyRead();
    void command(uchar verb, uchar option);
    void subnegotiationEnd();
    void answer(const QByteArray &bytes);
    void writeByte(char byte);
    bool send(const QByteArray &bytes);
    void onWritable();
    bool peerGone();
    void lose(int error);
    void dropSocket();

    UniqueFd m_fd; // closed as soon as the peer is known to have gone
    bool m_connected = false;
    QString m_error; // why the peer's side went, while connected without a socket
    QSocketNotifier *m_reader = nullptr;
    QSocketNotifier *m_writer = nullptr;
    QByteArray m_unsent; // what the kernel did not take yet, in order
    bool m_peerSentCommand = false;
    Telnet m_telnet = Telnet::Data;
    uchar m_verb = 0;
    // Only the first two bytes of a subnegotiation matter (option, SEND); the rest is skipped.
    int m_subLength = 0;
    uchar m_subOption = 0;
    uchar m_subFirst = 0;
};
