// Start and stop of the OpenVPN daemon, and the check of a server entry before a start.
#include "platform/daemon.h"

#include "platform/error.h"
#include "platform/fileio.h"
#include "platform/userrights.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

// A memory file holding the bytes, sealed: nobody, root included, can change, grow or shrink it.
UniqueFd sealedFile(const char *name, QByteArrayView bytes)
{
    const QString shownName = QString::fromUtf8(name);
    UniqueFd fd(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd)
        FileIo::raise(shownName, errno);
    // The daemon warns of a password file that others could read.
    ::fchmod(fd.get(), 0600);
    FileIo::writeAll(fd.get(), shownName, bytes);
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        FileIo::raise(shownName, errno);
    return fd;
}

// The descriptor handed at a fixed number; -1 hands nothing there.
struct Handed
{
    int fd;
    int at;
};

// Starts the program directly (no shell, no search path) and waits until that process has ended.
// A failure to start is not reported. Standard output and error stay ours: what the daemon says
// before it has detached and opened its log goes there.
void spawnAndWait(std::vector<QByteArray> argv, std::vector<QByteArray> env,
                  const std::vector<Handed> &handed)
{
    std::vector<char *> argp = pointers(argv);
    std::vector<char *> envp = pointers(env);

    // Each source is moved above every target first, so that no dup2 overwrites a source still to come.
    std::vector<UniqueFd> sources;
    int highest = STDERR_FILENO;
    for (const Handed &h : handed)
        highest = std::max(highest, h.at);
    for (const Handed &h : handed) {
        sources.emplace_back(h.fd < 0 ? -1 : ::fcntl(h.fd, F_DUPFD_CLOEXEC, highest + 1));
        if (h.fd >= 0 && !sources.back())
            return;
    }

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    for (std::size_t i = 0; i < handed.size(); ++i) {
        if (sources[i])
            posix_spawn_file_actions_adddup2(&files, sources[i].get(), handed[i].at);
        else
            posix_spawn_file_actions_addclose(&files, handed[i].at);
    }
#ifdef __GLIBC__
#if __GLIBC_PREREQ(2, 34)
    // The daemon runs on with the client's rights: it gets none of the client's other descriptors.
    posix_spawn_file_actions_addclosefrom_np(&files, highest + 1);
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
    int failed = 0;
    {
        // The program and the folders on its path are checked with root's rights: an install the
        // served user cannot enter still starts.
        const UserRights::RootFileRights root;
        failed = posix_spawn(&pid, argp[0], &files, &attributes, argp.data(), envp.data());
    }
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

std::optional<QByteArray> readProfile(const QString &path)
{
    return FileIo::readFile(path, FileIo::maxFileSize, FileIo::Links::Refuse);
}

UniqueFd openLog(const QString &path)
{
    // Non-blocking, so that a FIFO with nobody reading cannot hold the window; the daemon opens the
    // file again through /dev/fd and truncates it then, as it would by name.
    UniqueFd fd(::open(QFile::encodeName(path).constData(),
                       O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (!fd) {
        if (errno == ELOOP)
            throw AppError(FileIo::errorText(path, u"is a symbolic link"_s));
        // A FIFO nobody reads, or a device without its driver: never a regular file.
        if (errno == ENXIO)
            throw AppError(FileIo::errorText(path, u"not a regular file"_s));
        FileIo::raise(path, errno);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        FileIo::raise(path, errno);
    if (!S_ISREG(st.st_mode))
        throw AppError(FileIo::errorText(path, u"not a regular file"_s));
    // The log shows the user's connections: an old log others could read becomes the user's alone.
    FileIo::restrictToOwner(fd.get(), path);
    return fd;
}

QStringList arguments(const QString &entry, bool withPassword)
{
    const auto handed = [](int fd) { return u"/dev/fd/"_s + QString::number(fd); };
    const QStringList words = entryWords(entry);
    QStringList args{u"--daemon"_s, u"tarnel"_s, u"--management"_s, u"127.0.0.1"_s, u"65355"_s};
    if (withPassword)
        args << handed(passwordFd);
    args << u"--management-up-down"_s << u"--config"_s << handed(profileFd) << u"--log"_s << handed(logFd);
    args << u"--remote"_s << words << u"tcp"_s << u"--remote"_s << words << u"udp"_s;
    // Last, so that it overrides any script-security the profile or an earlier option set.
    args << u"--script-security"_s << u"1"_s;
    return args;
}

void StartDaemon(const QString &entry, const StartFiles &files)
{
    const UniqueFd profile = files.profile ? sealedFile("config.ovpn", *files.profile) : UniqueFd();
    // The daemon reads the password as its file's first line.
    const UniqueFd password =
        files.password.isEmpty() ? UniqueFd() : sealedFile("management password", files.password + '\n');

    const QString folder = executableFolder();
    std::vector<QByteArray> argv{(folder + u"/openvpn/openvpn"_s).toUtf8()};
    for (const QString &argument : arguments(entry, password.valid()))
        argv.push_back(argument.toUtf8());
    spawnAndWait(std::move(argv), childEnvironment((folder + u"/openvpn"_s).toUtf8()),
                 {{profile.get(), profileFd}, {files.log.get(), logFd}, {password.get(), passwordFd}});
}

void StopDaemon()
{
    [[maybe_unused]] const int ignored =
        std::system("ps -ax | grep tarnel | grep -v grep | awk '{print $1}' | xargs kill -9");
}

} // namespace Daemon
