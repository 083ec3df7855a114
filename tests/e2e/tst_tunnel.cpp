// End to end: sign in at the tests' HTTPS service, choose the lab's server, bring a real OpenVPN
// tunnel up with the real daemon, watch it connect, and take it down again.
#include "../gui/clientfixture.h"
#include "platform/daemon.h"
#include "platform/telnetlink.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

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
        QVERIFY(m_client.service.setRoute(endpoint, {HttpsAnswer::text(200, TestFiles::read(profile))},
                                          u"get=ovpn"_s));
        QVERIFY(m_client.service.setRoute(endpoint, {HttpsAnswer::text(200, "[Lab]\nde|Test lab=lab\n")},
                                          u"get=countries"_s));
        const QByteArray servers = "[lab]\n" + qgetenv("TUNNEL_LAB_ENTRY") + "=Local server\n";
        QVERIFY(m_client.service.setRoute(endpoint, {HttpsAnswer::text(200, servers)}, u"get=servers"_s));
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
        QVERIFY2(m_client.boxes.isEmpty(), qPrintable(m_client.boxes.join(u'\n')));
        QVERIFY(ConnectForm->isVisible());

        ConnectForm->ServersList->setCurrentIndex(1);
        QCOMPARE(ConnectForm->LocationsList->currentText(), u"Local server [127.0.0.1]"_s);
        QVERIFY(ConnectForm->ConnectBtn->isEnabled());

        QTest::mouseClick(ConnectForm->ConnectBtn, Qt::LeftButton);
        QVERIFY2(ConnectForm->IdTelnet1->Connected(), qPrintable(ConnectForm->StatusLabel->text()));
        QVERIFY(!ConnectForm->ConnectingBtn->isHidden());

        // Timer1 polls every 2 s; the tunnel comes up in a few seconds.
        QTRY_COMPARE_WITH_TIMEOUT(ConnectForm->Status->text(), u"Connected"_s, 60000);
        QCOMPARE(ConnectForm->StatusLabel->text(), u"Connected"_s);
        QCOMPARE(ConnectForm->Rectangle->fill(), Green);
        QTRY_COMPARE_WITH_TIMEOUT(ConnectForm->IPLabel->text(), u"198.18.0.2"_s, 10000);
        QVERIFY(!tarnelProcesses().isEmpty());
        QVERIFY(!QFileInfo::exists(DataFolder::filePath(u"management.pwd"_s)));

        QTest::mouseClick(ConnectForm->ConnectingBtn, Qt::LeftButton);
        QCOMPARE(ConnectForm->Status->text(), u"Not connected"_s);
        QCOMPARE(ConnectForm->Rectangle->fill(), Amber);
        QVERIFY(!ConnectForm->IdTelnet1->Connected());
        QVERIFY(!ConnectForm->Timer1->isActive());
        QTRY_VERIFY2_WITH_TIMEOUT(tarnelProcesses().isEmpty(), qPrintable(tarnelProcesses()), 10000);
        QVERIFY(m_client.boxes.isEmpty());
    }
};

QTEST_MAIN(TestTunnel)
#include "tst_tunnel.moc"
