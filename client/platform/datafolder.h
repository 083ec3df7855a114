// The per-user data folder, the window-position rules and the file-replacement rule.
#pragma once

#include "platform/fileio.h"

#include <QPoint>
#include <QString>

#include <optional>

class IniFile;

namespace DataFolder {

// <data home>/Application Support/quorly (UserRights::dataHome()), worked out afresh at every call.
QString path();
// path() + "/" + name
QString filePath(const QString &name);
// Creates the folder with its parents when missing: the parents as the umask allows, the folder itself
// 0700 (it holds the tunnel's key); reports nothing. A folder that is there stays as it is.
void create();

// A window at current moved to LoginFormTop / LoginFormLeft of "config.ini", each coordinate taken
// only when its saved value is greater than 0; std::nullopt when neither is (the window stays put).
std::optional<QPoint> restoredPosition(QPoint current);
// Writes a window's top (y) and left (x) into an open "config.ini" object.
void writePosition(IniFile &config, QPoint position);
// Opens "config.ini", writes the position and releases it.
void savePosition(QPoint position);

// Deletes the file (or link) when it exists; raises AppError with the system's message on failure.
void discardFile(const QString &path);
// Creates the file anew with the text as UTF-8, no byte-order mark, nothing added
// (FileIo::createFile: a link or anything but a regular file at the path is an error).
void writeTextFile(const QString &path, const QString &text, FileIo::Access access = FileIo::Access::Shared);

} // namespace DataFolder
