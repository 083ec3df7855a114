// velmora-keyring UID GID: the Secret Service read or store of a root client that serves another
// user. Started as root, it drops wholly to that user before it reaches the user's session bus; the
// request comes on standard input, the answer goes to standard output (secretentry.h).
#include "keyring/secretentry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace {

enum Status
{
    Done = 0,
    Failed = 1,
    Usage = 2,
    Refused = 3
};

// Decimal digits only; (id_t)-1 means "unchanged" to the set-id calls and is refused too.
bool parseId(const char *text, unsigned long &id)
{
    const std::size_t length = std::strlen(text);
    if (length == 0 || length > 10 || std::strspn(text, "0123456789") != length)
        return false;
    id = std::stoul(text);
    return id < 0xFFFFFFFFul;
}

// What root opened stays with root: the user's process gets standard input, output and error only.
void closeInherited()
{
    if (::close_range(STDERR_FILENO + 1, ~0U, 0) == 0)
        return;
    for (int fd = STDERR_FILENO + 1, last = int(sysconf(_SC_OPEN_MAX)); fd < last && fd < 65536; ++fd)
        ::close(fd);
}

// The user's supplementary groups, or the one group when the user has no account entry.
bool groupsOf(uid_t uid, gid_t gid, std::vector<gid_t> &groups)
{
    const passwd *account = ::getpwuid(uid);
    if (!account) {
        groups = {gid};
        return true;
    }
    const std::string name = account->pw_name;
    int count = 32;
    for (int attempt = 0; attempt < 4; ++attempt) {
        groups.resize(std::size_t(count));
        if (::getgrouplist(name.c_str(), gid, groups.data(), &count) >= 0) {
            groups.resize(std::size_t(count));
            return true;
        }
    }
    return false;
}

// Real, effective and saved ids all those of the user, with no way back to root.
bool wholly(uid_t uid, gid_t gid)
{
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (::getresuid(&ruid, &euid, &suid) != 0 || ruid != uid || euid != uid || suid != uid ||
        ::getresgid(&rgid, &egid, &sgid) != 0 || rgid != gid || egid != gid || sgid != gid)
        return false;
    return ::setuid(0) != 0 && ::setgid(0) != 0;
}

// Groups, then group, then user; then this program starts again as that user. A root client starts
// it with the user's file rights, so the kernel marks that start as secure, and GLib then ignores
// the bus address in the environment; a start by the user itself is an ordinary one.
void dropTo(uid_t uid, gid_t gid, char **argv)
{
    std::vector<gid_t> groups;
    if (!groupsOf(uid, gid, groups) || ::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 ||
        ::setuid(uid) != 0 || !wholly(uid, gid))
        return;
    ::execv("/proc/self/exe", argv);
}

// The whole of standard input, at most maxBytes.
bool readInput(std::string &text, std::size_t maxBytes)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (text.size() + std::size_t(n) > maxBytes)
            return false;
        text.append(buffer, std::size_t(n));
    }
}

Status answer(const std::string &text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Failed;
        done += std::size_t(n);
    }
    return Done;
}

} // namespace

int main(int argc, char **argv)
{
    closeInherited();
    unsigned long uid = 0, gid = 0;
    if (argc != 3 || !parseId(argv[1], uid) || !parseId(argv[2], gid)) {
        std::fputs("usage: velmora-keyring UID GID (started as root; request on standard input)\n", stderr);
        return Usage;
    }
    // The Secret Service calls never run with root's rights.
    if (uid != 0 && gid != 0 && ::geteuid() == 0)
        dropTo(uid_t(uid), gid_t(gid), argv);
    if (uid == 0 || gid == 0 || !wholly(uid_t(uid), gid_t(gid))) {
        std::fprintf(stderr, "velmora-keyring: cannot drop to user %lu, group %lu\n", uid, gid);
        return Refused;
    }

    const std::string store = SecretEntry::storeRequest;
    std::string request;
    if (!readInput(request, store.size() + SecretEntry::maxCodeBytes))
        return Failed;
    if (request == SecretEntry::readRequest) {
        const std::optional<std::string> code =
            SecretEntry::sessionBusKnown() ? SecretEntry::lookup() : std::nullopt;
        return answer(code ? SecretEntry::foundAnswer + *code : std::string(SecretEntry::noneAnswer));
    }
    if (request.compare(0, store.size(), store) == 0) {
        const bool stored =
            SecretEntry::sessionBusKnown() && SecretEntry::store(request.substr(store.size()));
        return answer(stored ? SecretEntry::storedAnswer : SecretEntry::failedAnswer);
    }
    return Usage;
}
