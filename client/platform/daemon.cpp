// Start and stop of the OpenVPN daemon, and the check of a server entry before a start.
#include "platform/daemon.h"

#include "platform/datafolder.h"

#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

using namespace Qt::StringLiterals;

namespace Daemon {

namespace {

QString g_programPath;

std::vector<QByteArray> childEnvironment(const QByteArray &libraryFolder)
{
    std::vector<QByteArray> env;
    for (char **entry = environ; *entry; ++entry) {
        const QByteArrayView view(*entry);
        if (!view.startsWith("LD_LIBRARY_PATH=") && !view.startsWith("DYLD_LIBRARY_PATH="))
            env.emplace_back(*entry);
    }
    env.push_back("DYLD_LIBRARY_PATH=" + libraryFolder);
    env.push_back("LD_LIBRARY_PATH=" + libraryFolder);
    return env;
}

std::vector<char *> pointers(std::vector<QByteArray> &texts)
{
    std::vector<char *> list;
    for (QByteArray &text : texts)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

// Starts the program directly (no shell, no search path) and waits until that process has ended.
// A failure to start is not reported. Standard output and error stay ours: what the daemon says
// before it has detached and opened its log goes there.
void spawnAndWait(std::vector<QByteArray> argv, std::vector<QByteArray> env)
{
    std::vector<char *> argp = pointers(argv);
    std::vector<char *> envp = pointers(env);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
#ifdef __GLIBC__
#if __GLIBC_PREREQ(2, 34)
    // The daemon runs on with the client's rights: it gets none of the client's other descriptors.
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
#endif
#endif
    // Nothing the client blocks or ignores carries over to the daemon.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipe);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argp[0], &files, &attributes, argp.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    if (failed)
        return;
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

void setProgramPath(const QString &argv0)
{
    g_programPath = argv0;
}

QString programPath()
{
    return g_programPath;
}

QString executableFolder()
{
    QString folder = programPath() + u"::"_s;
    const QString suffix = u"/Velmora::"_s;
    if (const qsizetype at = folder.indexOf(suffix); at >= 0)
        folder.remove(at, suffix.size());
    return folder;
}

QStringList entryWords(const QString &entry)
{
    static const QRegularExpression blanks(u"[ \t]+"_s);
    return entry.split(blanks, Qt::SkipEmptyParts);
}

QString refusedEntryWord(const QString &entry)
{
    const QStringList words = entryWords(entry);
    const auto option =
        std::find_if(words.begin(), words.end(), [](const QString &w) { return w.startsWith(u'-'); });
    return option == words.end() ? QString() : *option;
}

QStringList arguments(const QString &entry, const QString &dataFolder, const QString &passwordFile)
{
    const QStringList words = entryWords(entry);
    QStringList args{u"--daemon"_s, u"tarnel"_s, u"--management"_s, u"127.0.0.1"_s, u"65355"_s};
    if (!passwordFile.isEmpty())
        args << passwordFile;
    args << u"--management-up-down"_s << u"--config"_s << dataFolder + u"/config.ovpn"_s << u"--log"_s
         << dataFolder + u"/connect.log"_s;
    args << u"--remote"_s << words << u"tcp"_s << u"--remote"_s << words << u"udp"_s;
    // Last, so that it overrides any script-security the profile or an earlier option set.
    args << u"--script-security"_s << u"1"_s;
    return args;
}

void StartDaemon(const QString &entry, const QString &passwordFile)
{
    const QString folder = executableFolder();
    std::vector<QByteArray> argv{(folder + u"/openvpn/openvpn"_s).toUtf8()};
    for (const QString &argument : arguments(entry, DataFolder::path(), passwordFile))
        argv.push_back(argument.toUtf8());
    spawnAndWait(std::move(argv), childEnvironment((folder + u"/openvpn"_s).toUtf8()));
}

void StopDaemon()
{
    [[maybe_unused]] const int ignored =
        std::system("ps -ax | grep tarnel | grep -v grep | awk '{print $1}' | xargs kill -9");
}

} // namespace Daemon
