// security: `security execute-with-privileges PATH` runs the program PATH with administrator
// rights, directly when already root, else through pkexec with the caller's session kept. A caller
// that is not root gets only a program that no user but root can change, with all it will run.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int maxLinks = 40;
constexpr int maxEntries = 10000;

// Why a user other than root could change this file or folder itself; empty when none could.
std::string changeable(const std::string &path, const struct stat &st)
{
    if (st.st_uid != 0)
        return path + " belongs to uid " + std::to_string(st.st_uid);
    if (st.st_mode & S_IWOTH)
        return path + " can be written by every user";
    if (st.st_mode & S_IWGRP)
        return path + " can be written by its group";
    return {};
}

// Adds the path's components to the stack of those still to go, the first one on top.
void push(const std::string &path, std::vector<std::string> &pending)
{
    for (std::size_t end = path.size(); end > 0;) {
        const std::size_t slash = path.rfind('/', end - 1);
        const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
        pending.push_back(path.substr(begin, end - begin));
        end = slash == std::string::npos ? 0 : slash;
    }
}

enum class Missing
{
    Refused,
    Allowed
};

// Follows an absolute path the way the kernel does, one component at a time with lstat, links
// included: why a user other than root could change a folder on the way, a link's folder, or what
// the path leads to; empty when none could. With Missing::Allowed, nothing at the path is fine,
// since only root could put something into the folders checked so far. `resolved` gets the path
// without links.
std::string walk(const std::string &path, Missing missing, std::string *resolved = nullptr)
{
    struct stat st;
    if (::lstat("/", &st) != 0)
        return std::string("cannot examine /: ") + std::strerror(errno);
    if (std::string why = changeable("/", st); !why.empty())
        return why;
    std::string current = "/";
    std::vector<std::string> pending;
    push(path, pending);
    for (int links = 0; !pending.empty();) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            current.erase(std::max<std::size_t>(current.rfind('/'), 1));
            continue;
        }
        const std::string next = (current == "/" ? std::string() : current) + '/' + name;
        if (::lstat(next.c_str(), &st) != 0) {
            if (errno == ENOENT && missing == Missing::Allowed)
                return {};
            return "cannot examine " + next + ": " + std::strerror(errno);
        }
        if (S_ISLNK(st.st_mode)) {
            // The link is as safe as its folder, checked already; what it names is checked next.
            std::string target(PATH_MAX, '\0');
            const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
            if (++links > maxLinks || length <= 0 || length >= PATH_MAX)
                return "cannot follow the link " + next;
            target.resize(std::size_t(length));
            if (target[0] == '/')
                current = "/";
            push(target, pending);
            continue;
        }
        if (std::string why = changeable(next, st); !why.empty())
            return why;
        if (!pending.empty() && !S_ISDIR(st.st_mode))
            return next + " is not a folder";
        current = next;
    }
    if (resolved)
        *resolved = current;
    return {};
}

bool isFolder(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Everything inside a folder that walk() has passed, however deep: each entry as walk() checks it,
// and only real folders are entered, so no link can lead round in a circle.
std::string walkInside(const std::string &folder, int &budget)
{
    std::vector<std::string> names;
    DIR *listing = ::opendir(folder.c_str());
    if (!listing)
        return "cannot examine " + folder + ": " + std::strerror(errno);
    while (const dirent *entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(listing);
    for (const std::string &name : names) {
        if (--budget < 0)
            return folder + " holds too much to check";
        const std::string entry = folder + '/' + name;
        std::string why = walk(entry, Missing::Allowed);
        if (why.empty() && isFolder(entry))
            why = walkInside(entry, budget);
        if (!why.empty())
            return why;
    }
    return {};
}

// The client finds the daemon and the keyring helper from the path it was started under:
// "<folder>/openvpn/openvpn", with all of "<folder>/openvpn" as the daemon's library path, and
// "<folder>/velmora-keyring", where the folder is the path with "::" added and the first
// "/Velmora::" removed.
std::string whyChangeable(const std::string &program)
{
    if (std::string why = walk(program, Missing::Refused); !why.empty())
        return why;
    std::string folder = program + "::";
    if (const std::size_t at = folder.find("/Velmora::"); at != std::string::npos)
        folder.erase(at, std::strlen("/Velmora::"));
    std::string daemonFolder;
    if (std::string why = walk(folder + "/openvpn", Missing::Allowed, &daemonFolder); !why.empty())
        return why;
    int budget = maxEntries;
    if (!daemonFolder.empty() && isFolder(daemonFolder)) {
        if (std::string why = walkInside(daemonFolder, budget); !why.empty())
            return why;
    }
    return walk(folder + "/velmora-keyring", Missing::Allowed);
}

int refusal(const std::string &program, const std::string &why)
{
    std::fprintf(stderr,
                 "security: will not start %s with administrator rights: %s.\n"
                 "What runs as root must be such that no user but root can change it. Install it as root,\n"
                 "for example with `sudo cmake --install build --prefix /usr/local`, and start the\n"
                 "installed Zorvane (/usr/local/bin/Zorvane).\n",
                 program.c_str(), why.c_str());
    return 1;
}

// What the started program needs to open its window on the caller's display and to find the
// caller's data folder and keyring; pkexec clears the environment.
constexpr const char *keptVariables[] = {
    "DISPLAY", "XAUTHORITY",    "WAYLAND_DISPLAY",          "XDG_RUNTIME_DIR",
    "HOME",    "XDG_DATA_HOME", "DBUS_SESSION_BUS_ADDRESS",
};

int usage()
{
    std::fputs("usage: security execute-with-privileges PATH\n"
               "Runs the program PATH, without arguments, with administrator rights.\n",
               stderr);
    return 2;
}

int failure(const std::string &what)
{
    std::fprintf(stderr, "security: %s\n", what.c_str());
    return 1;
}

int runAsRoot(char *program)
{
    char *const args[] = {program, nullptr};
    execv(program, args);
    return failure("cannot run " + std::string(program) + ": " + std::strerror(errno));
}

// pkexec also moves to root's home, so the folder and a relative PATH are passed on resolved.
int runThroughPkexec(const char *program)
{
    std::error_code error;
    const std::string cwd = std::filesystem::current_path(error).string();
    if (error)
        return failure("cannot determine the current folder: " + error.message());
    const std::string target = program[0] == '/' ? std::string(program) : cwd + '/' + program;
    // env would take such a word for a variable assignment instead of the program.
    if (target.find('=') != std::string::npos)
        return failure("cannot run " + target + " through pkexec: its path holds '='");
    if (const std::string why = whyChangeable(target); !why.empty())
        return refusal(target, why);

    std::vector<std::string> words{"pkexec", "/usr/bin/env", "--chdir=" + cwd};
    for (const char *name : keptVariables) {
        if (const char *value = std::getenv(name))
            words.push_back(std::string(name) + '=' + value);
    }
    words.push_back(target);

    std::vector<char *> args;
    for (std::string &word : words)
        args.push_back(word.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    return failure(std::string("cannot start pkexec: ") + std::strerror(errno));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || std::strcmp(argv[1], "execute-with-privileges") != 0 || argv[2][0] == '\0')
        return usage();
    return geteuid() == 0 ? runAsRoot(argv[2]) : runThroughPkexec(argv[2]);
}
