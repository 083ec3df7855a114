// The management link: a small telnet client on a QTcpSocket in the UI thread.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpSocket;

class TelnetLink final : public QObject
{
    Q_OBJECT
public:
    explicit TelnetLink(QObject *parent = nullptr);
    ~TelnetLink() override;

    QString Host = QStringLiteral("127.0.0.1");
    quint16 Port = 65355;
    QString Terminal = QStringLiteral("dumb");

    // Blocking connect; raises AppError with the socket's message when nothing accepts.
    void Connect(const QByteArray &password = QByteArray());
    bool Connected() const;
    // One byte per character; a failed character is ignored.
    void SendString(const QString &text);
    // Nothing while not connected; CR goes out as CR LF until the peer has sent a telnet command.
    // A failed write raises AppError.
    void SendCh(QChar ch);
    // Closes the link; no data event of it is delivered afterwards.
    void Disconnect();

signals:
    // One event per received chunk, telnet commands stripped; lines are not reassembled.
    void DataAvailable(const QByteArray &buffer);

private:
    struct Data;
    Data *d;
};
