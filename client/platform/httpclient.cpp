#include "platform/httpclient.h"

#include "platform/error.h"
#include "platform/fileio.h"

#include <QFile>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <dirent.h>
#include <iconv.h>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr char userAgent[] = "Velmora/1.0";
constexpr long maxRedirects = 5;
// A download is saved and later read back as a file: the same bound holds for both.
constexpr qint64 maxBodySize = FileIo::maxFileSize;
using Clock = std::chrono::steady_clock;
// The system's trust anchors under their subject-hash names (c_rehash links of ca-certificates).
constexpr char systemCaFolder[] = "/etc/ssl/certs";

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

// True when the folder holds a name as c_rehash and "openssl rehash" write them: 8 hex digits, ".", a digit.
bool holdsHashedCertificates(const QByteArray &folder)
{
    DIR *dir = folder.isEmpty() ? nullptr : opendir(folder.constData());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        int i = 0;
        while (i < 8 && std::isxdigit(static_cast<unsigned char>(name[i])))
            ++i;
        if (i == 8 && name[8] == '.' && std::isdigit(static_cast<unsigned char>(name[9]))) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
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

    enum class Stop
    {
        None,
        TooLarge,
        TimedOut
    };

    CURL *curl = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    QByteArray body;
    Stop stop = Stop::None;
    std::chrono::milliseconds responseTimeout{0}; // 0: unbounded
    std::optional<Clock::time_point> requestSent;

    static size_t appendBody(char *data, size_t size, size_t count, void *self) noexcept
    {
        Data &d = *static_cast<Data *>(self);
        const size_t n = size * count;
        if (qint64(d.body.size()) + qint64(n) > maxBodySize) {
            d.stop = Stop::TooLarge;
            return 0; // curl ends the transfer with a write error
        }
        try {
            d.body.append(data, qsizetype(n));
            return n;
        } catch (...) {
            return 0;
        }
    }

    // Called once the connection stands, before each request goes out (a redirect's too).
    static int requestGoesOut(void *self, char *, char *, int, int) noexcept
    {
        static_cast<Data *>(self)->requestSent = Clock::now();
        return CURL_PREREQFUNC_OK;
    }

    // curl calls this often during a transfer and about once a second while nothing comes.
    static int progress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept
    {
        Data &d = *static_cast<Data *>(self);
        if (d.responseTimeout.count() <= 0 || !d.requestSent ||
            Clock::now() - *d.requestSent <= d.responseTimeout)
            return 0;
        d.stop = Stop::TimedOut;
        return 1; // curl ends the transfer as aborted
    }

    QString failure(CURLcode result) const
    {
        switch (stop) {
        case Stop::TooLarge:
            return u"The answer is larger than %1 MiB"_s.arg(maxBodySize / (1024 * 1024));
        case Stop::TimedOut:
            return u"Operation timed out after %1 milliseconds with %2 bytes received"_s
                .arg(responseTimeout.count())
                .arg(body.size());
        case Stop::None:
            break;
        }
        return QString::fromUtf8(error[0] ? error : curl_easy_strerror(result));
    }
};

HttpClient::HttpClient(const QString &caFile, const QString &caFolder)
    : d(std::make_unique<Data>())
{
    initCurlOnce();
    d->curl = curl_easy_init();
    if (!d->curl)
        throw AppError(u"The HTTP client could not be created"_s);
    CURL *curl = d->curl;
    setOption(curl, CURLOPT_ERRORBUFFER, d->error);
    setOption(curl, CURLOPT_NOSIGNAL, 1L);
    setOption(curl, CURLOPT_WRITEFUNCTION, &Data::appendBody);
    setOption(curl, CURLOPT_WRITEDATA, d.get());
    setOption(curl, CURLOPT_PREREQFUNCTION, &Data::requestGoesOut);
    setOption(curl, CURLOPT_PREREQDATA, d.get());
    setOption(curl, CURLOPT_XFERINFOFUNCTION, &Data::progress);
    setOption(curl, CURLOPT_XFERINFODATA, d.get());
    setOption(curl, CURLOPT_NOPROGRESS, 0L);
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
    // With a bundle set, OpenSSL parses every certificate in it at the first handshake (Debian's
    // libcurl sets the system bundle and folder both). A hashed folder alone makes it read only the
    // issuers a chain asks for; the bundle serves where there is no such folder.
    const QByteArray folder = caFile.isEmpty() && caFolder.isEmpty() ? QByteArray(systemCaFolder)
                                                                       : QFile::encodeName(caFolder);
    if (holdsHashedCertificates(folder)) {
        setOption(curl, CURLOPT_CAINFO, static_cast<const char *>(nullptr));
        setOption(curl, CURLOPT_CAPATH, folder.constData());
    } else if (!caFile.isEmpty()) {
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
    d->stop = Data::Stop::None;
    d->requestSent.reset();
    setOption(curl, CURLOPT_URL, url.toUtf8().constData());
    // The connection time-out covers TCP and the TLS handshake; the response time-out bounds the
    // whole answer from the moment the request goes out, so a server that trickles ends like a
    // silent one.
    setOption(curl, CURLOPT_CONNECTTIMEOUT_MS, long(qMax(connectionTimeoutMs, 0)));
    d->responseTimeout = std::chrono::milliseconds(qMax(responseTimeoutMs, 0));

    const CURLcode result = curl_easy_perform(curl);
    // After five redirects in a row the sixth is the answer: a status, not a failure.
    if (result != CURLE_OK && result != CURLE_TOO_MANY_REDIRECTS) {
        const QString message = d->failure(result);
        d->body.clear();
        throw AppError(message);
    }
    long status = 0;
    char *contentType = nullptr;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType);
    HttpResponse response{int(status), decodeBody(d->body, charsetOf(contentType))};
    d->body.clear();
    return response;
}
