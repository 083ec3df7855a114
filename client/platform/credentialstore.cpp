// libsecret pulls in GLib, whose headers use the word "signals": include it before any Qt header.
#include <libsecret/secret.h>

#include "platform/credentialstore.h"

#include "platform/datafolder.h"
#include "platform/inifile.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

const char *const serviceName = "Corvant VPN";
const char *const accountName = "access-code";

const SecretSchema *schema()
{
    static const SecretSchema *const s =
        secret_schema_new("com.corvantvpn.Velmora.AccessCode", SECRET_SCHEMA_NONE, "service",
                          SECRET_SCHEMA_ATTRIBUTE_STRING, "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return s;
}

// GLib would otherwise start a bus of its own through dbus-launch when it finds none.
bool sessionBusKnown()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + u"/bus"_s);
}

} // namespace

namespace CredentialStore {

QString readAccessCode()
{
    if (sessionBusKnown()) {
        GError *error = nullptr;
        gchar *secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", serviceName,
                                                    "account", accountName, nullptr);
        if (error)
            g_error_free(error);
        if (secret) {
            const QString code = QString::fromUtf8(secret);
            secret_password_free(secret);
            return code;
        }
    }
    IniFile config(DataFolder::filePath(u"config.ini"_s));
    const QString code = config.readString(u"Config"_s, u"Login"_s, QString());
    config.release();
    return code;
}

void storeAccessCode(const QString &code, IniFile &config)
{
    if (!sessionBusKnown())
        return;
    GError *error = nullptr;
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, "Corvant VPN access code", code.toUtf8().constData(), nullptr,
        &error, "service", serviceName, "account", accountName, nullptr);
    if (error)
        g_error_free(error);
    if (stored && config.hasKey(u"Config"_s, u"Login"_s))
        config.removeKey(u"Config"_s, u"Login"_s);
}

} // namespace CredentialStore
