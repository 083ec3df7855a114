// The connect sequence and the management monitor against a scripted management peer.
#include "application.h"
#include "connect.h"
#include "fakedaemon.h"
#include "login.h"
#include "notconnected.h"
#include "peerend.h"
#include "platform/daemon.h"
#include "platform/datafolder.h"
#include "platform/telnetlink.h"
#include "programrun.h"
#include "testfiles.h"
#include "ui/messagebox.h"

#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;

// One snapshot of the display: the status text, the status line, the rectangle fill, the address
// label and whether Timer2 runs. Rows give their before and after states as Looks.
struct Look
{
    QString status;
    QString statusLine;
    QColor fill;
    QString ip;
    bool timer2;
};

namespace {

// Braces fill the fields by position, so the reads must stay in Look's field order.
Look currentLook()
{
    return {ConnectForm->Status->text(), ConnectForm->StatusLabel->text(), ConnectForm->Rectangle->fill(),
            ConnectForm->IPLabel->text(), ConnectForm->Timer2->isActive()};
}

// Puts the display into a given state directly, so a data-handler row can start from Connected or
// Connecting without running the connect sequence.
void setDisplay(const Look &d)
{
    ConnectForm->Status->setText(d.status);
    ConnectForm->StatusLabel->setText(d.statusLine);
    ConnectForm->Rectangle->setFill(d.fill);
    ConnectForm->IPLabel->setText(d.ip);
    if (d.timer2)
        ConnectForm->Timer2->start();
    else
        ConnectForm->Timer2->stop();
}

// Both looks have Timer2 off, so a row can tell whether the handler started it.
const Look ConnectedLook{u"Connected"_s, u"Connected"_s, Green, u"198.51.100.7"_s, false};
const Look ConnectingLook{u"Connecting..."_s, u"Connecting..."_s, Amber, u"--"_s, false};

// Appends a row whose second field is the host and port text, then selects it, so the next Connect
// uses this entry.
void addServerRow(const QString &entry)
{
    appendListRow(*ConnectForm->LocationsList, {u"Server [host]"_s, entry, {}, std::nullopt, 24, 16, false});
    ConnectForm->LocationsList->setCurrentIndex(ConnectForm->LocationsList->count() - 1);
}

// Truncates any earlier profile. A failed open ends only this helper, but the test is still marked
// failed.
void writeProfile(const QByteArray &text)
{
    QDir().mkpath(DataFolder::path());
    QFile file(DataFolder::filePath(u"config.ovpn"_s));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// Counts runs of the daemon stop pipeline: a `ps` ahead of the real one on PATH notes each call.
class StopPipelineRuns
{
public:
    // Writes a script named ps that appends one line end to the log and then execs the real ps
    // with the same arguments. It makes the script owner-executable and puts its folder first on
    // PATH, so the stop pipeline runs the script.
    StopPipelineRuns()
        : m_path(qgetenv("PATH"))
    {
        const QString ps = QStandardPaths::findExecutable(u"ps"_s);
        TestFiles::write(m_folder.filePath(u"ps"_s), "#!/bin/sh\necho >>'" + QFile::encodeName(log()) +
                                                         "'\nexec '" + QFile::encodeName(ps) + "' \"$@\"\n");
        QFile(m_folder.filePath(u"ps"_s)).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        qputenv("PATH", QFile::encodeName(m_folder.path()) + ':' + m_path);
    }
    // Puts PATH back so that later code finds the real ps again.
    ~StopPipelineRuns() { qputenv("PATH", m_path); }
    Q_DISABLE_COPY_MOVE(StopPipelineRuns)

    qsizetype count() const { return TestFiles::read(log()).size(); }

private:
    QString log() const { return m_folder.filePath(u"runs"_s); }

    // Removed along with the object, taking the script and the log with it.
    QTemporaryDir m_folder;
    QByteArray m_path;
};

} // namespace

// Needed so that addColumn<Look> and QFETCH can carry Look values.
Q_DECLARE_METATYPE(Look)

class TestMonitor : public QObject
{
    Q_OBJECT
    QTemporaryDir m_bin;
    // Stands in for the management side of the link; init points ConnectForm's telnet link at its
    // port.
    QTcpServer m_peer;
    // Comes from nextPendingConnection, which makes the socket a child of the server; init resets
    // it to null for each test.
    QTcpSocket *m_socket = nullptr;
    // Everything the client has sent over the link, appended as it arrives.
    QByteArray m_received;

