/*
 * Reads each host from section Config of config.ini in the data folder, opening and releasing the
 * file on every call, and falls back to the built-in default.
 */
#include "platform/settings.h"

#include "platform/datafolder.h"
#include "platform/hostdefaults.h"
#include "platform/inifile.h"

using namespace Qt::StringLiterals;

namespace {

QString readSetting(const QString &key, const QString &defaultValue)
{
    IniFile config(DataFolder::filePath(u"config.ini"_s));
    const QString value = config.readString(u"Config"_s, key, defaultValue);
    config.release();
    // A key present but empty also gives the default, not an empty host.
    return value.isEmpty() ? defaultValue : value;
}

} // namespace

namespace Settings {

QString webHost()
{
    return readSetting(u"WebHost"_s, QStringLiteral(VELMORA_WEB_HOST));
}

QString apiHost()
{
    return readSetting(u"ApiHost"_s, QStringLiteral(VELMORA_API_HOST));
}

} // namespace Settings
