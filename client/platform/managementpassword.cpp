#include "platform/managementpassword.h"

#include "platform/error.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void fail(const QString &path, int error)
{
    throw AppError(QFileInfo(path).fileName() + u": "_s + qt_error_string(error));
}

} // namespace

QByteArray makePassword()
{
    std::array<quint32, 4> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.data()), sizeof(words)).toHex();
}

void writePasswordFile(const QString &path, const QByteArray &password)
{
    const QByteArray name = QFile::encodeName(path);
    // A file left by an earlier run is replaced, never reused: its mode or owner could be anything.
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        fail(path, errno);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(path, errno);

    const QByteArray line = password + '\n';
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(name.constData());
            fail(path, error);
        }
        done += n;
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(name.constData());
        fail(path, error);
    }
}
