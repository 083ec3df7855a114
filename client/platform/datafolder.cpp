/*
 * Builds paths under the user's data home ("Application Support/quorly"), creates that folder for
 * its owner alone, keeps the login window position in the Config section of "config.ini", and
 * removes or writes single files. Readers open "config.ini" and release it at once; writePosition
 * writes into a caller's open IniFile, while savePosition opens, writes and releases its own.
 */
#include "platform/datafolder.h"

#include "platform/error.h"
#include "platform/fileio.h"
#include "platform/inifile.h"
#include "platform/uniquefd.h"
#include "platform/userrights.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString configSection = u"Config"_s;
const QString topKey = u"LoginFormTop"_s;
const QString leftKey = u"LoginFormLeft"_s;

// An empty folder gives the bare name, and a trailing slash is not doubled: "/home/u/" and "x"
// give "/home/u/x".
QString joinPath(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

} // namespace

namespace DataFolder {

QString path()
{
    return joinPath(UserRights::dataHome(), u"Application Support"_s) + u"/quorly"_s;
}

QString filePath(const QString &name)
{
    return path() + u'/' + name;
}

void create()
{
    const QString folder = path();
    // An existing folder is kept with its rights untouched.
    if (QFileInfo(folder).isDir())
        return;
    QDir().mkpath(QFileInfo(folder).path());
    const QByteArray name = QFile::encodeName(folder);
    // A failed mkdir ends here silently, the new folder's rights unrestricted.
    if (::mkdir(name.constData(), 0700) != 0)
        return;
    // The umask may have taken the owner's own rights from the new folder.
    const UniqueFd made(::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    try {
        if (made)
            FileIo::restrictToOwner(made.get(), folder);
    } catch (const AppError &) {
        // Not reported: the file operations that follow fail on their own.
    }
}

std::optional<QPoint> restoredPosition(QPoint current)
{
    IniFile config(filePath(u"config.ini"_s));
    const int top = config.readInteger(configSection, topKey, 0);
    const int left = config.readInteger(configSection, leftKey, 0);
    config.release();
    // Zero or negative values count as unset, and only both unset gives nothing: top 120, left 0
    // returns current with y 120 and x kept.
    if (top <= 0 && left <= 0)
        return std::nullopt;
    if (top > 0)
        current.setY(top);
    if (left > 0)
        current.setX(left);
    return current;
}

void writePosition(IniFile &config, QPoint position)
{
    config.writeInteger(configSection, topKey, position.y());
    config.writeInteger(configSection, leftKey, position.x());
}

void savePosition(QPoint position)
{
    IniFile config(filePath(u"config.ini"_s));
    writePosition(config, position);
    config.release();
}

void discardFile(const QString &path)
{
    // exists() follows a link: a dangling link is left alone, a live one is removed itself.
    const QFileInfo info(path);
    // A missing path is no error, and a folder is never removed.
    if (!info.exists() || info.isDir())
        return;
    QFile file(path);
    if (!file.remove())
        throw AppError(FileIo::errorText(path, file.errorString()));
}

void writeTextFile(const QString &path, const QString &text, FileIo::Access access)
{
    FileIo::createFile(path, text.toUtf8(), access);
}

} // namespace DataFolder
