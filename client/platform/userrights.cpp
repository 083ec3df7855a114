#include "platform/userrights.h"

#include "keyring/userid.h"
#include "platform/datafolder.h"
#include "platform/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr uid_t nobodyId = 65534; // the overflow id, when the user database has no "nobody"

std::optional<UserRights::Account> g_elevated;
std::optional<UserRights::Owner> g_adopted;

// The user's entry in the user database, when there is one.
bool findUser(uid_t uid, passwd &entry, std::vector<char> &buffer)
{
    buffer.assign(16384, '\0');
    passwd *found = nullptr;
    return ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found;
}

// With no entry, the folder's group stands in, though never root's group.
UserRights::Owner ownerOf(uid_t uid, gid_t folderGroup)
{
    passwd entry;
    std::vector<char> buffer;
    if (findUser(uid, entry, buffer))
        return {uid, entry.pw_gid};
    return {uid, folderGroup != 0 ? folderGroup : nobodyId};
}

UserRights::Owner homeOwnerOrNobody()
{
    struct stat st;
    if (::lstat(QFile::encodeName(QDir::homePath()).constData(), &st) == 0 && st.st_uid != 0)
        return ownerOf(st.st_uid, st.st_gid);
    passwd entry;
    std::vector<char> buffer(16384);
    passwd *found = nullptr;
    if (::getpwnam_r("nobody", &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return {entry.pw_uid, entry.pw_gid};
    return {nobodyId, nobodyId};
}

bool othersCanWrite(const struct stat &st)
{
    return S_ISDIR(st.st_mode) && ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != 0));
}

// The user's groups as the user database lists them; only the primary one when it has no entry.
std::vector<gid_t> groupsOf(const UserRights::Owner &owner)
{
    passwd entry;
    std::vector<char> buffer;
    if (!findUser(owner.uid, entry, buffer))
        return {owner.gid};
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int count = int(groups.size());
        if (::getgrouplist(entry.pw_name, owner.gid, groups.data(), &count) >= 0) {
            groups.resize(size_t(count));
            return groups;
        }
        groups.resize(size_t(count));
    }
    return {owner.gid};
}

bool groupsAre(std::vector<gid_t> expected)
{
    std::vector<gid_t> groups(size_t(qMax(::getgroups(0, nullptr), 0)));
    const int count = ::getgroups(int(groups.size()), groups.data());
    groups.resize(size_t(qMax(count, 0)));
    std::sort(groups.begin(), groups.end());
    std::sort(expected.begin(), expected.end());
    return groups == expected;
}

// Nobody can be settled for the path: root's rights are never kept on a guess.
[[noreturn]] void unsettled(const QByteArray &path, int error)
{
    throw AppError(u"Cannot tell whose data folder %1 is: %2"_s.arg(
        QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(error))));
}

// Walks the path from "/" down, each folder taken as it is (a link not followed).
std::optional<UserRights::Owner> ownerOnPath(const QByteArray &path)
{
    QList<QByteArray> folders{QByteArray("/")};
    for (qsizetype i = 1; i <= path.size(); ++i)
        if (i == path.size() || path.at(i) == '/')
            folders.append(path.left(i));
    bool shared = false; // the folder above is one that others can write to
    bool sticky = false; // ... and in which they cannot replace what is not theirs
    for (const QByteArray &folder : std::as_const(folders)) {
        struct stat st;
        if (::lstat(folder.constData(), &st) != 0) {
            if (errno != ENOENT)
                unsettled(path, errno);
            return shared ? std::optional(homeOwnerOrNobody()) : std::nullopt;
        }
        if (st.st_uid != 0)
            return ownerOf(st.st_uid, st.st_gid);
        if (shared && !sticky)
            return homeOwnerOrNobody();
        shared = othersCanWrite(st);
        sticky = st.st_mode & S_ISVTX;
    }
    return std::nullopt;
}

