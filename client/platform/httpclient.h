// Synchronous HTTPS GET on libcurl: the client's HTTP client and request components.
#pragma once

#include <QString>
#include <memory>

struct HttpResponse
{
    int statusCode = 0;
    QString contentAsString; // body decoded by the content type's charset, else UTF-8
};

// The body decoded by the charset the content type names, else as UTF-8 (public for the fuzz target).
QString decodeHttpBody(const QByteArray &body, const char *contentType);

// One connection cache and cookie store for the whole run.
class HttpClient final
{
public:
    // caFile, caFolder: a CA bundle and a folder of CA certificates under their subject-hash names
    // ("openssl rehash") to trust in place of the system's (tests only). The folder serves when it
    // holds such names, else the bundle; verification stays on.
    explicit HttpClient(const QString &caFile = QString(), const QString &caFolder = QString());
    ~HttpClient();
    Q_DISABLE_COPY_MOVE(HttpClient)

    // Blocks until the answer is in; raises AppError when no answer comes (no connection, TLS
    // failure, no whole answer within responseTimeoutMs of the request, a body over 64 MiB), never
    // for a status; a sixth redirect in a row is returned as the answer. A response time-out of 0
    // or less bounds nothing. Processes no Qt events.
    HttpResponse get(const QString &url, int connectionTimeoutMs, int responseTimeoutMs);

private:
    struct Data;
    std::unique_ptr<Data> d;
};

// The request component bound to a client; every request takes its time-outs.
class HttpRequest final
{
public:
    explicit HttpRequest(HttpClient &client)
        : m_client(client)
    {
    }

    int connectionTimeout = 60000;
    int responseTimeout = 60000;

    HttpResponse get(const QString &url) { return m_client.get(url, connectionTimeout, responseTimeout); }

private:
    HttpClient &m_client;
};