    // Waits up to 5000 ms for the client's connection, then collects each readable chunk into
    // m_received.
    void acceptPeer()
    {
        QTRY_VERIFY_WITH_TIMEOUT(m_peer.hasPendingConnections(), 5000);
        m_socket = m_peer.nextPendingConnection();
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { m_received += m_socket->readAll(); });
    }

private slots:
    // Any message box fails the test. The program path points into an empty temporary folder, and
    // FakeDaemon swaps in its own path and restores this one when it ends.
    void initTestCase()
    {
        MessageBox::setHook([](const QString &text) { QFAIL(qPrintable(u"unexpected box: "_s + text)); });
        // No daemon exists at this program path: every start does nothing.
        Daemon::setProgramPath(m_bin.path() + u"/Velmora"_s);
    }

    // Listens on any free loopback port. The port is set after createWindows because IdTelnet1
    // only exists once the windows do.
    void init()
    {
        QVERIFY(m_peer.listen(QHostAddress::LocalHost));
        m_received.clear();
        m_socket = nullptr;
        createWindows();
        ConnectForm->IdTelnet1->Port = m_peer.serverPort();
        // A harmless default profile; the refusals test overwrites it with its own.
        writeProfile("client\ndev tun\n");
    }

    void cleanup()
    {
        destroyWindows();
        m_peer.close();
    }

    // Only whole uppercase tokens are expected to change the display. CONNECTED,SUCCESS leads to
    // Connected, and RECONNECTING,connection-reset or TCP_CONNECT directly followed by a comma
    // leads to Connecting. Lower case, other descriptions, text after TCP_CONNECT, greetings, cut
    // tokens and empty chunks leave it unchanged.
    void dataHandler_data()
    {
        QTest::addColumn<Look>("before");
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<Look>("after");
        // A chunk that reaches Connected is expected to leave the address as it was and start
        // Timer2.
        const Look connected{u"Connected"_s, u"Connected"_s, Green, u"--"_s, true};
        QTest::newRow("connected") << ConnectingLook
                                   << QByteArray(
                                          "1797405202,CONNECTED,SUCCESS,198.18.0.2,127.0.0.1\r\nEND\r\n")
                                   << connected;
        // A reset followed by a connect in one chunk still ends at Connected.
        QTest::newRow("connected and reset")
            << ConnectingLook << QByteArray("1,RECONNECTING,connection-reset,,\r\n2,CONNECTED,SUCCESS,\r\n")
            << connected;
        // Going back to Connecting from Connected clears the address to "--" and turns Timer2 off.
        QTest::newRow("reset") << ConnectedLook
                               << QByteArray("1,RECONNECTING,connection-reset,,,,,\r\nEND\r\n")
                               << Look{u"Connecting..."_s, u"Connecting..."_s, Amber, u"--"_s, false};
        QTest::newRow("tcp connect") << ConnectedLook << QByteArray("1,TCP_CONNECT,,,,,,\r\n")
                                     << Look{u"Connecting..."_s, u"Connecting..."_s, Amber, u"--"_s, false};
        QTest::newRow("both connecting")
            << ConnectedLook << QByteArray(",TCP_CONNECT,,\n,RECONNECTING,connection-reset,")
            << Look{u"Connecting..."_s, u"Connecting..."_s, Amber, u"--"_s, false};
        QTest::newRow("lower case") << ConnectingLook << QByteArray("1,connected,success,\r\n")
                                    << ConnectingLook;
        QTest::newRow("other description")
            << ConnectedLook << QByteArray("1,RECONNECTING,SIGHUP,,\r\n") << ConnectedLook;
        QTest::newRow("tcp connect with text")
            << ConnectedLook << QByteArray("1,TCP_CONNECT,x,\r\n") << ConnectedLook;
        QTest::newRow("greeting") << ConnectingLook
                                  << QByteArray(
                                         ">INFO:OpenVPN Management Interface Version 5 -- type 'help'\r\n")
                                  << ConnectingLook;
        // The length of 17 keeps the leading NUL byte and stops one byte short of the literal's
        // 18, so the chunk ends in "SUC" and never holds the full token.
        QTest::newRow("binary") << ConnectingLook << QByteArray("\x00\xff\x80,CONNECTED,SUCC", 17)
                                << ConnectingLook;
        QTest::newRow("empty") << ConnectedLook << QByteArray() << ConnectedLook;
    }
    // Fields are compared one at a time, so a failure names the field that differs.
    void dataHandler()
    {
        QFETCH(Look, before);
        QFETCH(QByteArray, chunk);
        QFETCH(Look, after);
        setDisplay(before);
        ConnectForm->IdTelnet1DataAvailable(ConnectForm->IdTelnet1, chunk);
        const Look now = currentLook();
        QCOMPARE(now.status, after.status);
        QCOMPARE(now.statusLine, after.statusLine);
        QCOMPARE(now.fill, after.fill);
        QCOMPARE(now.ip, after.ip);
        QCOMPARE(now.timer2, after.timer2);
    }

