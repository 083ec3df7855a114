#include "platform/datafolder.h"

#include "platform/error.h"
#include "platform/fileio.h"
#include "platform/inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

const QString configSection = u"Config"_s;
const QString topKey = u"LoginFormTop"_s;
const QString leftKey = u"LoginFormLeft"_s;

QString joinPath(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

QString readSetting(const QString &key, const QString &defaultValue)
{
    IniFile config(DataFolder::filePath(u"config.ini"_s));
    const QString value = config.readString(configSection, key, defaultValue);
    config.release();
    return value.isEmpty() ? defaultValue : value;
}

} // namespace

namespace DataFolder {

QString path()
{
    return joinPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                    u"Application Support"_s) +
           u"/quorly"_s;
}

QString filePath(const QString &name)
{
    return path() + u'/' + name;
}

void create()
{
    const QString folder = path();
    if (!QFileInfo(folder).isDir())
        QDir().mkpath(folder);
}

void restorePosition(QWidget &window)
{
    IniFile config(filePath(u"config.ini"_s));
    const int top = config.readInteger(configSection, topKey, 0);
    if (top > 0)
        window.move(window.x(), top);
    const int left = config.readInteger(configSection, leftKey, 0);
    if (left > 0)
        window.move(left, window.y());
    config.release();
}

void writePosition(IniFile &config, const QWidget &window)
{
    config.writeInteger(configSection, topKey, window.y());
    config.writeInteger(configSection, leftKey, window.x());
}

void savePosition(const QWidget &window)
{
    IniFile config(filePath(u"config.ini"_s));
    writePosition(config, window);
    config.release();
}

void discardFile(const QString &path)
{
    // exists() follows a link: a dangling link is left alone, a live one is removed itself.
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return;
    QFile file(path);
    if (!file.remove())
        throw AppError(FileIo::errorText(path, file.errorString()));
}

void writeTextFile(const QString &path, const QString &text)
{
    FileIo::createFile(path, text.toUtf8());
}

} // namespace DataFolder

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
