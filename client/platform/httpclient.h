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
    // caFile: a CA bundle to trust in place of the system store (tests only); verification stays on.
    explicit HttpClient(const QString &caFile = QString());
    ~HttpClient();
    Q_DISABLE_COPY_MOVE(HttpClient)

    // Blocks until the answer is in; raises AppError when no answer comes (no connection,
    // time-out, TLS failure), never for a status; a sixth redirect in a row is returned as the answer.
    // Processes no Qt events.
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
