#include "platform/fileio.h"

#include "platform/error.h"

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

[[noreturn]] void raise(const QString &path, int error)
{
    throw AppError(FileIo::errorText(path, QString::fromLocal8Bit(std::strerror(error))));
}

// A full disk first shows as a short write without an error; only the next write reports it.
void writeAll(int fd, const QString &path, QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            raise(path, n < 0 ? errno : ENOSPC);
        done += n;
    }
}

void closeChecked(int fd, const QString &path)
{
    if (::close(fd) != 0 && errno != EINTR)
        raise(path, errno);
}

mode_t newFileMode()
{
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

void replaceFile(const QString &path, QByteArrayView bytes)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary = QFile::encodeName(QFileInfo(path).absolutePath()) + "/.";
    temporary += QFile::encodeName(QFileInfo(path).fileName()) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        raise(path, errno);
    try {
        struct stat old;
        const bool regular = ::lstat(target.constData(), &old) == 0 && S_ISREG(old.st_mode);
        ::fchmod(fd, regular ? old.st_mode & 07777 : newFileMode());
        writeAll(fd, path, bytes);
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

void createFile(const QString &path, QByteArrayView bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        raise(path, errno);
    try {
        writeAll(fd, path, bytes);
    } catch (...) {
        ::close(fd);
        throw;
    }
    closeChecked(fd, path);
}

} // namespace FileIo
