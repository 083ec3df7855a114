// The file rights of the user whose folders a root client works in.
#pragma once

#include <optional>
#include <sys/types.h>

namespace UserRights {

struct Owner
{
    uid_t uid;
    gid_t gid;
};

// The owner of the data home (or, while it is missing, of the home folder), not following a link
// there, when this process has root rights and that owner is another user; else std::nullopt.
std::optional<Owner> foreignOwner();

// Gives this thread's file operations that owner's rights (setfsgid, setfsuid), so the kernel
// refuses what the user could not do and what the client creates belongs to the user; nothing when
// there is no such owner. Linux keeps these rights per thread and resets them on execve, so a program
// started afterwards (the daemon) has full rights. Raises AppError when the switch does not take.
void adoptFileRights();

} // namespace UserRights
