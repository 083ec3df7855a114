// How the daemon reads its profile, for the check a caller makes before a start.
#include "platform/daemon.h"

#include <algorithm>

namespace Daemon {

const QByteArrayList &refusedDirectiveNames()
{
    // Directives that make the daemon run a program, load a library or write a file of the profile's
    // choosing.
    // clang-format off
    static const QByteArrayList names{
        "up", "down", "route-up", "route-pre-down", "ipchange", "tls-verify", "learn-address", "client-connect",
        "client-disconnect", "auth-user-pass-verify", "tls-crypt-v2-verify", "iproute",
        "plugin", "engine", "providers", "pkcs11-providers", "show-pkcs11-ids",
        "script-security", "config", "log", "log-append", "status", "writepid", "memstats", "replay-persist",
        "ifconfig-pool-persist", "port-share", "genkey", "tmp-dir", "cd", "chroot", "daemon"};
    // clang-format on
    return names;
}

namespace {

// The daemon reads its profile with fgets(): up to 256 bytes at a time for directives and 255 inside
// inline blocks, so the rest of a longer line arrives as a line of its own.
constexpr qsizetype directivePiece = 256;
constexpr qsizetype inlinePiece = 255;

class ProfileReader final
{
public:
    explicit ProfileReader(QByteArrayView text)
        : m_text(text)
    {
    }
    Q_DISABLE_COPY_MOVE(ProfileReader)

    // The next piece of at most max bytes, ending at the first line end; what the daemon sees of it
    // ends at a NUL byte.
    bool next(qsizetype max, QByteArray &piece)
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

private:
    QByteArrayView m_text;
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
    return {};
}

void skipInlineBlock(ProfileReader &reader, const QByteArray &closeTag)
{
    QByteArray piece;
    while (reader.next(inlinePiece, piece)) {
        qsizetype start = 0;
        while (start < piece.size() && isBlank(piece[start]))
            ++start;
        if (QByteArrayView(piece).sliced(start).startsWith(closeTag))
            return;
    }
}

} // namespace

QString refusedProfileDirective(QByteArrayView profile)
{
    ProfileReader reader(profile);
    QByteArray piece;
    for (bool first = true; reader.next(directivePiece, piece); first = false) {
        if (first && piece.startsWith("\xEF\xBB\xBF"))
            piece.remove(0, 3);
        QByteArrayList words = directiveWords(piece);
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
        if (opensBlock)
            skipInlineBlock(reader, "</" + tag + '>');
    }
    return {};
}

} // namespace Daemon
