// End to end: sign in at the tests' HTTPS service, choose the lab's server, bring a real OpenVPN
// tunnel up with the real daemon, watch it connect, and take it down again.
#include "../gui/clientfixture.h"
#include "../gui/notconnected.h"
#include "../gui/programrun.h"
#include "platform/daemon.h"
#include "platform/telnetlink.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Returns the trimmed "pid args" lines of the processes whose line holds "tarnel", one per line,
// and an empty string when there are none. If ps gives no answer within 10 s, the result is a
// non-empty message.
QString tarnelProcesses()
{
    QProcess ps;
    ps.start(u"ps"_s, {u"-ax"_s, u"-o"_s, u"pid=,args="_s});
    if (!ps.waitForFinished(10000))
        return u"ps did not answer"_s;
    QStringList lines;
    for (const QString &line : QString::fromLocal8Bit(ps.readAllStandardOutput()).split(u'\n'))
        if (line.contains(u"tarnel"_s) && !line.contains(u" ps "_s))
            lines << line.trimmed();
    return lines.join(u'\n');
}

} // namespace

// All slots share one ClientFixture and run in declaration order. The later slots depend on the
// sign-in done by tunnelUpAndDown, and they check for it.
class TestTunnel : public QObject
{
    Q_OBJECT
    ClientFixture m_client;

private slots:
    void initTestCase()
    {
        const QString profile = qEnvironmentVariable("TUNNEL_LAB_PROFILE");
        if (profile.isEmpty())
            return QTest::qSkip("runs inside tests/e2e/tunnel-lab only", __FILE__, __LINE__);
        QVERIFY2(m_client.service.isReady(), qPrintable(m_client.service.errorString()));
        // The built client's folder, where the build put openvpn/openvpn beside it.
        Daemon::setProgramPath(QStringLiteral(VELMORA_BIN_DIR) + u"/Velmora"_s);

        const QString endpoint = u"/modules/servers/openvpn2/client.php"_s;
        // One endpoint answers three ways, chosen by the query. get=ovpn returns the lab profile,
        // get=countries returns one entry whose value "lab" names the section served by
        // get=servers, and that section holds the entry from TUNNEL_LAB_ENTRY.
        QVERIFY(m_client.service.setRoute(endpoint, {HttpsAnswer::text(200, TestFiles::read(profile))},
                                          u"get=ovpn"_s));
        QVERIFY(m_client.service.setRoute(endpoint, {HttpsAnswer::text(200, "[Lab]\nde|Test lab=lab\n")},
                                          u"get=countries"_s));
        const QByteArray servers = "[lab]\n" + qgetenv("TUNNEL_LAB_ENTRY") + "=Local server\n";
        QVERIFY(m_client.service.setRoute(endpoint, {HttpsAnswer::text(200, servers)}, u"get=servers"_s));
        // The two pages answer with different addresses, so the IPLabel check can tell that the
        // text came from /ip.html.
        QVERIFY(m_client.service.setRoute(u"/speedtest/ip.html"_s, {HttpsAnswer::text(200, "203.0.113.5")}));
        QVERIFY(m_client.service.setRoute(u"/ip.html"_s, {HttpsAnswer::text(200, "198.18.0.2")}));
        m_client.start();
    }

    void cleanupTestCase() { m_client.stop(); }

