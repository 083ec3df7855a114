#include "platform/userrights.h"

#include "platform/error.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace UserRights {

std::optional<Owner> foreignOwner()
{
    if (geteuid() != 0)
        return std::nullopt;
    for (const QString &folder :
         {QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), QDir::homePath()}) {
        struct stat st;
        if (folder.isEmpty() || ::lstat(QFile::encodeName(folder).constData(), &st) != 0)
            continue;
        if (st.st_uid == 0)
            return std::nullopt;
        return Owner{st.st_uid, st.st_gid};
    }
    return std::nullopt;
}

void adoptFileRights()
{
    const std::optional<Owner> owner = foreignOwner();
    if (!owner)
        return;
    // Each call returns the previous value; a second call shows whether the first one took.
    ::setfsgid(owner->gid);
    ::setfsuid(owner->uid);
    if (uid_t(::setfsuid(owner->uid)) != owner->uid || gid_t(::setfsgid(owner->gid)) != owner->gid)
        throw AppError(u"Cannot take the file rights of the data folder's owner"_s);
}

} // namespace UserRights
