// The file rights of the user whose folders a root client works in.
#pragma once

#include <optional>
#include <sys/types.h>

namespace UserRights {

struct Owner
{
    uid_t uid;
    gid_t gid; // the user's primary group (user database), else the folder's group unless root's
};

// With root rights: the user who can change the data folder's path, else std::nullopt (no root
// rights, or every folder on the path is root's own). Walking the data folder's path from "/" down,
// each existing folder taken as it is (a link not followed), the first one that belongs to another
// user names that user. A root folder that others can write to (a shared one such as /tmp) before
// a name that is missing or that they could replace also makes the path another's: then the owner
// of the home folder, or the "nobody" account when root owns the home as well.
std::optional<Owner> foreignOwner();

// Gives this thread's file operations that owner's rights (the user's groups for the process,
// setfsgid, setfsuid for this thread), so the kernel refuses what the user could not do and what
// the client creates belongs to the user; nothing when there is no such owner. Linux keeps the fs
// ids per thread and resets them on execve, so a program started afterwards (the daemon) has full
// rights. Raises AppError when the switch does not take.
void adoptFileRights();

} // namespace UserRights
