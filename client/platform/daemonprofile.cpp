// How the daemon reads its profile, for the check a caller makes before a start.
#include "platform/daemon.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Daemon {

const QByteArrayList &refusedDirectiveNames()
{
    // Directives that make the daemon run a program, load a library or write a file or folder of the
    // profile's choosing.
    // clang-format off
    static const QByteArrayList names{
        "up", "down", "route-up", "route-pre-down", "ipchange", "tls-verify", "learn-address", "client-connect",
        "client-disconnect", "client-crresponse", "auth-user-pass-verify", "tls-crypt-v2-verify", "iproute",
        "plugin", "engine", "providers", "pkcs11-providers", "show-pkcs11-ids",
        "script-security", "config", "log", "log-append", "status", "writepid", "memstats", "replay-persist",
        "ifconfig-pool-persist", "port-share", "genkey", "tmp-dir", "cd", "chroot", "daemon", "tls-export-cert"};
    // clang-format on
    return names;
}

const QList<FileDirective> &fileDirectives()
{
    // The daemon opens these by name, as root. Words that name no file: "none" disables Diffie-Hellman;
    // an HTTP proxy's "auto" and "auto-nct" ask for credentials, and "stdin" (also a SOCKS proxy's)
    // asks on the console; "" opens nothing and leaves the credentials to an inline
    // <http-proxy-user-pass>. "[inline]" is no such word: the daemon opens a file of that name.
    // clang-format off
    static const QList<FileDirective> directives{
        {"ca", 1, {}}, {"capath", 1, {}}, {"cert", 1, {}}, {"key", 1, {}}, {"extra-certs", 1, {}},
        {"pkcs12", 1, {}}, {"dh", 1, {"none"}}, {"secret", 1, {}}, {"tls-auth", 1, {}}, {"tls-crypt", 1, {}},
        {"tls-crypt-v2", 1, {}}, {"crl-verify", 1, {}}, {"askpass", 1, {}}, {"auth-user-pass", 1, {}},
        {"http-proxy", 3, {"auto", "auto-nct", "stdin", ""}}, {"http-proxy-user-pass", 1, {}},
        {"socks-proxy", 3, {"stdin"}}, {"auth-gen-token-secret", 1, {}}, {"client-config-dir", 1, {}},
        {"dev-node", 1, {}}};
    // clang-format on
    return directives;
}

namespace {

// The daemon reads its profile with fgets(): up to 256 bytes at a time for directives and 255 inside
// inline blocks, so the rest of a longer line arrives as a line of its own. The options of a
// <connection> block it reads again from memory, in lines of at most 255 bytes: of a longer line the
// next two bytes are lost, and the rest is a line of its own.
constexpr qsizetype directivePiece = 256;
constexpr qsizetype inlinePiece = 255;
constexpr qsizetype optionsLine = 256;

class ProfileReader final
{
public:
    enum class Source
    {
        File,
        ConnectionBlock
    };

    ProfileReader(QByteArrayView text, Source source)
        : m_text(text)
        , m_source(source)
    {
    }
    Q_DISABLE_COPY_MOVE(ProfileReader)

    Source source() const { return m_source; }
    // The next line as the daemon sees it, read as a directive or inside an inline block.
    bool nextDirective(QByteArray &line) { return next(directivePiece, line); }
    bool nextInline(QByteArray &line) { return next(inlinePiece, line); }

private:
    bool next(qsizetype filePiece, QByteArray &line)
    {
        return m_source == Source::File ? nextPiece(filePiece, line) : nextOptionsLine(line);
    }

    // At most max bytes, ending at the first line end; what the daemon sees of it ends at a NUL byte.
    bool nextPiece(qsizetype max, QByteArray &piece)
    {
        if (m_pos >= m_text.size())
            return false;
        // Only the next max bytes are searched: a long line must not cost a pass over the rest.
        const qsizetype length = std::min(max, m_text.size() - m_pos);
        const qsizetype lineEnd = m_text.sliced(m_pos, length).indexOf('\n');
        const qsizetype end = lineEnd < 0 ? m_pos + length : m_pos + lineEnd + 1;
        piece = m_text.sliced(m_pos, end - m_pos).toByteArray();
        m_pos = end;
        if (const qsizetype nul = piece.indexOf('\0'); nul >= 0)
            piece.truncate(nul);
        return true;
    }

    // What the daemon's buf_parse() takes into a line of optionsLine bytes: up to a line end or NUL
    // (both dropped), at most optionsLine bytes stored and one more consumed, the last stored one
    // overwritten by the terminator. False at the end with nothing taken.
    bool nextOptionsLine(QByteArray &line)
    {
        const bool atEnd = m_pos >= m_text.size();
        const qsizetype length = std::min(optionsLine + 1, m_text.size() - m_pos);
        const QByteArrayView ahead = m_text.sliced(m_pos, length);
        qsizetype stop = ahead.indexOf('\n');
        if (const qsizetype nul = ahead.indexOf('\0'); nul >= 0 && (stop < 0 || nul < stop))
            stop = nul;
        if (stop >= 0 && stop < optionsLine) {
            line = ahead.first(stop).toByteArray();
            m_pos += stop + 1;
        } else {
            line = ahead.first(std::min(length, optionsLine - 1)).toByteArray();
            m_pos += length;
        }
        return !(atEnd && line.isEmpty());
    }

