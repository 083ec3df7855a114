/*
 * Exercises HttpClient and HttpRequest against local HTTPS services run by HttpsService. One
 * service has a certificate the test CA signed, one is untrusted, and one is for another host.
 * Each test installs routes on the shared service, runs a GET through failureOf, which turns an
 * AppError into its message, and then checks the answer and the service's log of received
 * requests. init resets the shared service before every test, and the log counts rely on that.
 * Most tests share one client built from the test CA file; trust, time-out and limit tests build
 * their own client or request.
 */
#include "httpsservice.h"
#include "platform/error.h"
#include "platform/httpclient.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Splits the Cookie header at semicolons, trims each piece and drops empty ones, so order and
// spacing do not matter; an empty header value gives an empty set.
QSet<QByteArray> cookiesOf(const HttpsRequest &request)
{
    const QList<QByteArray> list = request.header("Cookie").split(';');
    QSet<QByteArray> cookies;
    for (const QByteArray &c : list)
        if (!c.trimmed().isEmpty())
            cookies.insert(c.trimmed());
    return cookies;
}

// Keeps the order in which the service logged the requests. The tests expect the query string left
// out, since a GET of /next?x=1 is logged as /next.
QStringList pathsOf(const QList<HttpsRequest> &requests)
{
    QStringList paths;
    for (const HttpsRequest &r : requests)
        paths << r.path;
    return paths;
}

// Runs the GET; returns the error's message, or an empty string when an answer came.
QString failureOf(HttpRequest &request, const QString &url, HttpResponse *response = nullptr)
{
    // Only AppError is caught; any other exception leaves the test. An empty message is replaced,
    // so a failure can never compare equal to the empty string that means success.
    try {
        const HttpResponse r = request.get(url);
        // The response is written only on success; after a failure it keeps whatever the caller
        // passed in.
        if (response)
            *response = r;
        return {};
    } catch (const AppError &e) {
        return e.message().isEmpty() ? u"(empty message)"_s : e.message();
    }
}

// A folder holding caFile under its subject-hash name, as the system's certificate folder does.
bool makeHashedFolder(const QString &folder, const QString &caFile)
{
    // QFile::copy refuses to overwrite, so the folder must not already hold a ca.pem.
    if (!QFile::copy(caFile, folder + u"/ca.pem"_s))
        return false;
    // Needs the openssl tool on the PATH; the wait is limited to 30 seconds, and a crash or
    // non-zero exit counts as failure.
    QProcess rehash;
    rehash.start(u"openssl"_s, {u"rehash"_s, folder});
    if (!rehash.waitForFinished(30000) || rehash.exitStatus() != QProcess::NormalExit || rehash.exitCode() != 0)
        return false;
    // Eight characters then .0 is the subject-hash name; exactly one such entry shows that the
    // single certificate was linked under its hash.
    const QStringList hashed = QDir(folder).entryList({u"????????.0"_s}, QDir::Files);
    return hashed.size() == 1;
}

} // namespace

// Runs each private slot as a test, with rows from the matching _data slot; initTestCase runs
// once, init before every row.
class TestHttpClient : public QObject
{
    Q_OBJECT

    HttpsService m_service;
    // Created in initTestCase and kept for all tests; the client must refuse both certificates.
    std::unique_ptr<HttpsService> m_untrusted;
    std::unique_ptr<HttpsService> m_wrongHost;
    // Built from the shared service's CA file; declared before m_request, so it is destroyed after
    // the request that holds a reference to it.
    std::unique_ptr<HttpClient> m_client;
    // Shared by most tests; tests that set time-outs make their own HttpRequest, which leaves this
    // one's settings untouched.
    std::unique_ptr<HttpRequest> m_request;

private slots:
    void initTestCase()
    {
        m_untrusted = std::make_unique<HttpsService>(HttpsService::Certificate::Untrusted);
        m_wrongHost = std::make_unique<HttpsService>(HttpsService::Certificate::WrongHost);
        // Every service must be up before any test runs; errorString tells why one is not.
        for (const HttpsService *s : {&m_service, m_untrusted.get(), m_wrongHost.get()})
            QVERIFY2(s->isReady(), qPrintable(s->errorString()));
        // The client must exist before the request, which is constructed from it.
        m_client = std::make_unique<HttpClient>(m_service.caFile());
        m_request = std::make_unique<HttpRequest>(*m_client);
    }

    // Runs before every row, so routes and the request log start fresh each time.
    void init() { QVERIFY(m_service.reset()); }

