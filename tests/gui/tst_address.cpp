// The public address display: the refresh button and Timer2 against the tests' HTTPS echo.
#include "clientfixture.h"

#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

using namespace Qt::StringLiterals;

// Each test gets a fresh client from init and tears it down in cleanup, so routes, recorded
// requests and collected boxes never carry over from one test to the next.
class TestAddress : public QObject
{
    Q_OBJECT
    ClientFixture m_client;

    // Counts the requests the service recorded for the echo path. Adding each comparison's bool
    // adds one per match, so the result is how many fetches were made, nested ticks included.
    qsizetype echoRequests()
    {
        qsizetype n = 0;
        for (const HttpsRequest &r : m_client.service.requests())
            n += r.path == u"/ip.html"_s;
        return n;
    }

private slots:
    // Stops the whole run with the service's own error text when it could not come up, instead of
    // letting every test fail later on a fetch.
    void initTestCase() { QVERIFY2(m_client.service.isReady(), qPrintable(m_client.service.errorString())); }
    void init() { m_client.start(); }
    void cleanup() { m_client.stop(); }

    // Columns: the label before the tick, the answer's status and body, the label expected after
    // it, and whether Timer2 is still active. For example, in the "dashes" row a 200 answer of
    // "--" leaves "--" shown and Timer2 running, while "500 while shown" keeps the old address and
    // stops Timer2.
    void timerTick_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("timerStaysOn");
        QTest::newRow("address with line end")
            << u"--"_s << 200 << QByteArray("198.51.100.7\n") << u"198.51.100.7\n"_s << false;
        QTest::newRow("empty body") << u"--"_s << 200 << QByteArray() << QString() << false;
        QTest::newRow("dashes") << u"--"_s << 200 << QByteArray("--") << u"--"_s << true;
        QTest::newRow("404 while none shown") << u"--"_s << 404 << QByteArray("nope") << u"--"_s << true;
        QTest::newRow("500 while shown")
            << u"203.0.113.1"_s << 500 << QByteArray("err") << u"203.0.113.1"_s << false;
        // A body of 10 * 1024 * 1024 = 10485760 bytes must reach the label as the same number of
        // characters, so nothing along the way may cut it short.
        QTest::newRow("10 MB") << u"--"_s << 200 << QByteArray(10 * 1024 * 1024, 'x')
                               << QString(10 * 1024 * 1024, u'x') << false;
    }
    void timerTick()
    {
        QFETCH(QString, before);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, after);
        QFETCH(bool, timerStaysOn);
        QVERIFY(m_client.service.setRoute(u"/ip.html"_s, {HttpsAnswer::text(status, body)}));
        ConnectForm->IPLabel->setText(before);
        // Timer2 is started before the tick is called by hand, so the test can see whether the
        // tick leaves it running or stops it.
        ConnectForm->Timer2->start();
        // A fetch slower than the interval (10 MB on a busy machine) lets a real tick run nested in
        // its event pass, with a fetch of its own; the outer one still decides the end state.
        const QSignalSpy nestedTicks(ConnectForm->Timer2, &QTimer::timeout);
        ConnectForm->Timer2Timer(ConnectForm->Timer2);
        QCOMPARE(ConnectForm->IPLabel->text(), after);
        QCOMPARE(ConnectForm->Timer2->isActive(), timerStaysOn);
        // Each nested tick makes its own fetch, so the expected total is one plus the spy's count;
        // with no nested tick, exactly one request.
        QCOMPARE(echoRequests(), 1 + nestedTicks.count());
    }

    void tickDuringSlowFetchRunsNested()
    {
        // The first answer comes after the interval: the tick then due runs inside the fetch's event
        // pass and shows its own answer, which the outer fetch's answer then replaces.
        QVERIFY(m_client.service.setRoute(u"/ip.html"_s, {HttpsAnswer::text(200, "198.51.100.1").delay(3300),
                                                          HttpsAnswer::text(200, "198.51.100.2")}));
        ConnectForm->Timer2->start();
        const QSignalSpy nestedTicks(ConnectForm->Timer2, &QTimer::timeout);
        ConnectForm->Timer2Timer(ConnectForm->Timer2);
        QCOMPARE(nestedTicks.count(), 1);
        QCOMPARE(echoRequests(), 2);
        // The outer fetch finishes last, so its delayed first answer is what stays on the label.
        QCOMPARE(ConnectForm->IPLabel->text(), u"198.51.100.1"_s);
        QVERIFY(!ConnectForm->Timer2->isActive());
    }

    // The only answer comes after 4000 while the request gives up at 1000. The tick must show "--"
    // and keep Timer2 running, and two requests in all must reach the service.
    void noAnswerTriesTwiceThenShowsNone()
    {
        QVERIFY(m_client.service.setRoute(u"/ip.html"_s, {HttpsAnswer::text(200, "late").delay(4000)}));
        LoginForm->NetHTTPRequest->responseTimeout = 1000;
        ConnectForm->IPLabel->setText(u"203.0.113.1"_s);
        ConnectForm->Timer2->start();
        ConnectForm->Timer2Timer(ConnectForm->Timer2);
        QCOMPARE(ConnectForm->IPLabel->text(), u"--"_s);
        QVERIFY(ConnectForm->Timer2->isActive());
        // The attempts can reach the service after the tick returns, so the count is polled for up
        // to 5000 ms instead of being checked at once.
        QTRY_COMPARE_WITH_TIMEOUT(echoRequests(), 2, 5000);
    }

    // The client restarts with the API host on a loopback port that nothing serves, while the web
    // host still names the service.
    void serviceDownShowsNone()
    {
        m_client.stop();
        m_client.start(QByteArray(), u"127.0.0.1:1"_s); // nothing listens there
        ConnectForm->IPLabel->setText(u"203.0.113.1"_s);
        ConnectForm->RefreshIPClick(ConnectForm->RefreshIP);
        QCOMPARE(ConnectForm->IPLabel->text(), u"--"_s);
    }

    void unreadableSettingsShowNone()
    {
        QVERIFY(m_client.service.setRoute(u"/ip.html"_s, {HttpsAnswer::text(200, "198.51.100.9")}));
        // The file is overwritten after start with a lone 0xff byte, which is not valid UTF-8. The
        // refresh must fall back to "--" without raising a message box.
        TestFiles::write(DataFolder::filePath(u"config.ini"_s), "[Config]\nApiHost=\xff\n");
        ConnectForm->IPLabel->setText(u"203.0.113.1"_s);
        ConnectForm->RefreshIPClick(ConnectForm->RefreshIP);
        QCOMPARE(ConnectForm->IPLabel->text(), u"--"_s);
        QVERIFY(m_client.boxes.isEmpty());
    }

    void refreshButtonLeavesTimerAlone()
    {
        QVERIFY(m_client.service.setRoute(u"/ip.html"_s, {HttpsAnswer::text(200, "198.51.100.9")}));
        ConnectForm->IPLabel->setText(u"203.0.113.1"_s);
        // Clicking the widget, rather than calling the handler, also covers the button's
        // connection. Timer2 was never started and must stay off afterwards.
        ConnectForm->RefreshIP->click();
        QCOMPARE(ConnectForm->IPLabel->text(), u"198.51.100.9"_s);
        QVERIFY(!ConnectForm->Timer2->isActive());
        QVERIFY(m_client.boxes.isEmpty());
    }
};

QTEST_MAIN(TestAddress)
#include "tst_address.moc"
