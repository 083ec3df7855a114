/*
 * Tests TelnetLink against a scripted Peer: a QTcpServer on a free localhost port whose one
 * accepted socket is driven with blocking waits. open points the link at that port, connects and
 * accepts; init and cleanup make and delete a fresh link and peer for every test. DataAvailable
 * payloads collect in events, and tests wait for them with QTRY_*, qWait or processEvents. The
 * rows check that telnet commands are stripped from the data and that 255 bytes escaped as IAC IAC
 * are kept. They check that DO and WILL get refusals, that terminal type is answered as dumb, and
 * how CR goes out. They also check how a closed, reset or vanished peer surfaces as AppError and
 * how large or backed-up traffic keeps the stream whole.
 */
#include "peerend.h"
#include "platform/error.h"
#include "platform/telnetlink.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace Qt::StringLiterals;
using Chunks = QList<QByteArray>;

namespace {

// The scripted management peer: one accepted connection, driven without the event loop.
struct Peer
{
    // Listening on port 0 lets the system pick a free port, read back through serverPort.
    QTcpServer server;
    // Set by accept and null until then; send, read and quiet dereference it, so accept must
    // succeed first.
    QTcpSocket *socket = nullptr;

    bool listen() { return server.listen(QHostAddress::LocalHost, 0); }
    bool accept()
    {
        // A blocking wait of at most 5 s that needs no event loop.
        if (!server.waitForNewConnection(5000))
            return false;
        socket = server.nextPendingConnection();
        return socket != nullptr;
    }
    void send(const QByteArray &bytes)
    {
        socket->write(bytes);
        // Blocks until the bytes leave Qt's buffer, so they are on their way before the test goes
        // on.
        socket->waitForBytesWritten(5000);
    }
    // Waits until n bytes arrived (or 5 s passed) and returns what is there, at most n.
    QByteArray read(qsizetype n)
    {
        const QDeadlineTimer deadline(5000);
        // Each wait uses only the time left, so the whole read stays near 5 s; on timeout fewer
        // than n bytes come back, and the caller's QCOMPARE shows the shortfall.
        while (socket->bytesAvailable() < n && !deadline.hasExpired())
            socket->waitForReadyRead(int(deadline.remainingTime()));
        return socket->read(n);
    }
    // True when nothing more arrives within a short while.
    bool quiet()
    {
        // Bytes already buffered mean not quiet without any wait; otherwise 100 ms is the grace
        // for anything late.
        if (socket->bytesAvailable() == 0)
            socket->waitForReadyRead(100);
        return socket->bytesAvailable() == 0;
    }
};

// Gives 1 or 0 for the TCP_NODELAY option of a descriptor, or -1 when getsockopt fails, for
// example on a descriptor that is not a TCP socket.
int noDelayOf(int fd)
{
    int value = 0;
    socklen_t size = sizeof value;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &size) != 0)
        return -1;
    return value != 0 ? 1 : 0;
}

// Builds bytes from ints, so values above 127 such as IAC need no casts in the rows; raw({IAC,
// IAC}) is two bytes of 255.
QByteArray raw(std::initializer_list<int> list)
{
    QByteArray result;
    for (int b : list)
        result += char(b);
    return result;
}

// Telnet command bytes: IAC starts every command, and IAC IAC stands for one data byte of 255.
constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, NOP = 241, SE = 240;
constexpr int ECHO = 1, TTYPE = 24, NAWS = 31;

// The link's reply to a terminal-type request: IAC SB TTYPE, IS (0), the name dumb, then IAC SE.
const QByteArray ttypeIsDumb = raw({IAC, SB, TTYPE, 0}) + "dumb" + raw({IAC, SE});

} // namespace

class TestTelnetLink : public QObject
{
    Q_OBJECT

    TelnetLink *link = nullptr;
    Peer *peer = nullptr;
    // Every DataAvailable payload in arrival order; the telnet rows expect one entry per peer
    // write that carries data.
    Chunks events;

    // Returns false when listen or accept fails; Port must be set before Connect, since Connect
    // uses it.
    bool open(const QByteArray &password = {})
    {
        if (!peer->listen())
            return false;
        link->Port = peer->server.serverPort();
        link->Connect(password);
        return peer->accept();
    }

private slots:
    void init()
    {
        link = new TelnetLink;
        peer = new Peer;
        events.clear();
        connect(link, &TelnetLink::DataAvailable, this, [this](const QByteArray &b) { events << b; });
    }
    void cleanup()
    {
        delete link;
        delete peer;
    }