    void statusAndBodyAreReturned_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("200") << 200 << QByteArray("hello\r\n");
        QTest::newRow("204") << 204 << QByteArray();
        QTest::newRow("404") << 404 << QByteArray("not here");
        QTest::newRow("500") << 500 << QByteArray("boom");
        // 5 × 1024 × 1024 copies of a letter that takes two bytes in UTF-8 give a 10 MiB body.
        QTest::newRow("10 MB") << 200 << QString(5 * 1024 * 1024, u'Ж').toUtf8();
    }
    void statusAndBodyAreReturned()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // Only one route is set; the query string in the URL below must not stop it from matching.
        QVERIFY(m_service.setRoute(u"/page"_s, {HttpsAnswer::text(status, body)}));
        HttpResponse response;
        QCOMPARE(failureOf(*m_request, m_service.url(u"/page?a=1"_s), &response), QString());
        QCOMPARE(response.statusCode, status);
        // QVERIFY reports only the failed expression, not two 10 MiB strings.
        QVERIFY(response.contentAsString == QString::fromUtf8(body));
    }

    void bodyIsDecodedByCharset_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        const QByteArray cp1251 = "\xcf\xf0\xe8\xe2\xe5\xf2";
        QTest::newRow("windows-1251")
            << QByteArray("text/plain; charset=windows-1251") << cp1251 << u"Привет"_s;
        // The parameter name is matched regardless of case, its quotes are removed, and it need
        // not be the first parameter.
        QTest::newRow("quoted, upper case, not first")
            << QByteArray("text/html; format=flowed; CHARSET=\"ISO-8859-1\"") << QByteArray("caf\xe9")
            << u"café"_s;
        // The cp1251 alias is accepted, with no blank after the semicolon, and decoding holds over
        // 600 000 bytes.
        QTest::newRow("large windows-1251") << QByteArray("text/plain;charset=cp1251")
                                            << cp1251.repeated(100000) << u"Привет"_s.repeated(100000);
        // A byte with no mapping in the charset becomes U+FFFD instead of failing the request.
        QTest::newRow("byte windows-1251 lacks")
            << QByteArray("text/plain; charset=windows-1251") << QByteArray("a\x98z") << u"a\uFFFDz"_s;
        // Three bytes are one whole UTF-16 unit plus half of another; the half becomes one
        // replacement character.
        QTest::newRow("cut-off UTF-16")
            << QByteArray("text/plain; charset=utf-16le") << QByteArray("a\0b", 3) << u"a\uFFFD"_s;
        QTest::newRow("utf-8 named") << QByteArray("text/plain; charset=UTF-8")
                                     << QByteArray("\xc3\xa9t\xc3\xa9") << u"été"_s;
        // Without a charset the body is read as UTF-8.
        QTest::newRow("no charset") << QByteArray("text/plain") << QByteArray("\xc3\xa9t\xc3\xa9")
                                    << u"été"_s;
        QTest::newRow("no content type") << QByteArray() << QByteArray("\xd0\x96") << u"Ж"_s;
        // An unknown charset name falls back to UTF-8; the bytes here are UTF-8, and the expected
        // text proves it.
        QTest::newRow("unknown charset")
            << QByteArray("text/plain; charset=x-no-such") << QByteArray("\xd0\x96") << u"Ж"_s;
        // A name with a //IGNORE suffix is not taken as Latin-1; the UTF-8 fallback applies, as
        // the expected text shows.
        QTest::newRow("charset with flags")
            << QByteArray("text/plain; charset=latin1//IGNORE") << QByteArray("\xd0\x96") << u"Ж"_s;
        // Only the invalid byte is replaced; the byte after it still decodes normally.
        QTest::newRow("invalid UTF-8")
            << QByteArray("text/plain") << QByteArray("a\xff\x42") << u"a\uFFFDB"_s;
    }
    void bodyIsDecodedByCharset()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QVERIFY(m_service.setRoute(u"/text"_s, {HttpsAnswer::text(200, body, contentType)}));
        HttpResponse response;
        QCOMPARE(failureOf(*m_request, m_service.url(u"/text"_s), &response), QString());
        QCOMPARE(response.contentAsString, text);
    }

    void redirects_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<QString>("target"); // where the last hop points
        QTest::addColumn<int>("status");     // of the answer; 0: the request raises
        QTest::newRow("5 in a row") << 5 << u"/end"_s << 200;
        // With six hops, /hop0 leads through five redirects to /hop5, whose 301 comes back as the
        // answer, so at most five redirects are followed and /end is never asked for.
        QTest::newRow("6 in a row: the sixth is the answer") << 6 << u"/end"_s << 301;
        QTest::newRow("absolute https") << 1 << m_service.url(u"/end"_s) << 200;
        // A redirect from HTTPS to plain HTTP raises, and the /end route is never reached.
        QTest::newRow("to plain http") << 1 << m_service.plainUrl(u"/end"_s) << 0;
    }
    void redirects()
    {
        QFETCH(int, hops);
        QFETCH(QString, target);
        QFETCH(int, status);
        for (int i = 0; i < hops; ++i) {
            // Each hop points to the next one and the last points to target; i % 2 alternates 302
            // and 301, so both codes get followed.
            const QString next = i + 1 < hops ? u"/hop%1"_s.arg(i + 1) : target;
            QVERIFY(m_service.setRoute(u"/hop%1"_s.arg(i), {HttpsAnswer::redirect(next, i % 2 ? 301 : 302)}));
        }
        QVERIFY(m_service.setRoute(u"/end"_s, {HttpsAnswer::text(200, "end")}));
        HttpResponse response;
        const QString failure = failureOf(*m_request, m_service.url(u"/hop0"_s), &response);
        // The GET fails exactly in the rows whose status is 0.
        QCOMPARE(failure.isEmpty(), status != 0);
        // The service sees /end only when the chain was followed to its end.
        QCOMPARE(pathsOf(m_service.requests()).contains(u"/end"_s), status == 200);
        if (status != 0)
            QCOMPARE(response.statusCode, status);
        if (status == 200)
            QCOMPARE(response.contentAsString, u"end"_s);
    }

    void environmentIsNotRead()
    {
        // A proxy variable does not redirect the client, and no TLS key log is written.
        qputenv("https_proxy", "http://127.0.0.1:9");
        // Both variables are set in this process's environment, where the client would see them if
        // it read it.
        qputenv("ALL_PROXY", "socks5://127.0.0.1:9");
        // The guard also unsets them when a QCOMPARE below fails and returns early, so later tests
        // run without a proxy.
        const auto unset = qScopeGuard([] {
            qunsetenv("https_proxy");
            qunsetenv("ALL_PROXY");
        });
        QVERIFY(m_service.setRoute(u"/direct"_s, {HttpsAnswer::text(200, "direct")}));
        HttpResponse response;
        QCOMPARE(failureOf(*m_request, m_service.url(u"/direct"_s), &response), QString());
        QCOMPARE(response.contentAsString, u"direct"_s);
        // Only checks that no key log exists in the home folder after a TLS exchange.
        QVERIFY(!QFileInfo::exists(QDir::homePath() + u"/tls-keys.log"_s));
    }

    void cookiesAreSentBack()
    {
        // One redirect answer carries two Set-Cookie headers, one of them marked Secure.
        QVERIFY(m_service.setRoute(u"/login"_s, {HttpsAnswer::redirect(u"/landing"_s)
                                                     .header("Set-Cookie", "session=abc; Path=/; Secure")
                                                     .header("Set-Cookie", "lang=en; Path=/")}));
        QVERIFY(m_service.setRoute(u"/landing"_s, {HttpsAnswer::text(200, "in")}));
        QCOMPARE(failureOf(*m_request, m_service.url(u"/login"_s)), QString());
        // A separate request object on the same client still sends the cookies, so the cookie
        // store belongs to the client.
        HttpRequest later(*m_client); // another request on the same client
        QCOMPARE(failureOf(later, m_service.url(u"/next?x=1"_s)), QString());

        const QList<HttpsRequest> log = m_service.requests();
        QCOMPARE(pathsOf(log), (QStringList{u"/login"_s, u"/landing"_s, u"/next"_s}));
        const QSet<QByteArray> both{"session=abc", "lang=en"};
        // The first request has no cookies; both later requests carry both cookies, the Secure one
        // included, because every hop is HTTPS.
        QCOMPARE(cookiesOf(log.at(0)), QSet<QByteArray>());
        QCOMPARE(cookiesOf(log.at(1)), both);
        QCOMPARE(cookiesOf(log.at(2)), both);
    }

    void connectionIsReusedWithOwnUserAgent()
    {
        for (int i = 0; i < 3; ++i)
            QCOMPARE(failureOf(*m_request, m_service.url(u"/any"_s)), QString());
        const QList<HttpsRequest> log = m_service.requests();
        QCOMPARE(log.size(), 3);
        for (const HttpsRequest &r : log) {
            // All three requests came from the same client port, so one TCP connection served
            // them.
            QCOMPARE(r.peerPort, log.first().peerPort);
            // Every request carries the client's own fixed User-Agent rather than a library
            // default.
            QCOMPARE(r.header("User-Agent"), QByteArray("Velmora/1.0"));
        }
    }

    void noAnswerRaises_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("caFile"); // empty: the system store
        QTest::newRow("self-signed certificate") << m_untrusted->url(u"/"_s) << m_untrusted->caFile();
        QTest::newRow("certificate for another host") << m_wrongHost->url(u"/"_s) << m_wrongHost->caFile();
        // An empty CA file means the system store, which lacks the test CA, so the otherwise valid
        // service is refused.
        QTest::newRow("test CA not in the system store") << m_service.url(u"/"_s) << QString();
        QTest::newRow("plain http") << m_service.plainUrl(u"/"_s) << m_service.caFile();
        // Listens on a free local port and then closes it, leaving a port where nothing listens.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const QString closed = u"https://127.0.0.1:%1/"_s.arg(probe.serverPort());
        probe.close();
        QTest::newRow("nothing listening") << closed << m_service.caFile();
    }
    void noAnswerRaises()
    {
        QFETCH(QString, url);
        QFETCH(QString, caFile);
        // Each row builds its own client, because the CA file differs from row to row.
        HttpClient client(caFile);
        HttpRequest request(client);
        QVERIFY(!failureOf(request, url).isEmpty());
    }

    // The hashed folder serves the trust on its own, the bundle only where the folder has no hashed
    // names; either way a certificate the CA did not sign, or one for another host, is refused.
    void trustThroughHashedFolder_data()
    {
        QTest::addColumn<int>("certificate"); // HttpsService::Certificate
        QTest::addColumn<bool>("folderHashed");
        QTest::addColumn<QString>("bundle"); // "none", "garbage" or "ca"
        QTest::addColumn<bool>("answered");
        const int trusted = int(HttpsService::Certificate::Trusted);
        QTest::newRow("folder") << trusted << true << u"none"_s << true;
        QTest::newRow("folder, unreadable bundle not read") << trusted << true << u"garbage"_s << true;
        // ca.pem is in the folder but not under a hashed name, so trust has to come from the
        // bundle.
        QTest::newRow("no hashed names: the bundle") << trusted << false << u"ca"_s << true;
        QTest::newRow("folder, self-signed certificate")
            << int(HttpsService::Certificate::Untrusted) << true << u"none"_s << false;
        QTest::newRow("folder, certificate for another host")
            << int(HttpsService::Certificate::WrongHost) << true << u"none"_s << false;
    }
    void trustThroughHashedFolder()
    {
        QFETCH(int, certificate);
        QFETCH(bool, folderHashed);
        QFETCH(QString, bundle);
        QFETCH(bool, answered);
        // Picks the service for the row; Trusted, and any other value, falls through to the shared
        // service.
        const HttpsService &service = certificate == int(HttpsService::Certificate::Untrusted)   ? *m_untrusted
                                      : certificate == int(HttpsService::Certificate::WrongHost) ? *m_wrongHost
                                                                                                 : m_service;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(u"certs"_s);
        QVERIFY(QDir().mkpath(folder));
        if (folderHashed)
            QVERIFY(makeHashedFolder(folder, service.caFile()));
        else
            QVERIFY(QFile::copy(service.caFile(), folder + u"/ca.pem"_s)); // present, but not by its hash
        // Stays empty in the "none" rows, so there is no bundle and only the folder gives trust.
        QString caFile;
        if (bundle == u"ca"_s) {
            caFile = service.caFile();
        } else if (bundle == u"garbage"_s) {
            caFile = dir.filePath(u"garbage.pem"_s);
            QFile garbage(caFile);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            // PEM markers around text that is not base64, so the bundle cannot be parsed.
            garbage.write("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
        }
        HttpClient client(caFile, folder);
        HttpRequest request(client);
        HttpResponse response;
        const QString failure = failureOf(request, service.url(u"/"_s), &response);
        QVERIFY2(failure.isEmpty() == answered, qPrintable(failure));
        if (answered)
            QCOMPARE(response.statusCode, 404);
    }

    void timeOuts_data()
    {
        QTest::addColumn<int>("delayMs"); // -1: a listener that never answers the TLS handshake
        QTest::addColumn<int>("connectionTimeout");
        QTest::addColumn<int>("responseTimeout");
        QTest::addColumn<bool>("answered");
        // The service waits 6 s but the response time-out is 1 s, so the GET must raise long
        // before the 4 s bound below.
        QTest::newRow("silent answer") << 6000 << 60000 << 1000 << false;
        // The listener takes the connection but no TLS handshake ever follows, so only the 1 s
        // connection time-out ends the wait.
        QTest::newRow("silent handshake") << -1 << 1000 << 60000 << false;
        // A 300 ms delay stays inside both 1 s limits, so the answer arrives.
        QTest::newRow("slow answer in time") << 300 << 1000 << 1000 << true;
    }
    void timeOuts()
    {
        QFETCH(int, delayMs);
        QFETCH(int, connectionTimeout);
        QFETCH(int, responseTimeout);
        QFETCH(bool, answered);
        QTcpServer silent; // never accepts: nothing runs its event loop while the GET blocks
        QString url = m_service.url(u"/slow"_s);
        if (delayMs < 0) {
            QVERIFY(silent.listen(QHostAddress::LocalHost));
            url = u"https://127.0.0.1:%1/"_s.arg(silent.serverPort());
        } else {
            QVERIFY(m_service.setRoute(u"/slow"_s, {HttpsAnswer::text(200, "late").delay(delayMs)}));
        }
        HttpRequest request(*m_client);
        request.connectionTimeout = connectionTimeout;
        request.responseTimeout = responseTimeout;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(failureOf(request, url).isEmpty(), answered);
        // The 4 s bound proves that a time-out, not the 6 s delay, ended the silent-answer row.
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    }

    // The service streams count chunks, intervalMs apart, then the tail, unless the client gives up.
    void answersAreBounded_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<int>("responseTimeout");
        QTest::addColumn<QString>("failure"); // how the message starts; empty: answered
        const QByteArray mebibyte(1024 * 1024, 'a');
        const QString tooLarge = u"The answer is larger than 64 MiB"_s;
        // 64 chunks of 1 MiB and an empty tail make exactly 64 MiB, which is still accepted.
        QTest::newRow("64 MiB") << mebibyte << 64 << 0 << QByteArray() << 60000 << QString();
        // The one-byte tail puts the answer one byte over the limit.
        QTest::newRow("a byte over 64 MiB") << mebibyte << 64 << 0 << QByteArray("b") << 60000 << tooLarge;
        // 1000 MiB would be sent; the client stops at the limit and raises.
        QTest::newRow("endless") << mebibyte << 1000 << 0 << QByteArray() << 60000 << tooLarge;
        // 5 chunks 100 ms apart take about half a second, well inside 5 s.
        QTest::newRow("trickle within the time-out")
            << QByteArray("x") << 5 << 100 << QByteArray() << 5000 << QString();
        // Never silent for a second, but 20 s in all if nobody stops it.
        QTest::newRow("trickle past the time-out") << QByteArray("x") << 200 << 100 << QByteArray() << 1500
                                                   << u"Operation timed out after 1500 milliseconds with "_s;
    }
    void answersAreBounded()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(int, count);
        QFETCH(int, intervalMs);
        QFETCH(QByteArray, tail);
        QFETCH(int, responseTimeout);
        QFETCH(QString, failure);
        // The service sends count chunks and then the tail as the answer body.
        QVERIFY(m_service.setRoute(u"/stream"_s,
                                   {HttpsAnswer::text(200, tail).stream(chunk, count, intervalMs)}));
        HttpRequest request(*m_client);
        request.responseTimeout = responseTimeout;
        HttpResponse response;
        const QString message = failureOf(request, m_service.url(u"/stream"_s), &response);
        // Only the start of the message is compared.
        QVERIFY2(failure.isEmpty() ? message.isEmpty() : message.startsWith(failure), qPrintable(message));
        if (failure.isEmpty())
            QCOMPARE(response.contentAsString.size(), chunk.size() * count + tail.size());
        // The client is usable afterwards.
        QVERIFY(m_service.setRoute(u"/after"_s, {HttpsAnswer::text(200, "after")}));
        // The same request object, after a failure, must still complete a new GET.
        QCOMPARE(failureOf(request, m_service.url(u"/after"_s), &response), QString());
        QCOMPARE(response.contentAsString, u"after"_s);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