    QByteArrayView m_text;
    Source m_source;
    qsizetype m_pos = 0;
};

bool isBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The words of one line as the daemon splits them: blanks separate words, "..." and '...' quote,
// a backslash takes the next character as it is (not inside '...'), and a word that would begin
// with '#' or ';' begins a comment. An unfinished quote still yields its word.
QByteArrayList directiveWords(const QByteArray &line)
{
    enum class State
    {
        Between,
        Plain,
        Double,
        Single
    };
    State state = State::Between;
    bool escaped = false;
    QByteArrayList words;
    QByteArray word;
    const auto finish = [&] {
        words << word;
        word.clear();
        state = State::Between;
    };
    for (const char c : line) {
        if (!escaped && c == '\\' && state != State::Single) {
            escaped = true;
            continue;
        }
        switch (state) {
        case State::Between:
            if (isBlank(c))
                break;
            if (c == '#' || c == ';')
                return words;
            if (!escaped && c == '"') {
                state = State::Double;
            } else if (!escaped && c == '\'') {
                state = State::Single;
            } else {
                word += c;
                state = State::Plain;
            }
            break;
        case State::Plain:
            if (!escaped && isBlank(c))
                finish();
            else
                word += c;
            break;
        case State::Double:
            if (!escaped && c == '"')
                finish();
            else
                word += c;
            break;
        case State::Single:
            if (c == '\'')
                finish();
            else
                word += c;
            break;
        }
        escaped = false;
    }
    if (state != State::Between)
        words << word;
    return words;
}

// The daemon's name for the directive when it is refused in this form, else empty. A block's opening
// tag comes as its name alone.
QString refusal(QByteArrayList words)
{
    // "setenv opt <directive ...>" is the directive itself.
    if (words.size() >= 2 && words[0] == "setenv" && words[1] == "opt")
        words.remove(0, 2);
    if (words.isEmpty())
        return {};
    const QByteArray &name = words[0];
    if (name == "setenv" || name == "setenv-safe") {
        if (words.size() >= 2 && (words[1].startsWith("LD_") || words[1].startsWith("DYLD_")))
            return QString::fromUtf8(name + ' ' + words[1]);
        return {};
    }
    if (name.startsWith("management") || refusedDirectiveNames().contains(name))
        return QString::fromUtf8(name);
    for (const FileDirective &directive : fileDirectives()) {
        if (directive.name == name)
            return words.size() > directive.fileWord &&
                           !directive.noFileWords.contains(words[directive.fileWord])
                       ? QString::fromUtf8(name)
                       : QString();
    }
    return {};
}

bool isCloseTag(const QByteArray &line, const QByteArray &closeTag)
{
    qsizetype start = 0;
    while (start < line.size() && isBlank(line[start]))
        ++start;
    return QByteArrayView(line).sliced(start).startsWith(closeTag);
}

// Reads an inline block up to its end tag as the daemon does; its text goes to text when given.
void readInlineBlock(ProfileReader &reader, const QByteArray &closeTag, QByteArray *text = nullptr)
{
    QByteArray line;
    while (reader.nextInline(line) && !isCloseTag(line, closeTag)) {
        if (text)
            *text += line;
    }
}

QString refusedDirective(ProfileReader &reader)
{
    const bool inFile = reader.source() == ProfileReader::Source::File;
    QByteArray line;
    for (bool first = true; reader.nextDirective(line); first = false) {
        if (first && inFile && line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
        QByteArrayList words = directiveWords(line);
        if (words.isEmpty())
            continue;
        if (words[0].size() >= 3 && words[0].startsWith("--"))
            words[0].remove(0, 2);
        const QByteArray &name = words[0];
        const bool opensBlock =
            words.size() == 1 && name.size() >= 2 && name.startsWith('<') && name.endsWith('>');
        const QByteArray tag = opensBlock ? name.mid(1, name.size() - 2) : QByteArray();
        if (const QString refused = refusal(opensBlock ? QByteArrayList{tag} : words); !refused.isEmpty())
            return refused;
        if (!opensBlock)
            continue;
        const QByteArray closeTag = "</" + tag + '>';
        // A <connection> block holds directives of its own (a proxy, tls-auth, ...). One inside another
        // the daemon refuses to read.
        if (tag != "connection") {
            readInlineBlock(reader, closeTag);
        } else {
            if (!inFile)
                return u"connection"_s;
            QByteArray text;
            readInlineBlock(reader, closeTag, &text);
            ProfileReader options(text, ProfileReader::Source::ConnectionBlock);
            if (const QString refused = refusedDirective(options); !refused.isEmpty())
                return refused;
        }
    }
    return {};
}

} // namespace

QString refusedProfileDirective(QByteArrayView profile)
{
    ProfileReader reader(profile, ProfileReader::Source::File);
    return refusedDirective(reader);
}

} // namespace Daemon
