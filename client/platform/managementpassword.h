// The management password: a fresh random secret for each daemon start, and the file it is read from.
#pragma once

#include <QByteArray>
#include <QString>

// 32 hexadecimal characters from the system's secure random source.
QByteArray makePassword();
// Writes the password as the file's first line, readable by its owner only, replacing any old file.
// Raises AppError when the file cannot be written.
void writePasswordFile(const QString &path, const QByteArray &password);
