// A user or group id given as text (an argument, PKEXEC_UID); shared by the client and its keyring
// helper, so it uses no Qt.
#pragma once

#include <cstring>
#include <string>
#include <sys/types.h>

namespace UserId {

// Decimal digits only, within uid_t; (uid_t)-1 means "unchanged" to the set-id calls and is refused.
inline bool parse(const char *text, unsigned long &id)
{
    const std::size_t length = text ? std::strlen(text) : 0;
    if (length == 0 || length > 10 || std::strspn(text, "0123456789") != length)
        return false;
    id = std::stoul(text);
    return id < static_cast<unsigned long>(static_cast<uid_t>(-1));
}

} // namespace UserId
