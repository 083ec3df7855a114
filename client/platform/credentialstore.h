// The access-code store on the Secret Service (libsecret), with the fallback to an older "config.ini".
#pragma once

#include <QString>

class IniFile;

namespace CredentialStore {

// The stored code; without one (or without a store), Login of "config.ini", else empty.
// An unreadable "config.ini" raises AppError.
QString readAccessCode();
// Stores the code, then removes Login from the caller's open "config.ini". Never fails towards the caller.
void storeAccessCode(const QString &code, IniFile &config);

} // namespace CredentialStore