    void tunnelUpAndDown()
    {
        LoginForm->show();
        LoginForm->Username->setText(u"lab-code"_s);
        QTest::mouseClick(LoginForm->LoginBtn, Qt::LeftButton);
        // The fixture's boxes collect what the message-box hook receives, so any box shown during
        // sign-in fails the test and is printed.
        QVERIFY2(m_client.boxes.isEmpty(), qPrintable(m_client.boxes.join(u'\n')));
        QVERIFY(ConnectForm->isVisible());

        ConnectForm->ServersList->setCurrentIndex(1);
        // The label shows the server's name with its address in brackets.
        QCOMPARE(ConnectForm->LocationsList->currentText(), u"Local server [127.0.0.1]"_s);
        QVERIFY(ConnectForm->ConnectBtn->isEnabled());

        QTest::mouseClick(ConnectForm->ConnectBtn, Qt::LeftButton);
        // The management link must already be connected when the click handler returns, long
        // before the tunnel is up. On failure, the status line says why.
        QVERIFY2(ConnectForm->IdTelnet1->Connected(), qPrintable(ConnectForm->StatusLabel->text()));
        QVERIFY(!ConnectForm->ConnectingBtn->isHidden());

        // Timer1 polls every 2 s; the tunnel comes up in a few seconds.
        QTRY_COMPARE_WITH_TIMEOUT(ConnectForm->Status->text(), u"Connected"_s, 60000);
        QCOMPARE(ConnectForm->StatusLabel->text(), u"Connected"_s);
        QCOMPARE(ConnectForm->Rectangle->fill(), Green);
        // The address is expected to follow the Connected status, so it is awaited separately with
        // a shorter timeout.
        QTRY_COMPARE_WITH_TIMEOUT(ConnectForm->IPLabel->text(), u"198.18.0.2"_s, 10000);
        QVERIFY(!tarnelProcesses().isEmpty());
        // The detached daemon writes its log into the file the client opened for it, and the client
        // leaves no password file behind.
        QTRY_VERIFY_WITH_TIMEOUT(TestFiles::read(DataFolder::filePath(u"connect.log"_s))
                                     .contains("Initialization Sequence Completed"),
                                 10000);
        // The comparison is exact and includes hidden entries, so any leftover file in the data
        // folder, such as a password file, fails it.
        QStringList files =
            QDir(DataFolder::path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        files.sort();
        QCOMPARE(files, QStringList({u"config.ini"_s, u"config.ovpn"_s, u"connect.log"_s, u"countries.ini"_s,
                                     u"servers.ini"_s}));

        // Disconnecting is synchronous: the status, the amber fill, the closed link and the
        // stopped timer are checked without waiting. Only the daemon's exit is awaited.
        QTest::mouseClick(ConnectForm->ConnectingBtn, Qt::LeftButton);
        QCOMPARE(ConnectForm->Status->text(), u"Not connected"_s);
        QCOMPARE(ConnectForm->Rectangle->fill(), Amber);
        QVERIFY(!ConnectForm->IdTelnet1->Connected());
        QVERIFY(!ConnectForm->Timer1->isActive());
        QTRY_VERIFY2_WITH_TIMEOUT(tarnelProcesses().isEmpty(), qPrintable(tarnelProcesses()), 10000);
        QVERIFY(m_client.boxes.isEmpty());
    }

    // The daemon ends under a connected window (a crash, an out-of-memory kill, an administrator's
    // kill): the first poll after its end leaves "Connected", and Connect brings a tunnel up again.
    void daemonKilledWhileConnected()
    {
        QVERIFY2(ConnectForm->isVisible() && !ConnectForm->ConnectBtn->isHidden(), "runs after a sign-in");
        QTest::mouseClick(ConnectForm->ConnectBtn, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(ConnectForm->Status->text(), u"Connected"_s, 60000);
        const QString daemon = tarnelProcesses();
        // Exactly one daemon line, so the PID taken from it below cannot pick the wrong process.
        QVERIFY2(!daemon.isEmpty() && !daemon.contains(u'\n'), qPrintable(daemon));

        QSignalSpy ticks(ConnectForm->Timer1, &QTimer::timeout);
        // The first space-separated field of a trimmed ps line is the PID.
        QCOMPARE(::kill(daemon.section(u' ', 0, 0).toInt(), SIGKILL), 0);
        QTRY_VERIFY2_WITH_TIMEOUT(tarnelProcesses().isEmpty(), qPrintable(tarnelProcesses()), 10000);
        // Gone, and so its end of the link closed: a tick from here on must end the connection.
        const qsizetype ticksBefore = ticks.size();
        QTRY_VERIFY_WITH_TIMEOUT(!ConnectForm->Timer1->isActive(), 10000);
        // The timer must stop within at most one tick after ps no longer listed the daemon.
        QVERIFY2(ticks.size() <= ticksBefore + 1,
                 "the first poll after the daemon's end kept the connection");
        expectNotConnected();
        QVERIFY(!ConnectForm->IdTelnet1->Connected());
        QCOMPARE(tarnelProcesses(), QString());

        // After the daemon's death, a fresh Connect must bring a tunnel up again and take it down
        // cleanly.
        QTest::mouseClick(ConnectForm->ConnectBtn, Qt::LeftButton);
        QVERIFY2(ConnectForm->IdTelnet1->Connected(), qPrintable(ConnectForm->StatusLabel->text()));
        QTRY_COMPARE_WITH_TIMEOUT(ConnectForm->Status->text(), u"Connected"_s, 60000);
        QTest::mouseClick(ConnectForm->ConnectingBtn, Qt::LeftButton);
        QCOMPARE(ConnectForm->Status->text(), u"Not connected"_s);
        QTRY_VERIFY2_WITH_TIMEOUT(tarnelProcesses().isEmpty(), qPrintable(tarnelProcesses()), 10000);
        QVERIFY2(m_client.boxes.isEmpty(), qPrintable(m_client.boxes.join(u'\n')));
    }

    // In place of the profile or the log, something the daemon must not be pointed at: Connect shows
    // why in the status line and starts nothing, and what a link names is neither made nor written.
    void plantedFilesStopTheConnect_data()
    {
        // Each row names the data-folder file to replace, what to plant in its place, and the
        // expected status line, with '@' standing for the file's path.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("status");
        QTest::newRow("profile as a FIFO")
            << u"config.ovpn"_s << u"fifo"_s << u"Profile refused: @: not a regular file"_s;
        QTest::newRow("profile as a link")
            << u"config.ovpn"_s << u"link"_s << u"Profile refused: @: is a symbolic link"_s;
        QTest::newRow("log as a dangling link")
            << u"connect.log"_s << u"dangling"_s << u"Log refused: @: is a symbolic link"_s;
        QTest::newRow("log as a link to root's file")
            << u"connect.log"_s << u"link"_s << u"Log refused: @: is a symbolic link"_s;
    }
    void plantedFilesStopTheConnect()
    {
        QFETCH(QString, name);
        QFETCH(QString, plant);
        QFETCH(QString, status);
        QVERIFY2(ConnectForm->isVisible() && !ConnectForm->ConnectBtn->isHidden(), "runs after a sign-in");
        const QString path = DataFolder::filePath(name);
        const QByteArray before = TestFiles::read(path);
        // The file's earlier bytes are written back even when a check fails, so later slots find
        // the profile and log as before.
        const auto restore = qScopeGuard([&] {
            QFile::remove(path);
            TestFiles::write(path, before);
        });
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        // The link target lives in a separate temporary folder. For "dangling" it is never
        // created.
        const QString target = elsewhere.filePath(plant == u"dangling"_s ? u"not-created"_s : u"root's"_s);
        if (plant != u"dangling"_s)
            TestFiles::write(target, "root's own\n");
        // A missing file is fine here; only a file that exists and cannot be removed fails.
        QVERIFY(QFile::remove(path) || !QFileInfo::exists(path));
        if (plant == u"fifo"_s)
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(target, path));

        QTest::mouseClick(ConnectForm->ConnectBtn, Qt::LeftButton);

        // The refusal shows in the status line, and the window stays in its not-connected state.
        QCOMPARE(ConnectForm->StatusLabel->text(), QString(status).replace(u'@', path));
        QVERIFY(!ConnectForm->ConnectBtn->isHidden());
        QVERIFY(ConnectForm->ConnectingBtn->isHidden());
        QVERIFY(!ConnectForm->IdTelnet1->Connected());
        QCOMPARE(tarnelProcesses(), QString());
        // Nothing was written through the link, and a dangling link's target was not created.
        QCOMPARE(TestFiles::read(target), plant == u"dangling"_s ? QByteArray() : QByteArray("root's own\n"));
        QVERIFY(plant != u"dangling"_s || !QFileInfo::exists(target));
        QVERIFY(m_client.boxes.isEmpty());
    }

    void quitLeavesTheTunnelUp()
    {
        ConnectForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(ConnectForm));
        QTest::mouseClick(ConnectForm->ConnectBtn, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(ConnectForm->Status->text(), u"Connected"_s, 60000);

        // The Ctrl+Q press is handed to runProgram while the window is connected.
        QVERIFY(runProgram([] { QTest::keyClick(ConnectForm, Qt::Key_Q, Qt::ControlModifier); }));
        destroyWindows(); // as the program block does after the loop
        const QString daemons = tarnelProcesses();
        // Quitting must leave the daemon running.
        QVERIFY2(!daemons.isEmpty(), "Quit stopped the daemon");

        // The daemon this test started, ended by its PID.
        for (const QString &line : daemons.split(u'\n'))
            ::kill(line.section(u' ', 0, 0).toInt(), SIGTERM);
        // Every listed daemon is sent SIGTERM and awaited, so no tunnel outlives the test run.
        QTRY_VERIFY2_WITH_TIMEOUT(tarnelProcesses().isEmpty(), qPrintable(tarnelProcesses()), 10000);
    }
};

// QTEST_MAIN creates the application and runs the private slots in the order they are declared.
QTEST_MAIN(TestTunnel)
#include "tst_tunnel.moc"
