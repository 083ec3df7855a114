// What the fuzz targets share: a private home for the client's files and an offscreen application.
#pragma once

#include "application.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QFontMetrics>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace Fuzz {

// Points HOME and the XDG folders at a fresh temporary folder and shuts out the session bus, so a
// target never reads or writes the real user's files or keyring. Call before any Qt object exists.
inline QString privateHome()
{
    static QTemporaryDir *home = [] {
        auto *dir = new QTemporaryDir;
        if (!dir->isValid())
            std::abort();
        const QByteArray path = QFile::encodeName(dir->path());
        setenv("HOME", path.constData(), 1);
        setenv("XDG_DATA_HOME", (path + "/.local/share").constData(), 1);
        setenv("XDG_CONFIG_HOME", (path + "/.config").constData(), 1);
        setenv("XDG_RUNTIME_DIR", path.constData(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", (path + "/no-bus").constData(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return dir;
    }();
    return home->path();
}

// One offscreen QApplication for the whole run; libFuzzer's own arguments never reach Qt.
inline void application()
{
    privateHome();
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    Q_UNUSED(app);
}

// Both windows of the client, as the running client has them; call from LLVMFuzzerInitialize, so
// that what Qt sets up once for a whole run (the font database, caches) is not taken for a leak of
// one input.
inline void windows()
{
    application();
    createWindows();
    (void)QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("Connected"));
}

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Replaces the file at path with exactly these bytes.
inline void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        std::abort();
}

} // namespace Fuzz
