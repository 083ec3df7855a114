// The environment of a root client: what it keeps of the one it was started with.
#pragma once

#include "platform/userrights.h"

namespace RootEnvironment {

// The fixed search path of an elevated client (the daemon stop pipeline runs through the shell).
inline constexpr char searchPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Replaces the whole environment of a client elevated for that user, before anything reads it: the
// display (DISPLAY, XAUTHORITY) as received, since the display's cookie is read with the user's file
// rights only; the user's HOME, USER and LOGNAME from the user database; a fixed PATH and LANG; and a
// session bus address that no D-Bus library can use, so that none connects to a bus or starts one.
// Nothing else: no caller-chosen library, plug-in, toolkit or XDG setting reaches the root process.
// The working folder stays the caller's (security passes it on), where the language file lives.
void replaceFor(const UserRights::Account &user);

// pkexec run by hand starts the client in root's home, where the user's file rights cannot look for
// the language file: a working folder the user cannot read becomes the user's home (else "/").
// Call it after UserRights::adoptFileRights().
void leaveUnreadableWorkingFolder(const UserRights::Account &user);

// Qt's runtime folder (XDG_RUNTIME_DIR, else its fallback /tmp/runtime-root), checked or made now,
// with root's own file rights, so that the toolkit never makes root's runtime folder with a user's.
// Call it before UserRights::adoptFileRights(); nothing without root rights.
void settleRuntimeFolder();

} // namespace RootEnvironment