    // Each chunk is matched on its own, and neither half holds "CONNECTED,SUCCESS", so the status
    // stays Connecting.
    void tokenSplitAcrossChunksIsMissed()
    {
        setDisplay(ConnectingLook);
        ConnectForm->IdTelnet1DataAvailable(ConnectForm->IdTelnet1, "1,CONNECTED,SUC");
        ConnectForm->IdTelnet1DataAvailable(ConnectForm->IdTelnet1, "CESS,198.18.0.2\r\n");
        QCOMPARE(currentLook().status, ConnectingLook.status);
    }

    // Waits 300 ms so the remaining time is clearly below the interval. A restart would push it
    // back up, which the <= check catches.
    void connectedRunsTimer2WithoutRestartingIt()
    {
        setDisplay(ConnectingLook);
        ConnectForm->Timer2->start();
        QTest::qWait(300);
        const int left = ConnectForm->Timer2->remainingTime();
        ConnectForm->IdTelnet1DataAvailable(ConnectForm->IdTelnet1, ",CONNECTED,SUCCESS,");
        QVERIFY(ConnectForm->Timer2->remainingTime() <= left);
    }

    // Nothing accepts the link. The expected state differs from expectNotConnected: LocationsList
    // stays disabled, Timer1 keeps running, and the status line carries the refusal text.
    void refusedConnectShowsTheFailure()
    {
        m_peer.close(); // nothing accepts the link
        addServerRow(u"127.0.0.1 1194"_s);
        ConnectForm->ConnectBtnClick(ConnectForm->ConnectBtn);
        QVERIFY(!ConnectForm->IdTelnet1->Connected());
        QCOMPARE(ConnectForm->Status->text(), u"Not connected"_s);
        QVERIFY2(ConnectForm->StatusLabel->text().contains(u"refused"_s, Qt::CaseInsensitive),
                 qPrintable(ConnectForm->StatusLabel->text()));
        QVERIFY(!ConnectForm->ConnectBtn->isHidden());
        QVERIFY(ConnectForm->ConnectingBtn->isHidden());
        QVERIFY(ConnectForm->ServersList->isEnabled());
        QVERIFY(!ConnectForm->LocationsList->isEnabled());
        QCOMPARE(ConnectForm->IPLabel->text(), u"--"_s);
        QVERIFY(ConnectForm->Timer1->isActive());
        // The poll sends nothing while the link is down, and does not disconnect.
        ConnectForm->Timer1Timer(ConnectForm->Timer1);
        QVERIFY(ConnectForm->Timer1->isActive());
    }

