// Test fixture: a scriptable HTTPS service on 127.0.0.1 (https_service.py) run as a child process.
//
// Every test links it (velmora_test_support). Typical use:
//     HttpsService service;                        // trusted test certificate, ephemeral port
//     QVERIFY2(service.isReady(), qPrintable(service.errorString()));
//     HttpClient client(service.caFile());      // trust the test CA
//     QVERIFY(service.setRoute(u"/ip.html"_s, {HttpsAnswer::text(200, "198.51.100.7")}));
//     QVERIFY(service.setRoute(u"/client.php"_s, {HttpsAnswer::text(500, "no")}, u"get=ovpn"_s));
//     ... client.get(service.url(u"/ip.html"_s), ...) or a host setting of service.host() ...
//     QCOMPARE(service.requests().last().query, u"get=ovpn&user=x"_s);
// Answers of a route are played in order and the last one repeats; unrouted paths get 404.
// The destructor ends the service by its own PID.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <utility>

struct HttpsAnswer
{
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;
    // With a count above 0 the body goes out chunked: that many copies of chunk, intervalMs apart,
    // then the body. The service stops early when the client goes away.
    QByteArray chunk;
    int chunkCount = 0;
    int chunkIntervalMs = 0;

    // Content type "text/plain; charset=utf-8" unless another one is given; an empty one sends none.
    static HttpsAnswer text(int status, const QByteArray &body,
                            const QByteArray &contentType = "text/plain; charset=utf-8");
    static HttpsAnswer redirect(const QString &location, int status = 302);
    HttpsAnswer &header(const QByteArray &name, const QByteArray &value);
    HttpsAnswer &delay(int ms);
    HttpsAnswer &stream(const QByteArray &chunk, int count, int intervalMs = 0);
};

struct HttpsRequest
{
    QString path;
    QString query; // raw, as it came on the request line
    QList<std::pair<QByteArray, QByteArray>> headers;
    int peerPort = 0; // the client's port: the same for requests on one reused connection

    QByteArray header(const QByteArray &name) const; // first header of that name, any case
};

class HttpsService final
{
public:
    enum class Certificate
    {
        Trusted,
        Untrusted,
        WrongHost
    };

    // Starts the service and waits (bounded) until it listens.
    explicit HttpsService(Certificate certificate = Certificate::Trusted);
    ~HttpsService();
    Q_DISABLE_COPY_MOVE(HttpsService)

    bool isReady() const { return m_port > 0; }
    QString errorString() const { return m_error; }

    int port() const { return m_port; }
    QString host() const;                                // "127.0.0.1:<port>"
    QString url(const QString &pathAndQuery) const;      // "https://127.0.0.1:<port>" + pathAndQuery
    QString plainUrl(const QString &pathAndQuery) const; // the same routes over plain HTTP
    QString caFile() const { return m_caFile; }          // the test CA (it signed the Trusted certificate)

    // Answers for path; with queryPrefix, only for raw queries that start with it (longest prefix wins).
    [[nodiscard]] bool setRoute(const QString &path, const QList<HttpsAnswer> &answers,
                                const QString &queryPrefix = QString());
    QList<HttpsRequest> requests(); // every request since the start or the last reset, in order
    [[nodiscard]] bool reset();     // forgets routes and requests

private:
    QJsonObject command(const QJsonObject &request);
    QJsonObject readReply(int timeoutMs);

    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_buffer;
    QString m_error;
    QString m_caFile;
    int m_port = 0;
    int m_plainPort = 0;
};