    void connectRefusedRaisesTheSocketsMessage()
    {
        quint16 port = 0;
        {
            // The probe closes at the end of the block, so the port it had is free and nothing
            // listens there.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        link->Port = port;
        try {
            link->Connect();
            QFAIL("connect succeeded");
        } catch (const AppError &e) {
            // The AppError carries the socket's error text.
            QCOMPARE(e.message(), u"Connection refused"_s);
        }
        QVERIFY(!link->Connected());
        // SendCh and Disconnect after a failed Connect must not throw.
        link->SendCh(u'\r');
        link->Disconnect();
    }

    void connectedLinkIsNotReconnected()
    {
        QVERIFY(open());
        // Connect on an open link throws and leaves the link connected.
        QVERIFY_THROWS_EXCEPTION(AppError, link->Connect());
        QVERIFY(link->Connected());
    }

    // Each write of the peer is one read of the link: its payload (empty: no event), the answer the
    // peer gets, and how a carriage return goes out afterwards.
    void telnet_data()
    {
        QTest::addColumn<Chunks>("writes");
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("cr");

        const QByteArray crlf = "\r\n", cr = "\r";
        // Text without commands passes through unchanged, and a lone CR from SendCh goes out as CR
        // LF.
        QTest::newRow("greeting") << Chunks{">INFO:OpenVPN Management Interface Version 5\r\n"}
                                  << Chunks{">INFO:OpenVPN Management Interface Version 5\r\n"}
                                  << QByteArray() << crlf;
        // Each read is emitted as it came, with no joining or splitting at line ends.
        QTest::newRow("lines not reassembled")
            << Chunks{"1797405202,CONNECTED,", "SUCCESS,198.18.0.2\r\nEND\r\n", "a\r\nb"}
            << Chunks{"1797405202,CONNECTED,", "SUCCESS,198.18.0.2\r\nEND\r\n", "a\r\nb"} << QByteArray()
            << crlf;
        QTest::newRow("binary") << Chunks{raw({0, 1, 13, 0x80, 0xfe})} << Chunks{raw({0, 1, 13, 0x80, 0xfe})}
                                << QByteArray() << crlf;
        // An escaped 255 becomes one data byte, and CR still goes out as CR LF because this is not
        // a command.
        QTest::newRow("escaped 255 is data")
            << Chunks{"a" + raw({IAC, IAC}) + "b"} << Chunks{"a" + raw({IAC}) + "b"} << QByteArray() << crlf;
        // An IAC at the end of one read is held for the next read, where the second IAC makes it a
        // data byte.
        QTest::newRow("escaped 255 split") << Chunks{"a" + raw({IAC}), raw({IAC}) + "b"}
                                           << Chunks{"a", raw({IAC}) + "b"} << QByteArray() << crlf;
        // WILL ECHO is refused with DONT ECHO; once the peer has sent any command, CR goes out
        // alone.
        QTest::newRow("command at start")
            << Chunks{raw({IAC, WILL, ECHO}) + "hello"} << Chunks{"hello"} << raw({IAC, DONT, ECHO}) << cr;
        QTest::newRow("command in the middle")
            << Chunks{"he" + raw({IAC, NOP}) + "llo"} << Chunks{"hello"} << QByteArray() << cr;
        QTest::newRow("command at end")
            << Chunks{"hello" + raw({IAC, DO, ECHO})} << Chunks{"hello"} << raw({IAC, WONT, ECHO}) << cr;
        // WONT and DONT need no reply, yet they still switch CR to going out bare.
        QTest::newRow("refusals get no answer")
            << Chunks{raw({IAC, WONT, ECHO, IAC, DONT, ECHO}) + "x"} << Chunks{"x"} << QByteArray() << cr;
        // A read holding only commands emits no event, which the empty chunk stands for.
        QTest::newRow("commands only")
            << Chunks{raw({IAC, DO, ECHO}), "x"} << Chunks{{}, "x"} << raw({IAC, WONT, ECHO}) << cr;
        // DO TTYPE gets WILL TTYPE, and SEND (1) in a subnegotiation gets the dumb reply.
        QTest::newRow("terminal type")
            << Chunks{raw({IAC, DO, TTYPE}), raw({IAC, SB, TTYPE, 1, IAC, SE}) + "x"} << Chunks{{}, "x"}
            << raw({IAC, WILL, TTYPE}) + ttypeIsDumb << cr;
        // A command split across reads is finished with the next read's bytes, and the data on
        // both sides stays apart.
        QTest::newRow("split after IAC") << Chunks{"ab" + raw({IAC}), raw({DO, TTYPE}) + "cd"}
                                         << Chunks{"ab", "cd"} << raw({IAC, WILL, TTYPE}) << cr;
        QTest::newRow("split before option") << Chunks{"ab" + raw({IAC, WILL}), raw({ECHO}) + "cd"}
                                             << Chunks{"ab", "cd"} << raw({IAC, DONT, ECHO}) << cr;
        // The subnegotiation spans three reads; the middle read gives no data, and the request is
        // still answered.
        QTest::newRow("subnegotiation split")
            << Chunks{"a" + raw({IAC, SB, TTYPE}), raw({1, IAC}), raw({SE}) + "b"} << Chunks{"a", {}, "b"}
            << ttypeIsDumb << cr;
        // A subnegotiation for another option is dropped with its contents, an escaped 255 inside
        // included, and gets no reply.
        QTest::newRow("other subnegotiation skipped")
            << Chunks{"a" + raw({IAC, SB, NAWS, 0, 80, IAC, IAC, 24, IAC, SE}) + "b"} << Chunks{"ab"}
            << QByteArray() << cr;
        // A command other than SE inside a subnegotiation ends it and is handled, so the b after
        // it is data again.
        QTest::newRow("command ends unfinished subnegotiation")
            << Chunks{raw({IAC, SB, NAWS, 0, 80, IAC, DO, ECHO}) + "b"} << Chunks{"b"}
            << raw({IAC, WONT, ECHO}) << cr;
    }
    void telnet()
    {
        QFETCH(Chunks, writes);
        QFETCH(Chunks, chunks);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, cr);

        QVERIFY(open());
        // The test waits for each write's event before sending the next, so events can be matched
        // to writes one for one.
        for (qsizetype i = 0; i < writes.size(); ++i) {
            const qsizetype before = events.size();
            peer->send(writes[i]);
            if (chunks[i].isEmpty()) {
                // An empty chunk means no event may come; 50 ms is the grace.
                QTest::qWait(50);
                QCOMPARE(events.size(), before);
            } else {
                QTRY_COMPARE(events.size(), before + 1);
                QCOMPARE(events.last(), chunks[i]);
            }
        }
        // Answers come in the order the commands arrived, with nothing else before the CR.
        QCOMPARE(peer->read(answer.size()), answer);
        link->SendCh(u'\r');
        QCOMPARE(peer->read(cr.size()), cr);
        // Nothing may follow the CR.
        QVERIFY(peer->quiet());

        // A new connect forgets the old peer's commands.
        link->Disconnect();
        delete peer;
        peer = new Peer;
        QVERIFY(open());
        link->SendCh(u'\r');
        // CR LF again, even in rows where the old peer had sent commands.
        QCOMPARE(peer->read(2), QByteArray("\r\n"));
    }

