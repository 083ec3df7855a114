/*
 * Runs the Python HTTPS service as a child process and talks to it one JSON object per line:
 * command writes a compact object plus a newline to the child's stdin, and readReply takes one
 * newline-ended object from its stdout. The constructor waits for a first ready line carrying the
 * ports and the CA path, and isReady depends on it. setRoute, requests and reset all go through
 * command. m_buffer keeps bytes after a newline for the next reply, and m_error holds the latest
 * failure. Bodies and chunks travel base64-encoded so arbitrary bytes survive JSON.
 */
#include "httpsservice.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace {

// Milliseconds allowed for the ready line after start, and for each later reply.
constexpr int startTimeoutMs = 15000;
constexpr int replyTimeoutMs = 10000;

// Each header becomes a two-element [name, value] array, so order and repeated names survive the
// trip; bytes are read as UTF-8.
QJsonArray headersToJson(const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    QJsonArray list;
    for (const auto &[name, value] : headers)
        list.append(QJsonArray{QString::fromUtf8(name), QString::fromUtf8(value)});
    return list;
}

// Inverse of headersToJson for the request log sent back by the service.
QList<std::pair<QByteArray, QByteArray>> headersFromJson(const QJsonArray &list)
{
    QList<std::pair<QByteArray, QByteArray>> headers;
    for (const auto &pair : list) {
        const QJsonArray nv = pair.toArray();
        headers.append({nv.at(0).toString().toUtf8(), nv.at(1).toString().toUtf8()});
    }
    return headers;
}

} // namespace

HttpsAnswer HttpsAnswer::text(int status, const QByteArray &body, const QByteArray &contentType)
{
    HttpsAnswer answer;
    answer.status = status;
    answer.body = body;
    // An empty contentType adds no header at all, so text(204, "", "") sends neither body nor
    // Content-Type.
    if (!contentType.isEmpty())
        answer.header("Content-Type", contentType);
    return answer;
}

HttpsAnswer HttpsAnswer::redirect(const QString &location, int status)
{
    HttpsAnswer answer;
    answer.status = status;
    answer.header("Location", location.toUtf8());
    return answer;
}

HttpsAnswer &HttpsAnswer::header(const QByteArray &name, const QByteArray &value)
{
    // Appends rather than replaces, so two calls with one name send that header twice.
    headers.append({name, value});
    return *this;
}

HttpsAnswer &HttpsAnswer::delay(int ms)
{
    delayMs = ms;
    return *this;
}

HttpsAnswer &HttpsAnswer::stream(const QByteArray &bytes, int count, int intervalMs)
{
    chunk = bytes;
    chunkCount = count;
    chunkIntervalMs = intervalMs;
    return *this;
}

QByteArray HttpsRequest::header(const QByteArray &name) const
{
    // Linear scan, first match wins; a missing header returns an empty array, which looks the same
    // as an empty value.
    for (const auto &[n, value] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

HttpsService::HttpsService(Certificate certificate)
{
    // Maps the enum to the script's --certificate argument; Trusted falls through to "trusted".
    const QString mode = certificate == Certificate::Untrusted   ? u"untrusted"_s
                         : certificate == Certificate::WrongHost ? u"wrong-host"_s
                                                                 : u"trusted"_s;
    m_process.setReadChannel(QProcess::StandardOutput);
    // stdout carries only protocol lines; the child's stderr goes to the test's own stderr and
    // cannot mix into replies.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(u"python3"_s, {QStringLiteral(VELMORA_TEST_SUPPORT "/https_service.py"),
                                   u"--certificate"_s, mode, u"--dir"_s, m_dir.path()});
    // If python3 cannot start, readReply returns an empty object with m_error already naming the
    // failure.
    const QJsonObject ready = readReply(startTimeoutMs);
    // A positive port marks readiness; otherwise readReply's own error (timeout, exit, bad line)
    // is kept, and the service's error field is used only when that is empty.
    if (ready.value("port"_L1).toInt() > 0) {
        m_port = ready.value("port"_L1).toInt();
        m_plainPort = ready.value("plain_port"_L1).toInt();
        m_caFile = ready.value("ca"_L1).toString();
    } else if (m_error.isEmpty()) {
        m_error = ready.value("error"_L1).toString();
    }
}

HttpsService::~HttpsService()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel(); // the service ends when its stdin closes
    // Escalates from a clean exit to terminate to kill, 5 s each, with a last wait so the process
    // is reaped before m_process goes away.
    if (!m_process.waitForFinished(5000)) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString HttpsService::host() const
{
    return u"127.0.0.1:%1"_s.arg(m_port);
}