// The path with every link in its existing part resolved; the missing rest as it is.
QByteArray resolved(const QByteArray &path)
{
    for (qsizetype end = path.size(); end > 0; end = path.lastIndexOf('/', end - 1)) {
        char real[PATH_MAX];
        if (::realpath(path.left(end).constData(), real))
            return QByteArray(real) + path.mid(end);
        if (errno != ENOENT)
            unsettled(path, errno);
    }
    return path;
}

void switchTo(const UserRights::Owner &owner)
{
    ::setfsgid(owner.gid);
    ::setfsuid(owner.uid);
}

// Each call returns the previous value; a second call shows whether the first one took.
bool switchTook(const UserRights::Owner &owner)
{
    return uid_t(::setfsuid(owner.uid)) == owner.uid && gid_t(::setfsgid(owner.gid)) == owner.gid;
}

} // namespace

namespace UserRights {

std::optional<Account> settleElevatedUser()
{
    g_elevated.reset();
    const char *text = std::getenv("PKEXEC_UID");
    if (::geteuid() != 0 || !text)
        return std::nullopt;
    unsigned long id = 0;
    if (!UserId::parse(text, id))
        throw AppError(u"PKEXEC_UID is not a user id"_s);
    passwd entry;
    std::vector<char> buffer;
    if (!findUser(uid_t(id), entry, buffer))
        throw AppError(u"User %1 (PKEXEC_UID) has no entry in the user database"_s.arg(id));
    const QByteArray home(entry.pw_dir ? entry.pw_dir : "");
    if (!home.startsWith('/') || !entry.pw_name || !*entry.pw_name)
        throw AppError(u"User %1 (PKEXEC_UID) has no name or no absolute home folder"_s.arg(id));
    g_elevated = Account{{uid_t(id), entry.pw_gid}, QByteArray(entry.pw_name), home};
    return g_elevated;
}

QString dataHome()
{
    if (g_elevated)
        return QDir::cleanPath(QFile::decodeName(g_elevated->home) + u"/.local/share"_s);
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

std::optional<Owner> foreignOwner()
{
    if (::geteuid() != 0)
        return std::nullopt;
    if (g_elevated)
        return g_elevated->ids.uid != 0 ? std::optional(g_elevated->ids) : std::nullopt;
    const QByteArray path = QFile::encodeName(QFileInfo(DataFolder::path()).absoluteFilePath());
    // A link on the path leads into folders the path does not name: walk where it leads as well.
    if (const std::optional<Owner> owner = ownerOnPath(path))
        return owner;
    return ownerOnPath(resolved(path));
}

void adoptFileRights()
{
    g_adopted.reset();
    const std::optional<Owner> owner = foreignOwner();
    if (!owner)
        return;
    // Root's own groups would still open root's group-readable files: take the user's instead.
    const std::vector<gid_t> groups = groupsOf(*owner);
    const bool groupsTaken = ::setgroups(groups.size(), groups.data()) == 0 && groupsAre(groups);
    switchTo(*owner);
    if (!groupsTaken || !switchTook(*owner))
        throw AppError(u"Cannot take the file rights of user %1, whom the client serves"_s.arg(owner->uid));
    g_adopted = owner;
}

std::optional<Owner> servedOwner()
{
    return g_adopted;
}

RootFileRights::RootFileRights()
{
    // An invalid id changes nothing and reports the current one.
    const Owner current{uid_t(::setfsuid(uid_t(-1))), gid_t(::setfsgid(gid_t(-1)))};
    if (::geteuid() != 0 || (current.uid == 0 && current.gid == 0))
        return;
    m_owner = current;
    switchTo({0, 0});
}

RootFileRights::~RootFileRights()
{
    if (!m_owner)
        return;
    switchTo(*m_owner);
    // Going on with root's rights in the user's folders is the one outcome worse than ending.
    if (!switchTook(*m_owner))
        std::abort();
}

} // namespace UserRights
