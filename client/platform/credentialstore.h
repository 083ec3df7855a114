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

// How long the keyring helper of a root client may take before the store counts as unavailable
// (25 s unless a test sets less).
void setHelperTimeLimit(int milliseconds);

} // namespace CredentialStore
