#include "platform/httpclient.h"

#include "platform/error.h"

#include <QFile>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <iconv.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr char userAgent[] = "Velmora/1.0";
constexpr long maxRedirects = 5;

void initCurlOnce()
{
    static const CURLcode result = [] {
        // libcurl would write the TLS session keys to the file this names, readable by others.
        qunsetenv("SSLKEYLOGFILE");
        return curl_global_init(CURL_GLOBAL_DEFAULT);
    }();
    if (result != CURLE_OK)
        throw AppError(QString::fromUtf8(curl_easy_strerror(result)));
}

template <typename T> void setOption(CURL *curl, CURLoption option, T value)
{
    const CURLcode result = curl_easy_setopt(curl, option, value);
    if (result != CURLE_OK)
        throw AppError(QString::fromUtf8(curl_easy_strerror(result)));
}

size_t appendBody(char *data, size_t size, size_t count, void *body) noexcept
{
    try {
        static_cast<QByteArray *>(body)->append(data, qsizetype(size * count));
        return size * count;
    } catch (...) {
        return 0; // curl ends the transfer with a write error
    }
}

// The charset parameter of a content type. Only the characters of registered charset names pass,
// so the server can name a charset for iconv but not add conversion flags ("//IGNORE") or paths.
QByteArray charsetOf(const char *contentType)
{
    if (!contentType)
        return {};
    const QList<QByteArray> params = QByteArray(contentType).split(';');
    for (qsizetype i = 1; i < params.size(); ++i) {
        const QByteArray param = params.at(i).trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.left(eq).trimmed().compare("charset", Qt::CaseInsensitive) != 0)
            continue;
        QByteArray name = param.mid(eq + 1).trimmed();
        if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
            name = name.mid(1, name.size() - 2);
        for (const char c : std::as_const(name))
            if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("-_.:+", c))
                return {};
        return name;
    }
    return {};
}

class Iconv final
{
public:
    explicit Iconv(const QByteArray &from)
        : m_cd(iconv_open("UTF-8", from.constData()))
    {
    }
    ~Iconv()
    {
        if (isValid())
            iconv_close(m_cd);
    }
    Q_DISABLE_COPY_MOVE(Iconv)

    bool isValid() const { return m_cd != iconv_t(-1); }

    // Bytes the charset cannot decode become U+FFFD, one per byte.
    QByteArray toUtf8(const QByteArray &bytes)
    {
        QByteArray utf8;
        char chunk[16384];
        char *in = const_cast<char *>(bytes.constData());
        size_t inLeft = size_t(bytes.size());
        while (inLeft > 0) {
            char *out = chunk;
            size_t outLeft = sizeof chunk;
            const size_t result = iconv(m_cd, &in, &inLeft, &out, &outLeft);
            const int error = errno;
            utf8.append(chunk, out - chunk);
            if (result == size_t(-1) && error != E2BIG) {
                utf8.append("\xEF\xBF\xBD");
                ++in;
                --inLeft;
            }
        }
        char *out = chunk;
        size_t outLeft = sizeof chunk;
        iconv(m_cd, nullptr, nullptr, &out, &outLeft); // closes a stateful charset's shift sequence
        utf8.append(chunk, out - chunk);
        return utf8;
    }

private:
    iconv_t m_cd;
};

// The body in the charset the answer names; UTF-8 when it names none or one iconv does not know.
QString decodeBody(const QByteArray &body, const QByteArray &charset)
{
    const QByteArray name = charset.toLower();
    if (name.isEmpty() || name == "utf-8" || name == "utf8")
        return QString::fromUtf8(body);
    Iconv converter(charset);
    return QString::fromUtf8(converter.isValid() ? converter.toUtf8(body) : body);
}

} // namespace

QString decodeHttpBody(const QByteArray &body, const char *contentType)
{
    return decodeBody(body, charsetOf(contentType));
}

struct HttpClient::Data
{
    Data() = default;
    ~Data() { curl_easy_cleanup(curl); }
    Q_DISABLE_COPY_MOVE(Data)

    CURL *curl = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    QByteArray body;
};

HttpClient::HttpClient(const QString &caFile)
    : d(std::make_unique<Data>())
{
    initCurlOnce();
    d->curl = curl_easy_init();
    if (!d->curl)
        throw AppError(u"The HTTP client could not be created"_s);
    CURL *curl = d->curl;
    setOption(curl, CURLOPT_ERRORBUFFER, d->error);
    setOption(curl, CURLOPT_NOSIGNAL, 1L);
    setOption(curl, CURLOPT_WRITEFUNCTION, &appendBody);
    setOption(curl, CURLOPT_WRITEDATA, &d->body);
    setOption(curl, CURLOPT_USERAGENT, userAgent);
    setOption(curl, CURLOPT_PROXY, "");      // the client reads no environment, a proxy variable included
    setOption(curl, CURLOPT_COOKIEFILE, ""); // cookie engine on, kept in memory for the handle's life
    setOption(curl, CURLOPT_FOLLOWLOCATION, 1L);
    setOption(curl, CURLOPT_MAXREDIRS, maxRedirects);
    // The service is HTTPS only; a redirect must not lead to a plain or other scheme.
    setOption(curl, CURLOPT_PROTOCOLS_STR, "https");
    setOption(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    setOption(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    setOption(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    setOption(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_DEFAULT));
    setOption(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    if (!caFile.isEmpty()) {
        setOption(curl, CURLOPT_CAINFO, QFile::encodeName(caFile).constData());
        setOption(curl, CURLOPT_CAPATH, static_cast<const char *>(nullptr));
    }
}

HttpClient::~HttpClient() = default;

HttpResponse HttpClient::get(const QString &url, int connectionTimeoutMs, int responseTimeoutMs)
{
    CURL *curl = d->curl;
    d->body.clear();
    d->error[0] = '\0';
    setOption(curl, CURLOPT_URL, url.toUtf8().constData());
    // The connection time-out covers TCP and the TLS handshake. The response time-out bounds
    // silence, not the whole transfer: an answer that delivers nothing (under 1 byte/s) for that
    // long fails, while a large body that keeps coming is never cut off. curl counts it in seconds.
    setOption(curl, CURLOPT_CONNECTTIMEOUT_MS, long(qMax(connectionTimeoutMs, 0)));
    setOption(curl, CURLOPT_LOW_SPEED_TIME, long((qMax(responseTimeoutMs, 0) + 999) / 1000));

    const CURLcode result = curl_easy_perform(curl);
    // After five redirects in a row the sixth is the answer: a status, not a failure.
    if (result != CURLE_OK && result != CURLE_TOO_MANY_REDIRECTS) {
        d->body.clear();
        throw AppError(QString::fromUtf8(d->error[0] ? d->error : curl_easy_strerror(result)));
    }
    long status = 0;
    char *contentType = nullptr;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType);
    HttpResponse response{int(status), decodeBody(d->body, charsetOf(contentType))};
    d->body.clear();
    return response;
}
