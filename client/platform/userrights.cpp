#include "platform/userrights.h"

#include "platform/datafolder.h"
#include "platform/error.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <algorithm>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr uid_t nobodyId = 65534; // the overflow id, when the user database has no "nobody"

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
        if (::lstat(folder.constData(), &st) != 0)
            return shared ? std::optional(homeOwnerOrNobody()) : std::nullopt;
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
        const QString canonical = QFileInfo(QFile::decodeName(path.left(end))).canonicalFilePath();
        if (!canonical.isEmpty())
            return QFile::encodeName(canonical) + path.mid(end);
    }
    return path;
}

} // namespace

namespace UserRights {

std::optional<Owner> foreignOwner()
{
    if (::geteuid() != 0)
        return std::nullopt;
    const QByteArray path = QFile::encodeName(QFileInfo(DataFolder::path()).absoluteFilePath());
    // A link on the path leads into folders the path does not name: walk where it leads as well.
    if (const std::optional<Owner> owner = ownerOnPath(path))
        return owner;
    return ownerOnPath(resolved(path));
}

void adoptFileRights()
{
    const std::optional<Owner> owner = foreignOwner();
    if (!owner)
        return;
    // Root's own groups would still open root's group-readable files: take the user's instead.
    const std::vector<gid_t> groups = groupsOf(*owner);
    const bool groupsTaken = ::setgroups(groups.size(), groups.data()) == 0 && groupsAre(groups);
    ::setfsgid(owner->gid);
    ::setfsuid(owner->uid);
    // Each call returns the previous value; a second call shows whether the first one took.
    if (!groupsTaken || uid_t(::setfsuid(owner->uid)) != owner->uid ||
        gid_t(::setfsgid(owner->gid)) != owner->gid)
        throw AppError(
            u"Cannot take the file rights of user %1, who can change the data folder"_s.arg(owner->uid));
}

} // namespace UserRights
