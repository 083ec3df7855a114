/*
 * Reads and writes the single Secret Service password the client keeps, found by its service and
 * account attribute values under a schema built once. Both the client and its keyring helper reach
 * the store only through these calls.
 */
#include "keyring/secretentry.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <sys/stat.h>

namespace SecretEntry {

namespace {

const char *const serviceName = "Corvant VPN";
const char *const accountName = "access-code";

const SecretSchema *schema()
{
    // Built on first use and kept for the life of the process; lookup and store match on the same
    // two attribute values, so a store replaces the entry that lookup finds.
    static const SecretSchema *const s =
        secret_schema_new("com.corvantvpn.Velmora.AccessCode", SECRET_SCHEMA_NONE, "service",
                          SECRET_SCHEMA_ATTRIBUTE_STRING, "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return s;
}

} // namespace

bool sessionBusKnown()
{
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    return runtime && *runtime && ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0;
}

std::optional<std::string> lookup()
{
    GError *error = nullptr;
    gchar *secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", serviceName, "account",
                                                accountName, nullptr);
    // The error is dropped, so a failed read gives the same nullopt as a missing entry.
    g_clear_error(&error);
    if (!secret)
        return std::nullopt;
    std::optional<std::string> code(secret);
    secret_password_free(secret);
    if (code->size() > maxCodeBytes)
        return std::nullopt;
    return code;
}

bool store(const std::string &code)
{
    if (code.size() > maxCodeBytes || code.find('\0') != std::string::npos)
        return false;
    GError *error = nullptr;
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, "Corvant VPN access code", code.c_str(), nullptr, &error,
        "service", serviceName, "account", accountName, nullptr);
    g_clear_error(&error);
    return stored;
}

} // namespace SecretEntry
