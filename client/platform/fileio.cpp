/*
 * Implements the FileIo helpers on raw POSIX descriptors, turning every failure into an AppError
 * carrying the "<path>: <message>" text of errorText. readFile uses fstat on the opened descriptor
 * to check for a regular file within the size bound, then reads it in 64 KiB chunks. replaceFile
 * fills a hidden sibling made by mkostemp and renames it over the target, while createFile
 * truncates the file in place. Both write through writeAll and finish with closeChecked, so a
 * short write or a failed close raises.
 */
#include "platform/fileio.h"

#include "platform/error.h"
#include "platform/uniquefd.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

void closeChecked(UniqueFd &fd, const QString &path)
{
    // A close interrupted by a signal is let pass. Any other failure raises, since a write error
    // can first show at close and the file would otherwise count as written.
    if (fd.close() != 0 && errno != EINTR)
        FileIo::raise(path, errno);
}

mode_t newFileMode()
{
    // The umask can only be read by setting it, so it is set to 0 and put back at once. With umask
    // 022 the result is 0666 & ~022 = 0644, the mode a plain open would give.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

namespace FileIo {

QString errorText(const QString &path, const QString &message)
{
    return path + u": "_s + message;
}

void raise(const QString &path, int error)
{
    throw AppError(errorText(path, QString::fromLocal8Bit(std::strerror(error))));
}

// A full disk first shows as a short write without an error; only the next write reports it.
void writeAll(int fd, const QString &path, QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 while bytes remain is taken as a full disk (ENOSPC), so the loop cannot
        // spin on a write that makes no progress.
        if (n <= 0)
            raise(path, n < 0 ? errno : ENOSPC);
        done += n;
    }
}

std::optional<QByteArray> readFile(const QString &path, qint64 maxBytes, Links links)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO. With Links::Refuse, O_NOFOLLOW makes a
    // link at the last component fail with ELOOP.
    const int flags =
        O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
    UniqueFd fd(::open(QFile::encodeName(path).constData(), flags));
    if (!fd) {
        // A missing file, or a file standing where a folder of the path should be, counts as no
        // file.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        if (errno == ELOOP && links == Links::Refuse)
            throw AppError(errorText(path, u"is a symbolic link"_s));
        raise(path, errno);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        raise(path, errno);
    if (!S_ISREG(st.st_mode))
        throw AppError(errorText(path, S_ISDIR(st.st_mode) ? u"Is a directory"_s : u"not a regular file"_s));
    if (st.st_size > maxBytes)
        throw AppError(errorText(path, u"file too large"_s));
    QByteArray bytes;
    bytes.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0)
            return bytes;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            raise(path, errno);
        if (bytes.size() + n > maxBytes) // it grew while we read
            throw AppError(errorText(path, u"file too large"_s));
        bytes.append(buffer, qsizetype(n));
    }
}

void restrictToOwner(int fd, const QString &path)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        raise(path, errno);
    if (::fchmod(fd, S_ISDIR(st.st_mode) ? 0700 : 0600) != 0)
        raise(path, errno);
}

void replaceFile(const QString &path, QByteArrayView bytes)
{
    const QByteArray target = QFile::encodeName(path);
    // The temporary sits in the target's folder so the rename stays on one file system.
    // "/x/config.ini" gives "/x/.config.ini.XXXXXX", and mkostemp fills in the X's.
    QByteArray temporary = QFile::encodeName(QFileInfo(path).absolutePath()) + "/.";
    temporary += QFile::encodeName(QFileInfo(path).fileName()) + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd)
        raise(path, errno);
    try {
        struct stat old;
        // lstat does not follow a link. Only a regular file at the path passes on its permission
        // bits, and 07777 keeps the set-id and sticky bits. A link, anything else or no file gets
        // the umask-based mode.
        const bool regular = ::lstat(target.constData(), &old) == 0 && S_ISREG(old.st_mode);
        ::fchmod(fd.get(), regular ? old.st_mode & 07777 : newFileMode());
        writeAll(fd.get(), path, bytes);
        closeChecked(fd, path);
    } catch (...) {
        ::unlink(temporary.constData());
        throw;
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        raise(path, error);
    }
}

void createFile(const QString &path, QByteArrayView bytes, Access access)
{
    // O_NONBLOCK: a FIFO planted at the path opens at once, or fails with ENXIO while nobody reads it,
    // instead of waiting for a reader.
    UniqueFd fd(::open(QFile::encodeName(path).constData(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                       access == Access::OwnerOnly ? 0600 : 0666));
    struct stat st;
    // ENXIO means a FIFO with no reader. It falls through to the same "not a regular file" error
    // as any other non-regular file.
    if (!fd && errno != ENXIO)
        raise(path, errno);
    if (fd && ::fstat(fd.get(), &st) != 0)
        raise(path, errno);
    if (!fd || !S_ISREG(st.st_mode))
        throw AppError(errorText(path, u"not a regular file"_s));
    // Before a byte is written: a file that was there keeps its mode through O_TRUNC.
    if (access == Access::OwnerOnly)
        restrictToOwner(fd.get(), path);
    writeAll(fd.get(), path, bytes);
    closeChecked(fd, path);
}

} // namespace FileIo
