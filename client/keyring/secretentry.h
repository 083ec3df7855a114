// The client's one entry in the Secret Service and the words its keyring helper speaks; shared by the
// client and the helper, so it uses no Qt.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace SecretEntry {

// The longest code kept: a longer one is neither stored nor taken from the store.
inline constexpr std::size_t maxCodeBytes = 16 * 1024;

// A bus address in the environment, or a bus at $XDG_RUNTIME_DIR/bus. Without one GLib would start a
// bus of its own through dbus-launch, so nothing asks the Secret Service then.
bool sessionBusKnown();

// The stored code; std::nullopt when there is none, it is too long or the store cannot be read.
std::optional<std::string> lookup();
// Stores the code, replacing an earlier one; false when the store refused it or it cannot be stored
// whole (too long, or holding a NUL).
bool store(const std::string &code);

// The helper reads one request on its standard input and writes one answer on its standard output.
inline constexpr char readRequest[] = "read";
inline constexpr char storeRequest[] = "store\n"; // followed by the code
inline constexpr char foundAnswer[] = "found\n";  // followed by the code
inline constexpr char noneAnswer[] = "none";
inline constexpr char storedAnswer[] = "stored";
inline constexpr char failedAnswer[] = "failed";
inline constexpr char unavailableAnswer[] = "unavailable"; // the user has no session bus to reach

} // namespace SecretEntry
