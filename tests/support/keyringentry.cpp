// keyring-entry lookup|count|store|clear: the client's access-code entry as any other Secret Service
// client of the session sees it, found by its service and account names; store takes the code on stdin.
#include <libsecret/secret.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

namespace {

// Found by names alone; stored under the client's schema, as another run of the client stores it.
const SecretSchema *schema(const char *name, SecretSchemaFlags flags)
{
    // Both attributes are strings; the flags decide whether the schema name itself must match.
    return secret_schema_new(name, flags, "service", SECRET_SCHEMA_ATTRIBUTE_STRING, "account",
                             SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
}

// Uses "failed" when a call reports failure without a GError; exits 2, the same status as bad
// usage.
int fail(GError *error)
{
    std::fprintf(stderr, "keyring-entry: %s\n", error ? error->message : "failed");
    g_clear_error(&error);
    return 2;
}

} // namespace

// Exit status is 0 on success, 1 when lookup finds no entry, and 2 for any error or wrong
// arguments.
int main(int argc, char **argv)
{
    const char *const service = "Corvant VPN";
    const char *const account = "access-code";
    // SECRET_SCHEMA_DONT_MATCH_NAME makes lookup, count and clear match by the two attributes
    // alone, so the name "any" is never compared and entries under any schema are found.
    const SecretSchema *byNames = schema("any", SECRET_SCHEMA_DONT_MATCH_NAME);
    GError *error = nullptr;
    if (argc == 2 && std::strcmp(argv[1], "lookup") == 0) {
        gchar *secret = secret_password_lookup_sync(byNames, nullptr, &error, "service", service, "account",
                                                    account, nullptr);
        if (error)
            return fail(error);
        // No error and no secret means no matching entry, reported as 1 rather than as a failure.
        if (!secret)
            return 1;
        // Printed without a newline so the caller can compare the exact code.
        std::fputs(secret, stdout);
        secret_password_free(secret);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "count") == 0) {
        // SECRET_SEARCH_ALL returns every match rather than only the first, so duplicate entries
        // show as a count above 1.
        GList *items = secret_password_search_sync(byNames, SECRET_SEARCH_ALL, nullptr, &error, "service",
                                                   service, "account", account, nullptr);
        if (error)
            return fail(error);
        std::printf("%u", g_list_length(items));
        g_list_free_full(items, g_object_unref);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "store") == 0) {
        // Takes all of stdin, trailing newline included; c_str() below ends the secret at its
        // first NUL byte.
        const std::string code{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
        if (!secret_password_store_sync(schema("com.corvantvpn.Velmora.AccessCode", SECRET_SCHEMA_NONE),
                                        SECRET_COLLECTION_DEFAULT, "stored by a test", code.c_str(), nullptr,
                                        &error, "service", service, "account", account, nullptr))
            return fail(error);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "clear") == 0) {
        // Only the GError counts, so clearing when nothing matches still exits 0.
        secret_password_clear_sync(byNames, nullptr, &error, "service", service, "account", account, nullptr);
        return error ? fail(error) : 0;
    }
    std::fputs("usage: keyring-entry lookup|count|store|clear\n", stderr);
    return 2;
}
