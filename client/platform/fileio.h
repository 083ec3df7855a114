// File-writing helpers shared by the INI object and the data folder. Neither follows a symbolic
// link at the path: the client may run as root in a folder that belongs to the user.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace FileIo {

// "<path>: <message>", the form of every file error the client raises.
QString errorText(const QString &path, const QString &message);

// Writes the bytes to a temporary file in the same folder and renames it onto the path, so a
// failed write leaves the old file whole. Raises AppError with the system's message.
void replaceFile(const QString &path, QByteArrayView bytes);
// Creates the file anew (an existing one is emptied; a link at the path is an error) with the bytes.
void createFile(const QString &path, QByteArrayView bytes);

} // namespace FileIo
