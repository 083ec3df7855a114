// security: `security execute-with-privileges PATH` runs the program PATH with administrator
// rights, directly when already root, else through pkexec with the caller's display kept. A caller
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

// The paths of what a folder holds, each counted against the budget.
std::string list(const std::string &folder, int &budget, std::vector<std::string> &entries)
{
    DIR *listing = ::opendir(folder.c_str());
    if (!listing)
        return "cannot examine " + folder + ": " + std::strerror(errno);
    std::string why;
    while (const dirent *entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (--budget < 0) {
            why = folder + " holds too much to check";
            break;
        }
        entries.push_back(folder + '/' + name);
    }
    ::closedir(listing);
    return why;
}

// Everything inside a folder that walk() has passed, however deep: each entry as walk() checks it,
// and only real folders are entered, so no link can lead round in a circle.
std::string walkInside(const std::string &folder, int &budget)
{
    std::vector<std::string> entries;
    std::string why = list(folder, budget, entries);
    for (auto entry = entries.cbegin(); why.empty() && entry != entries.cend(); ++entry) {
        why = walk(*entry, Missing::Allowed);
        if (why.empty() && isFolder(*entry))
            why = walkInside(*entry, budget);
    }
    return why;
}

// Qt reads "qt6.conf", else "qt.conf", from the folder of the program it runs as (links resolved),
// and looks there for plugins of each type in a sub-folder of that name, which may be a link. Plain
// files beside the program are none of Qt's; walk() has passed the folder, so none can become one.
std::string whyQtChangeable(const std::string &folder, int &budget)
{
    for (const char *name : {"/qt6.conf", "/qt.conf"}) {
        if (std::string why = walk(folder + name, Missing::Allowed); !why.empty())
            return why;
    }
    std::vector<std::string> entries;
    std::string why = list(folder, budget, entries);
    for (auto entry = entries.cbegin(); why.empty() && entry != entries.cend(); ++entry) {
        struct stat st;
        if (::lstat(entry->c_str(), &st) == 0 && S_ISREG(st.st_mode))
            continue;
        std::string plugins;
        why = walk(*entry, Missing::Allowed, &plugins);
        if (why.empty() && !plugins.empty() && isFolder(plugins))
            why = walkInside(plugins, budget);
    }
    return why;
}

// The client finds the daemon and the keyring helper from the path it was started under:
// "<folder>/openvpn/openvpn", with all of "<folder>/openvpn" as the daemon's library path, and
// "<folder>/velmora-keyring", where the folder is the path with "::" added and the first
// "/Velmora::" removed. Qt adds what it loads from beside the program.
std::string whyChangeable(const std::string &program)
{
    std::string resolved;
    if (std::string why = walk(program, Missing::Refused, &resolved); !why.empty())
        return why;
    int budget = maxEntries;
    const std::string programFolder = resolved.substr(0, std::max<std::size_t>(resolved.rfind('/'), 1));
    if (std::string why = whyQtChangeable(programFolder, budget); !why.empty())
        return why;
    std::string folder = program + "::";
    if (const std::size_t at = folder.find("/Velmora::"); at != std::string::npos)
        folder.erase(at, std::strlen("/Velmora::"));
    std::string daemonFolder;
    if (std::string why = walk(folder + "/openvpn", Missing::Allowed, &daemonFolder); !why.empty())
        return why;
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

// pkexec clears the environment; these words after it are not cleaned, so they carry only what
// the window needs on the caller's display. The client reads the cookie file with the user's file
// rights, so a caller can hand it no cookie but its own.
constexpr const char *keptVariables[] = {"DISPLAY", "XAUTHORITY"};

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
