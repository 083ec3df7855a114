// File-writing helpers shared by the INI object and the data folder.
#pragma once

#include <QByteArrayView>
#include <QString>

class QFileDevice;

namespace FileIo {

// "<path>: <message>", the form of every file error the client raises.
QString errorText(const QString &path, const QString &message);
// Writes every byte to the open file; raises AppError with the system's message when a write fails.
void writeAll(QFileDevice &file, const QString &path, QByteArrayView bytes);

} // namespace FileIo
