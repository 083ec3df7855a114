// A root client serving another user (the one whose file rights it took) cannot reach that user's
// session bus, and GLib must not run in a forked child of this multithreaded program: it asks our
// helper velmora-keyring, which drops wholly to the user, through two pipes. Everyone else talks to
// the Secret Service in-process.
#include "platform/credentialstore.h"

#include "keyring/secretentry.h"
#include "platform/daemon.h"
#include "platform/datafolder.h"
#include "platform/inifile.h"
#include "platform/uniquefd.h"
#include "platform/userrights.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace CredentialStore {

namespace {

int g_helperTimeLimit = 25000;

using Clock = std::chrono::steady_clock;

// Both ends above the standard descriptors, so the child's dup2 onto 0 and 1 cannot meet them.
bool makePipe(UniqueFd &readEnd, UniqueFd &writeEnd)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    for (UniqueFd *end : {&readEnd, &writeEnd}) {
        if (end->get() <= STDERR_FILENO)
            end->reset(::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    }
    return readEnd && writeEnd;
}

// Everything up to end of file; false on a read error, beyond maxBytes or once the deadline passed.
bool readUntilEnd(int fd, QByteArray &into, qsizetype maxBytes, Clock::time_point deadline)
{
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, int(left.count()) + 1);
        if (polled < 0 && errno != EINTR)
            return false;
        if (polled <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return n == 0;
        if (into.size() + n > maxBytes)
            return false;
        into.append(buffer, n);
    }
}

// Starts the helper for that owner with the request on its standard input and returns what it wrote
// when it ended well in time; it is killed once the time limit has passed, and always reaped.
std::optional<QByteArray> askHelper(const UserRights::Owner &owner, QByteArrayView request)
{
    UniqueFd requestRead, requestWrite, answerRead, answerWrite;
    if (!makePipe(requestRead, requestWrite) || !makePipe(answerRead, answerWrite))
        return std::nullopt;
    // Written whole before the start: it fits the empty pipe, so it can neither block nor meet a
    // reader that has gone.
    if (::fcntl(requestWrite.get(), F_SETFL, O_NONBLOCK) != 0 ||
        ::write(requestWrite.get(), request.data(), size_t(request.size())) != request.size())
        return std::nullopt;
    requestWrite.reset();

    QByteArray program = (Daemon::executableFolder() + u"/velmora-keyring"_s).toUtf8();
    QByteArray uid = QByteArray::number(owner.uid);
    QByteArray gid = QByteArray::number(owner.gid);
    char *argp[] = {program.data(), uid.data(), gid.data(), nullptr};
    // Nothing of this environment: the helper finds the user's bus itself once it is the user.
    char *envp[] = {nullptr};

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, requestRead.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&files, answerWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int failed = 0;
    {
        // Started with root's file rights, the helper runs from an install the user cannot enter, and
        // its start is an ordinary one (not marked secure), so GLib takes the bus address it sets.
        const UserRights::RootFileRights root;
        failed = posix_spawn(&pid, program.constData(), &files, &attributes, argp, envp);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    if (failed)
        return std::nullopt;
    requestRead.reset();
    answerWrite.reset();

    QByteArray answer;
    const qsizetype maxAnswer = qsizetype(sizeof SecretEntry::foundAnswer + SecretEntry::maxCodeBytes);
    const bool complete = readUntilEnd(answerRead.get(), answer, maxAnswer,
                                       Clock::now() + std::chrono::milliseconds(g_helperTimeLimit));
    if (!complete)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return answer;
}

std::optional<QString> storedCode()
{
    if (const std::optional<UserRights::Owner> owner = UserRights::servedOwner()) {
        const std::optional<QByteArray> answer = askHelper(*owner, SecretEntry::readRequest);
        const QByteArrayView found = SecretEntry::foundAnswer;
        if (!answer || !answer->startsWith(found))
            return std::nullopt;
        return QString::fromUtf8(answer->sliced(found.size()));
    }
    if (!SecretEntry::sessionBusKnown())
        return std::nullopt;
    if (const std::optional<std::string> code = SecretEntry::lookup())
        return QString::fromStdString(*code);
    return std::nullopt;
}

bool storeCode(const QString &code)
{
    if (const std::optional<UserRights::Owner> owner = UserRights::servedOwner()) {
        const std::optional<QByteArray> answer = askHelper(*owner, SecretEntry::storeRequest + code.toUtf8());
        return answer && *answer == SecretEntry::storedAnswer;
    }
    return SecretEntry::sessionBusKnown() && SecretEntry::store(code.toStdString());
}

} // namespace

QString readAccessCode()
{
    if (const std::optional<QString> code = storedCode())
        return *code;
    IniFile config(DataFolder::filePath(u"config.ini"_s));
    const QString code = config.readString(u"Config"_s, u"Login"_s, QString());
    config.release();
    return code;
}

void storeAccessCode(const QString &code, IniFile &config)
{
    if (storeCode(code) && config.hasKey(u"Config"_s, u"Login"_s))
        config.removeKey(u"Config"_s, u"Login"_s);
}

void setHelperTimeLimit(int milliseconds)
{
    g_helperTimeLimit = milliseconds;
}

} // namespace CredentialStore
