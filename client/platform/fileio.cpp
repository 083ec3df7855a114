#include "platform/fileio.h"

#include "platform/error.h"

#include <QFileDevice>

using namespace Qt::StringLiterals;

namespace FileIo {

QString errorText(const QString &path, const QString &message)
{
    return path + u": "_s + message;
}

void writeAll(QFileDevice &file, const QString &path, QByteArrayView bytes)
{
    // A full disk first shows as a short write without an error; only the next write reports it.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            throw AppError(errorText(path, file.errorString()));
        done += qsizetype(n);
    }
    if (!file.flush())
        throw AppError(errorText(path, file.errorString()));
}

} // namespace FileIo