QString HttpsService::url(const QString &pathAndQuery) const
{
    return u"https://"_s + host() + pathAndQuery;
}

QString HttpsService::plainUrl(const QString &pathAndQuery) const
{
    return u"http://127.0.0.1:%1"_s.arg(m_plainPort) + pathAndQuery;
}

bool HttpsService::setRoute(const QString &path, const QList<HttpsAnswer> &answers,
                            const QString &queryPrefix)
{
    QJsonArray list;
    for (const HttpsAnswer &a : answers) {
        QJsonObject answer{{"status"_L1, a.status},
                           {"headers"_L1, headersToJson(a.headers)},
                           {"body"_L1, QString::fromLatin1(a.body.toBase64())},
                           {"delay_ms"_L1, a.delayMs}};
        // The stream object is sent only for chunkCount above 0, so a zero count gives a plain
        // body.
        if (a.chunkCount > 0)
            answer.insert("stream"_L1, QJsonObject{{"chunk"_L1, QString::fromLatin1(a.chunk.toBase64())},
                                                   {"count"_L1, a.chunkCount},
                                                   {"interval_ms"_L1, a.chunkIntervalMs}});
        list.append(answer);
    }
    // A failed command returns an empty object, whose missing "ok" reads as false.
    return command(
               {{"op"_L1, "route"_L1}, {"path"_L1, path}, {"query"_L1, queryPrefix}, {"answers"_L1, list}})
        .value("ok"_L1)
        .toBool();
}

QList<HttpsRequest> HttpsService::requests()
{
    QList<HttpsRequest> list;
    // A failed command gives an empty array, so the list is then empty.
    const QJsonArray log = command({{"op"_L1, "requests"_L1}}).value("requests"_L1).toArray();
    for (const auto &item : log) {
        const QJsonObject r = item.toObject();
        // Brace order follows HttpsRequest's fields: path, query, headers, peerPort.
        list.append({r.value("path"_L1).toString(), r.value("query"_L1).toString(),
                     headersFromJson(r.value("headers"_L1).toArray()), r.value("peer_port"_L1).toInt()});
    }
    return list;
}

bool HttpsService::reset()
{
    return command({{"op"_L1, "reset"_L1}}).value("ok"_L1).toBool();
}

QJsonObject HttpsService::command(const QJsonObject &request)
{
    // Callers read "ok" from the empty object as false.
    if (m_process.state() != QProcess::Running) {
        qWarning("HttpsService: the service is not running");
        return {};
    }
    // Compact JSON holds no raw newline, so the trailing newline alone delimits the command.
    m_process.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    const QJsonObject reply = readReply(replyTimeoutMs);
    if (!reply.value("ok"_L1).toBool())
        qWarning("HttpsService: %s",
                 qPrintable(m_error.isEmpty() ? reply.value("error"_L1).toString() : m_error));
    return reply;
}

// One JSON line from the service's stdout, waited for no longer than timeoutMs.
QJsonObject HttpsService::readReply(int timeoutMs)
{
    // One deadline spans every wait below, so a reply arriving in small pieces still ends by
    // timeoutMs.
    const QDeadlineTimer deadline(timeoutMs);
    // Cleared so m_error describes only this read; a good reply erases an earlier error.
    m_error.clear();
    while (!m_buffer.contains('\n')) {
        // The clamp keeps the remaining time at or above 0; waitForReadyRead returns false on
        // timeout or when the child ends.
        const bool more = !deadline.hasExpired() &&
                          m_process.waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 0)));
        // Read even when no more is coming, to collect bytes that arrived just before the timeout
        // or exit.
        m_buffer += m_process.readAllStandardOutput();
        if (!more && !m_buffer.contains('\n')) {
            m_error = m_process.state() == QProcess::NotRunning
                          ? u"the service is not running: "_s + m_process.errorString()
                          : u"no answer from the service"_s;
            return {};
        }
    }
    // Only the first line is taken; any further lines stay in m_buffer for the next call.
    const qsizetype end = m_buffer.indexOf('\n');
    const QByteArray line = m_buffer.left(end);
    m_buffer.remove(0, end + 1);
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    // Invalid JSON or a non-object line sets m_error, and doc.object() then yields an empty
    // object.
    if (!doc.isObject())
        m_error = u"bad line from the service: "_s + QString::fromUtf8(line);
    return doc.object();
}