    // The poll writes and processes events once: the bytes must already be on the wire. They go out
    // one byte per write, so the link's socket must not hold them back for the peer's acknowledgement.
    void pollBytesReachTheWire_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("no password") << QByteArray() << QByteArray("state\r\n");
        // The password passed to Connect goes out first, with its own CR LF.
        QTest::newRow("password first") << QByteArray("0f3a9c") << QByteArray("0f3a9c\r\nstate\r\n");
    }
    void pollBytesReachTheWire()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, wire);
        QVERIFY(open(password));
        // socketAt is given the port of the link's end, and that socket must have TCP_NODELAY set.
        QCOMPARE(noDelayOf(socketAt(peer->socket->peerPort())), 1);
        link->SendString(u"state"_s);
        link->SendCh(u'\r');
        // This peer sent no commands, so the CR after the text goes out as CR LF.
        QCOMPARE(peer->read(wire.size()), wire);
        QVERIFY(peer->quiet());
    }

    void passwordPromptAndAnswerReachTheHandler()
    {
        QVERIFY(open("0f3a9c"));
        peer->send("ENTER PASSWORD:");
        // The prompt has no line end and still comes through as its own event.
        QTRY_COMPARE(events, Chunks{"ENTER PASSWORD:"});
        // The password from Connect arrives as 6 characters plus CR LF.
        QCOMPARE(peer->read(8), QByteArray("0f3a9c\r\n"));
        peer->send("SUCCESS: password is correct\r\n");
        QTRY_COMPARE(events.size(), 2);
        QCOMPARE(events.last(), QByteArray("SUCCESS: password is correct\r\n"));
    }

    void unconnectedLinkSendsNothing()
    {
        // Sending on a link that never connected does nothing and raises nothing.
        QVERIFY_THROWS_NO_EXCEPTION(link->SendString(u"state"_s));
        QVERIFY_THROWS_NO_EXCEPTION(link->SendCh(u'\r'));
        QVERIFY(open());
        link->Disconnect();
        QVERIFY(!link->Connected());
        QVERIFY_THROWS_NO_EXCEPTION(link->SendCh(u'\r'));
        // The CR sent after Disconnect never reached the peer.
        QVERIFY(peer->quiet());
    }

    // The peer goes while the link is open, and the reader has read that or not yet (the next write
    // finds it). The socket is closed, not held half open; from then on SendCh fails and SendString
    // goes on; the link counts as connected until Disconnect, and connects again after it.
    void peerGone_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("noticed");
        QTest::addColumn<QString>("message");
        const QString closed = u"The remote host closed the connection"_s;
        // Each way of ending runs twice: once after the link's reader has seen the end, and once
        // before it has.
        for (const bool noticed : {true, false}) {
            const char *when = noticed ? "read" : "not read yet";
            QTest::addRow("closed, %s", when) << u"close"_s << noticed << closed;
            QTest::addRow("reset, %s", when) << u"reset"_s << noticed << u"Connection reset by peer"_s;
            QTest::addRow("closed mid-answer, %s", when) << u"mid-answer"_s << noticed << closed;
        }
    }
    void peerGone()
    {
        QFETCH(QString, end);
        QFETCH(bool, noticed);
        QFETCH(QString, message);
        QVERIFY(open());
        const quint16 port = peer->socket->peerPort();
        const int fd = socketAt(port);
        QVERIFY(fd >= 0);
        endPeer(*peer->socket, end);
        // In the noticed rows, the link's descriptor for this port is gone before anything is
        // sent.
        if (noticed)
            QTRY_COMPARE(socketAt(port), -1);
        else
            QVERIFY(peerEndArrived(fd, 5000));
        // Losing the peer does not by itself make the link count as disconnected.
        QVERIFY(link->Connected());

        // SendString raises nothing, yet in every row the socket is closed afterwards.
        QVERIFY_THROWS_NO_EXCEPTION(link->SendString(u"state"_s));
        QCOMPARE(socketAt(port), -1);
        // Both SendCh calls raise the same socket message, so the failure does not clear after the
        // first.
        for (int poll = 0; poll < 2; ++poll) {
            try {
                link->SendCh(u'\r');
                QFAIL("the write did not raise");
            } catch (const AppError &e) {
                QCOMPARE(e.message(), message);
            }
        }
        QVERIFY(link->Connected());
        // What the reader had handed over stays; what it had not read never comes.
        QTest::qWait(50);
        // Only the mid-answer rows send data, and it reaches events only when the reader had read
        // it.
        QCOMPARE(events, noticed && end == u"mid-answer"_s ? Chunks{PartOfAnAnswer} : Chunks{});

        link->Disconnect();
        QVERIFY(!link->Connected());
        // After Disconnect, SendCh is quiet again instead of raising.
        QVERIFY_THROWS_NO_EXCEPTION(link->SendCh(u'\r'));
        delete peer;
        peer = new Peer;
        QVERIFY(open());
        link->SendCh(u'\r');
        QCOMPARE(peer->read(2), QByteArray("\r\n"));
    }

    void disconnectDropsPendingData()
    {
        QVERIFY(open());
        peer->send("pending,CONNECTED,SUCCESS,");
        QThread::msleep(50); // arrives at the link, which has not read it yet
        // Disconnect drops the bytes the link had not read instead of emitting them.
        link->Disconnect();
        QVERIFY(!link->Connected());
        QTest::qWait(100);
        QVERIFY(events.isEmpty());
        // The peer sees the connection closed.
        QTRY_COMPARE(peer->socket->state(), QAbstractSocket::UnconnectedState);
    }

    // Answers the kernel cannot take yet wait, in order, with the poll line behind them: the peer
    // gets whole answers and an intact line, however many answers were dropped meanwhile.
    void answersThatWaitKeepTheStreamWhole()
    {
        // Small buffers at both ends, and a peer that does not read until the end.
        QVERIFY(peer->listen());
        const int small = 4096;
        const int listening = int(peer->server.socketDescriptor());
        // Set on the listening socket so that the accepted socket inherits the small receive
        // buffer.
        QCOMPARE(::setsockopt(listening, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        link->Port = peer->server.serverPort();
        link->Connect();
        QVERIFY(peer->accept());
        const int fd = socketAt(peer->socket->peerPort());
        QVERIFY(fd >= 0);
        // The link's end gets a small send buffer too, so its answers back up quickly.
        QCOMPARE(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        // A read buffer of 1 keeps the peer from taking in the link's answers, so they wait at the
        // link.
        peer->socket->setReadBufferSize(1);

        // 100000 DO ECHO commands, each needing a WONT ECHO answer, far more than the small
        // buffers hold; end marks the last command.
        peer->socket->write(raw({IAC, DO, ECHO}).repeated(100000) + "end");
        const QDeadlineTimer sent(20000);
        while (peer->socket->bytesToWrite() > 0 && !sent.hasExpired()) {
            peer->socket->waitForBytesWritten(10);
            // Pumping the event loop lets the link read while the peer is still writing, otherwise
            // both sides could stall.
            QCoreApplication::processEvents();
        }
        // end arriving as the only data means every command before it was handled.
        QTRY_COMPARE_WITH_TIMEOUT(events.join(), QByteArray("end"), 20000);
        link->SendString(u"state"_s);
        link->SendCh(u'\r'); // alone: the peer has sent commands

        // 0 lifts the limit, so the peer now drains everything the link kept waiting.
        peer->socket->setReadBufferSize(0);
        QByteArray wire;
        const QDeadlineTimer received(20000);
        while (!wire.endsWith("state\r") && !received.hasExpired()) {
            peer->socket->waitForReadyRead(10);
            wire += peer->socket->readAll();
            QCoreApplication::processEvents();
        }
        QVERIFY(wire.endsWith("state\r"));
        // Removing the 6 bytes of state\r leaves only answers, which must be whole 3-byte WONT
        // ECHO triples; a split triple or a size that is not a multiple of 3 fails the next check.
        const QByteArray answers = wire.chopped(6);
        QVERIFY(!answers.isEmpty());
        QVERIFY(answers == raw({IAC, WONT, ECHO}).repeated(answers.size() / 3));
        QVERIFY(link->Connected());
    }

    void largeInput_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("data");
        // Byte i is i mod 255, so the value 255 never occurs and the megabyte holds no IAC; for
        // example, byte 255 is 0 again.
        QByteArray megabyte(1 << 20, 0);
        for (qsizetype i = 0; i < megabyte.size(); ++i)
            megabyte[i] = char(i % 255);
        QTest::newRow("1 MB of data") << megabyte + ",CONNECTED,SUCCESS," << megabyte + ",CONNECTED,SUCCESS,";
        // 350000 commands of 3 bytes each; only end is data.
        QTest::newRow("flood of commands")
            << raw({IAC, DO, ECHO}).repeated(350000) + "end" << QByteArray("end");
        // A 1 MB TTYPE subnegotiation that never asks SEND is skipped whole, leaving only end.
        QTest::newRow("long subnegotiation")
            << raw({IAC, SB, TTYPE}) + QByteArray(1 << 20, 'x') + raw({IAC, SE}) + "end" << QByteArray("end");
    }
    void largeInput()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, data);
        QVERIFY(open());
        peer->socket->write(input);
        QByteArray joined;
        const QDeadlineTimer deadline(20000);
        // The event loop is pumped while writing so the link keeps reading and the peer's send
        // buffer keeps draining.
        while (peer->socket->bytesToWrite() > 0 && !deadline.hasExpired()) {
            peer->socket->waitForBytesWritten(10);
            QCoreApplication::processEvents();
        }
        // The link may split the data into any number of events, so the test waits on the total
        // size and then compares the bytes once.
        QTRY_COMPARE_WITH_TIMEOUT(events.join().size(), data.size(), 20000);
        QVERIFY(events.join() == data);
        QVERIFY(link->Connected());
    }
};

QTEST_GUILESS_MAIN(TestTelnetLink)
#include "tst_telnetlink.moc"
