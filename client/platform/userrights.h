// Whom a root client serves, and the file rights it takes for that user.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace UserRights {

struct Owner
{
    uid_t uid;
    gid_t gid; // the user's primary group (user database), else the folder's group unless root's
};

// A user as the user database names them.
struct Account
{
    Owner ids;
    QByteArray name;
    QByteArray home;
};

// In a root client started through pkexec (PKEXEC_UID, which pkexec sets from its caller's real uid):
// that user from the user database, remembered for the run; root when it is 0. std::nullopt without
// root rights or without PKEXEC_UID. Raises AppError when the user cannot be settled (an id that is
// not one, no entry, no absolute home). Call it once, first thing, before the environment changes.
std::optional<Account> settleElevatedUser();

// The data home: for the user settled above the XDG default under their home from the user database,
// whatever the environment says; else the XDG data home of the environment.
QString dataHome();

// With root rights, the user whose file rights the client takes, else std::nullopt:
// - elevated (settleElevatedUser), the user pkexec names unless that is root;
// - started by root itself, the user who can change the data folder's path, std::nullopt when every
//   folder on it is root's own. Walking the path from "/" down, each existing folder taken as it is
//   (a link not followed), the first one that belongs to another user names that user. A root folder
//   that others can write to (a shared one such as /tmp) before a name that is missing or that they
//   could replace also makes the path another's: then the owner of the home folder, or the "nobody"
//   account when root owns the home as well. A folder on the way that cannot be looked at (a path
//   too long, a loop of links, no right to enter) raises AppError: the rule fails closed.
std::optional<Owner> foreignOwner();

// Gives this thread's file operations that owner's rights (the user's groups for the process,
// setfsgid, setfsuid for this thread), so the kernel refuses what the user could not do and what
// the client creates belongs to the user; nothing when there is no such owner. Linux keeps the fs
// ids per thread and resets them on execve, so a program started afterwards (the daemon) has full
// rights. Raises AppError when the owner cannot be settled or the switch does not take.
void adoptFileRights();

// The owner whose file rights adoptFileRights() took, else std::nullopt.
std::optional<Owner> servedOwner();

// Root's own file rights on this thread while it lives, the ones it had again afterwards. The kernel
// checks the right to run a program and to enter the folders on its path with these rights: a root-only
// install (a folder the user cannot enter) needs root's to start the daemon and the keyring helper.
class RootFileRights final
{
public:
    RootFileRights();
    ~RootFileRights();
    Q_DISABLE_COPY_MOVE(RootFileRights)

private:
    std::optional<Owner> m_owner;
};

} // namespace UserRights