    // The management password goes to the daemon on its handed descriptor and to the link, and
    // nowhere another process could read it: no file in the home, no argument, no variable.
    void passwordOnlyOnTheHandedDescriptor()
    {
        // Swaps the program path, so this connect starts the fake daemon.
        FakeDaemon daemon;
        addServerRow(u"127.0.0.1 1194"_s);
        ConnectForm->ConnectBtnClick(ConnectForm->ConnectBtn);
        QVERIFY(daemon.running());
        acceptPeer();
        QTRY_VERIFY_WITH_TIMEOUT(m_received.contains("\r\n"), 5000);
        // The first line the link received is taken as the password and must be at least 16 bytes
        // long.
        const QByteArray password = m_received.left(m_received.indexOf("\r\n"));
        QVERIFY(password.size() >= 16);
        // The daemon records what it read from its descriptor, including the line end.
        QCOMPARE(daemon.recorded("password"), password + '\n');

        // The daemon's own records of its arguments and environment, plus the kernel's view of
        // them under /proc. Each must be non-empty, so the password check means something.
        QByteArrayList seen{daemon.recorded("argv"), daemon.recorded("environ")};
        for (const char *name : {"cmdline", "environ"})
            seen << TestFiles::read(u"/proc/%1/%2"_s.arg(daemon.pid()).arg(QLatin1StringView(name)));
        for (const QByteArray &text : seen) {
            QVERIFY(!text.isEmpty());
            QVERIFY(!text.contains(password));
        }
        int files = 0;
        // Walks the whole home folder, hidden and system files included. Symlinks are skipped, so
        // only regular files are read.
        QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo file = it.nextFileInfo();
            if (!file.isFile() || file.isSymLink())
                continue;
            ++files;
            QVERIFY2(!TestFiles::read(file.filePath()).contains(password), qPrintable(file.filePath()));
        }
        QVERIFY(files >= 2); // the profile and the log at least
    }

    // No FakeDaemon here, so no daemon starts, yet the link is still expected to reach m_peer.
    // This sequence shows six dots, unlike the three the data handler writes.
    void connectThenPollThenDisconnect()
    {
        addServerRow(u"127.0.0.1 1194"_s);
        ConnectForm->ConnectBtnClick(ConnectForm->ConnectBtn);
        QVERIFY(ConnectForm->IdTelnet1->Connected());
        QCOMPARE(ConnectForm->Status->text(), u"Connecting......"_s);
        QCOMPARE(ConnectForm->StatusLabel->text(), u"Connecting......"_s);
        QVERIFY(ConnectForm->ConnectBtn->isHidden());
        QVERIFY(!ConnectForm->ConnectingBtn->isHidden());
        QVERIFY(!ConnectForm->ServersList->isEnabled());
        QVERIFY(!ConnectForm->LocationsList->isEnabled());
        QVERIFY(ConnectForm->Timer1->isActive());
        acceptPeer();

        // The first line is the daemon's management password, then the poll.
        QTRY_VERIFY_WITH_TIMEOUT(m_received.endsWith("\r\n"), 5000);
        const QByteArray password = m_received.left(m_received.indexOf("\r\n"));
        QVERIFY(password.size() >= 16);
        // Cleared after the password, so the poll's output is compared on its own and must be
        // exactly "state\r\n".
        m_received.clear();
        ConnectForm->Timer1Timer(ConnectForm->Timer1);
        QTRY_COMPARE_WITH_TIMEOUT(m_received, QByteArray("state\r\n"), 5000);

        m_socket->write("1797405202,CONNECTED,SUCCESS,198.18.0.2,127.0.0.1,1194\r\nEND\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(ConnectForm->Status->text(), u"Connected"_s, 5000);
        QCOMPARE(ConnectForm->Rectangle->fill(), Green);

        // Disconnect must take the link down, stop the poll and bring back the amber Not connected
        // display.
        ConnectForm->ConnectingBtnClick(ConnectForm->ConnectingBtn);
        QVERIFY(!ConnectForm->IdTelnet1->Connected());
        QVERIFY(!ConnectForm->Timer1->isActive());
        QCOMPARE(ConnectForm->Status->text(), u"Not connected"_s);
        QCOMPARE(ConnectForm->Rectangle->fill(), Amber);
    }

    // The window is shown and made active so the real click and the Ctrl+Q shortcut reach it.
    void quitWhileConnectedLeavesTheDaemonRunning()
    {
        FakeDaemon daemon;
        ConnectForm->show();
        ConnectForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(ConnectForm));
        addServerRow(u"127.0.0.1 1194"_s);
        QTest::mouseClick(ConnectForm->ConnectBtn, Qt::LeftButton);
        QVERIFY(daemon.running());
        acceptPeer();
        m_socket->write("1,CONNECTED,SUCCESS,\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(ConnectForm->Status->text(), u"Connected"_s, 5000);

        // runProgram gives true only when the loop ends with code 0 within a minute, so Quit must
        // end the program normally.
        QVERIFY(runProgram([] { QTest::keyClick(ConnectForm, Qt::Key_Q, Qt::ControlModifier); }));

        QVERIFY2(daemon.running(), "Quit stopped the daemon");
        QCOMPARE(ConnectForm->Status->text(), u"Connected"_s);
        QVERIFY(ConnectForm->IdTelnet1->Connected());
        // The program block frees both windows after the loop: that stops nothing either.
        destroyWindows();
        QVERIFY(daemon.running());
    }

    // Three ways to undo a connect: a Disconnect click, closing the window, and Quit.
    void undoneInTheConnectEventPass_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("Disconnect clicked") << u"disconnect"_s;
        QTest::newRow("window closed") << u"close"_s;
        QTest::newRow("Quit") << u"quit"_s;
    }
    void undoneInTheConnectEventPass()
    {
        QFETCH(QString, action);
        FakeDaemon daemon;
        ConnectForm->show();
        ConnectForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(ConnectForm));
        addServerRow(u"127.0.0.1 1194"_s);
        // Close uses the platform's standard Close key sequence; anything other than disconnect or
        // close sends Ctrl+Q.
        const auto user = [action] {
            if (action == u"disconnect"_s)
                QTest::mouseClick(ConnectForm->ConnectingBtn, Qt::LeftButton);
            else if (action == u"close"_s)
                QTest::keySequence(ConnectForm, QKeySequence(QKeySequence::Close));
            else
                QTest::keyClick(ConnectForm, Qt::Key_Q, Qt::ControlModifier);
        };
        // The user's action is queued before the click, so it runs in the first event pass the
        // connect sequence processes. Only Quit needs runProgram, because quitting only ends a
        // loop that is running.
        const auto connectClick = [user] {
            // Queued now, handled in the connect sequence's event pass.
            QTimer::singleShot(0, ConnectForm, user);
            QTest::mouseClick(ConnectForm->ConnectBtn, Qt::LeftButton);
        };
        if (action == u"quit"_s)
            QVERIFY(runProgram(connectClick));
        else
            connectClick();

        // Whichever way it was undone, no daemon may have started and both the link and the poll
        // must be off.
        QVERIFY2(!daemon.started(), "a daemon was started");
        QVERIFY(!ConnectForm->IdTelnet1->Connected());
        QVERIFY(!ConnectForm->Timer1->isActive());
        // Only closing hides the window; after Quit the labels are not checked.
        QCOMPARE(ConnectForm->isVisible(), action != u"close"_s);
        if (action != u"quit"_s) {
            QCOMPARE(ConnectForm->Status->text(), u"Not connected"_s);
            QVERIFY(!ConnectForm->ConnectBtn->isHidden());
            QVERIFY(ConnectForm->ConnectingBtn->isHidden());
        }
    }

    // The daemon's side of the link goes (the daemon ended): the next tick of the poll finds it,
    // whether the link's reader has read the close yet or not, and runs the disconnect routine once.
    // Connect works again afterwards.
    void peerGoneEndsTheConnection_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("noticed");
        for (const bool noticed : {true, false}) {
            const char *when = noticed ? "read" : "not read yet";
            QTest::addRow("closed, %s", when) << u"close"_s << noticed;
            QTest::addRow("reset, %s", when) << u"reset"_s << noticed;
            QTest::addRow("closed mid-answer, %s", when) << u"mid-answer"_s << noticed;
        }
    }
    void peerGoneEndsTheConnection()
    {
        QFETCH(QString, end);
        QFETCH(bool, noticed);
        FakeDaemon daemon;
        // Counts stop-pipeline runs through the ps on PATH.
        const StopPipelineRuns stops;
        addServerRow(u"127.0.0.1 1194"_s);
        ConnectForm->ConnectBtnClick(ConnectForm->ConnectBtn);
        QVERIFY(daemon.running());
        acceptPeer();
        m_socket->write("1,CONNECTED,SUCCESS,\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(ConnectForm->Status->text(), u"Connected"_s, 5000);

        // fd is the client's end of the link as socketAt finds it by port; the test later expects
        // -1 once the client has closed that end.
        const quint16 port = m_socket->peerPort();
        const int fd = socketAt(port);
        QVERIFY(fd >= 0);
        // Counted from here: a real tick while the reader notices may be the one that ends it.
        const qsizetype before = stops.count();
        endPeer(*m_socket, end);
        // In the read case the test waits until the client has closed its end. Otherwise it only
        // waits for the end to arrive at the descriptor, so the tick meets a link the reader has
        // not yet handled.
        if (noticed)
            QTRY_COMPARE_WITH_TIMEOUT(socketAt(port), -1, 5000);
        else
            QVERIFY(peerEndArrived(fd, 5000));
        // One tick, called by hand.
        ConnectForm->Timer1Timer(ConnectForm->Timer1);

        // Exactly one stop run since the count was taken, so the disconnect routine ran once.
        QCOMPARE(stops.count() - before, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!daemon.running(), 5000);
        QVERIFY(!ConnectForm->IdTelnet1->Connected());
        QCOMPARE(socketAt(port), -1);
        expectNotConnected();
        QCOMPARE(ConnectForm->IPLabel->text(), u"--"_s);

        m_received.clear();
        ConnectForm->ConnectBtnClick(ConnectForm->ConnectBtn);
        QVERIFY(ConnectForm->IdTelnet1->Connected());
        acceptPeer();
        QTRY_VERIFY_WITH_TIMEOUT(m_received.endsWith("\r\n"), 5000);
        // A reconnect also runs the pipeline once, bringing the total to 2; the last click then
        // ends that link.
        QCOMPARE(stops.count() - before, 2);
        ConnectForm->ConnectingBtnClick(ConnectForm->ConnectingBtn);
    }

    // No row is selected, so Connect must leave the address, the poll and the status line
    // untouched.
    void noServerRowDoesNothing()
    {
        ConnectForm->IPLabel->setText(u"198.51.100.7"_s);
        ConnectForm->ConnectBtnClick(ConnectForm->ConnectBtn);
        QCOMPARE(ConnectForm->IPLabel->text(), u"198.51.100.7"_s);
        QVERIFY(!ConnectForm->Timer1->isActive());
        QCOMPARE(ConnectForm->StatusLabel->text(), QString());
    }

    // An entry word starting with "--" and an "up" line in the profile are both refused, and the
    // status line names the word.
    void refusals_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<QString>("statusLine");
        QTest::newRow("option word") << u"vpn.example --up"_s << QByteArray("client\n")
                                     << u"Server entry refused: --up"_s;
        QTest::newRow("script in profile")
            << u"vpn.example 1194"_s << QByteArray("client\nup /tmp/x.sh\n") << u"Profile refused: up"_s;
    }
    void refusals()
    {
        QFETCH(QString, entry);
        QFETCH(QByteArray, profile);
        QFETCH(QString, statusLine);
        writeProfile(profile);
        ConnectForm->IPLabel->setText(u"198.51.100.7"_s);
        addServerRow(entry);
        ConnectForm->ConnectBtnClick(ConnectForm->ConnectBtn);
        QCOMPARE(ConnectForm->StatusLabel->text(), statusLine);
        QCOMPARE(ConnectForm->IPLabel->text(), u"198.51.100.7"_s);
        QVERIFY(!ConnectForm->ConnectBtn->isHidden());
        QVERIFY(!ConnectForm->Timer1->isActive());
        // A refused connect never reaches the peer, and it leaves the address and the Connect
        // button as they were.
        QVERIFY(!m_peer.hasPendingConnections());
    }
};

QTEST_MAIN(TestMonitor)
#include "tst_monitor.moc"
