// velmora-keyring UID GID: the Secret Service read or store of a root client that serves another
// user. Started as root, it drops wholly to that user before it reaches the user's session bus, which
// it finds at the user's standard place (/run/user/UID/bus), never through its starter's environment;
// the request comes on standard input, the answer goes to standard output (secretentry.h).
#include "keyring/secretentry.h"
#include "keyring/userid.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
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

// What root opened stays with root: the user's process gets standard input, output and error only.
void closeInherited()
{
    if (::close_range(STDERR_FILENO + 1, ~0U, 0) == 0)
        return;
    for (int fd = STDERR_FILENO + 1, last = int(sysconf(_SC_OPEN_MAX)); fd < last && fd < 65536; ++fd)
        ::close(fd);
}

// The user's supplementary groups, or the one group when the user has no account entry; home is the
// account's home folder, empty then.
bool groupsOf(uid_t uid, gid_t gid, std::vector<gid_t> &groups, std::string &home)
{
    const passwd *account = ::getpwuid(uid);
    if (!account) {
        groups = {gid};
        return true;
    }
    const std::string name = account->pw_name;
    home = account->pw_dir ? account->pw_dir : "";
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

// Groups, then group, then user. The client starts this program with root's file rights, so the
// kernel does not mark the start as secure, and GLib takes the bus address set below.
bool dropTo(uid_t uid, gid_t gid, std::string &home)
{
    std::vector<gid_t> groups;
    return groupsOf(uid, gid, groups, home) && ::setgroups(groups.size(), groups.data()) == 0 &&
           ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

// The user's own session bus at the standard place, found with the user's rights; the environment is
// this program's own from here on (its starter passes none).
bool findUsersBus(uid_t uid, const std::string &home)
{
    const std::string runtime = "/run/user/" + std::to_string(uid);
    const std::string bus = runtime + "/bus";
    ::clearenv();
    if (!home.empty())
        ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
    struct stat st;
    return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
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
    if (argc != 3 || !UserId::parse(argv[1], uid) || !UserId::parse(argv[2], gid)) {
        std::fputs("usage: velmora-keyring UID GID (started as root; request on standard input)\n", stderr);
        return Usage;
    }
    // The Secret Service calls never run with root's rights.
    std::string home;
    if (uid != 0 && gid != 0 && ::geteuid() == 0)
        dropTo(uid_t(uid), gid_t(gid), home);
    if (uid == 0 || gid == 0 || !wholly(uid_t(uid), gid_t(gid))) {
        std::fprintf(stderr, "velmora-keyring: cannot drop to user %lu, group %lu\n", uid, gid);
        return Refused;
    }

    const bool busThere = findUsersBus(uid_t(uid), home);

    const std::string store = SecretEntry::storeRequest;
    std::string request;
    if (!readInput(request, store.size() + SecretEntry::maxCodeBytes))
        return Failed;
    const bool read = request == SecretEntry::readRequest;
    if (!read && request.compare(0, store.size(), store) != 0)
        return Usage;
    if (!busThere)
        return answer(SecretEntry::unavailableAnswer);
    if (read) {
        const std::optional<std::string> code = SecretEntry::lookup();
        return answer(code ? SecretEntry::foundAnswer + *code : std::string(SecretEntry::noneAnswer));
    }
    return answer(SecretEntry::store(request.substr(store.size())) ? SecretEntry::storedAnswer
                                                                   : SecretEntry::failedAnswer);
}
