#include "platform/rootenvironment.h"

#include "platform/uniquefd.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace RootEnvironment {

void replaceFor(const UserRights::Account &user)
{
    std::vector<std::pair<const char *, QByteArray>> kept;
    for (const char *name : {"DISPLAY", "XAUTHORITY"}) {
        if (const char *value = std::getenv(name))
            kept.emplace_back(name, QByteArray(value));
    }
    kept.emplace_back("HOME", user.home);
    kept.emplace_back("USER", user.name);
    kept.emplace_back("LOGNAME", user.name);
    kept.emplace_back("PATH", QByteArray(searchPath));
    kept.emplace_back("LANG", QByteArray("C.UTF-8"));
    // libdbus and GLib both refuse an unknown transport at once; an unset address would make them
    // autolaunch a bus.
    kept.emplace_back("DBUS_SESSION_BUS_ADDRESS", QByteArray("disabled:"));
    ::clearenv();
    for (const auto &[name, value] : kept)
        ::setenv(name, value.constData(), 1);
}

void leaveUnreadableWorkingFolder(const UserRights::Account &user)
{
    const UniqueFd here(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (here || errno != EACCES)
        return;
    if (::chdir(user.home.constData()) != 0) {
        [[maybe_unused]] const int ignored = ::chdir("/");
    }
}

void settleRuntimeFolder()
{
    if (::geteuid() != 0)
        return;
    // Qt's own fallback, named here so that it does not warn of the variable missing.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(QDir::tempPath()) + "/runtime-root");
    // Qt makes the folder when missing and takes it only when it is root's own, 0700, no link.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
}

} // namespace RootEnvironment
