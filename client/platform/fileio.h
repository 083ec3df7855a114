// File helpers shared by the INI object, the data folder and the daemon start. The client may run
// as root in a folder that belongs to the user: a write follows no symbolic link at the path's last
// component (folders on the way are taken as they are), and a read takes a regular file of bounded
// size only. When root serves a user, all of it runs with that user's file rights
// (UserRights::adoptFileRights), so the kernel refuses what the user could not do.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace FileIo {

// "<path>: <message>", the form of every file error the client raises.
QString errorText(const QString &path, const QString &message);
// Raises AppError with errorText(path, the system's message for error).
[[noreturn]] void raise(const QString &path, int error);
// Writes every byte or raises naming the path (a short write on a full disk included).
void writeAll(int fd, const QString &path, QByteArrayView bytes);

// Large enough for any real profile or list; a file (or a download) beyond it is refused.
inline constexpr qint64 maxFileSize = 64 * 1024 * 1024;

enum class Links
{
    Follow,
    Refuse
};
// Reads a regular file whole; std::nullopt when there is no file at the path. Anything else at the
// path (a FIFO, a device, a folder, a link with Links::Refuse), a file larger than maxBytes or a
// failed read raises AppError naming the file. Never blocks on a FIFO.
std::optional<QByteArray> readFile(const QString &path, qint64 maxBytes = maxFileSize,
                                   Links links = Links::Follow);

// Who may read a file the client creates: Shared, what the umask leaves of 0666; OwnerOnly, 0600
// whatever the umask, also for a file that was already there.
enum class Access
{
    Shared,
    OwnerOnly
};
// Leaves the open file to its owner alone: 0600, a folder 0700, whatever mode it had. Raises AppError
// naming the path when that is refused.
void restrictToOwner(int fd, const QString &path);

// Writes the bytes to a temporary file in the same folder and renames it onto the path, so a
// failed write leaves the old file whole. Raises AppError with the system's message.
void replaceFile(const QString &path, QByteArrayView bytes);
// Creates the file anew (an existing one is emptied; a link or anything but a regular file at the
// path is an error, and a FIFO never blocks) with the bytes.
void createFile(const QString &path, QByteArrayView bytes, Access access = Access::Shared);

} // namespace FileIo
