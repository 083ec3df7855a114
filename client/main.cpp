// The program block of Velmora.
#include "application.h"
#include "login.h"
#include "platform/daemon.h"
#include "platform/error.h"
#include "platform/rootenvironment.h"
#include "platform/userrights.h"

#include <QApplication>

#include <cstdio>

namespace {

int failed(const char *message)
{
    std::fprintf(stderr, "Velmora: %s\n", message);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    try {
        // Elevated through pkexec, the client serves the user it names, and nothing else of the
        // caller's environment reaches the toolkit or any library.
        const std::optional<UserRights::Account> user = UserRights::settleElevatedUser();
        if (user)
            RootEnvironment::replaceFor(*user);
        RootEnvironment::settleRuntimeFolder();
        // Started with root rights for a user, every file of the user's is handled with the user's
        // rights, the toolkit's own reads of the user's settings included.
        UserRights::adoptFileRights();
        if (user)
            RootEnvironment::leaveUnreadableWorkingFolder(*user);
    } catch (const AppError &e) {
        return failed(e.message().toUtf8().constData());
    }

    // The client takes no arguments: the toolkit sees none of its own options either.
    int toolkitArgc = argc > 0 ? 1 : 0;
    QApplication app(toolkitArgc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Corvant VPN"));
    // Only the sign-in window's close ends the run; hiding windows during a hand-over must not.
    QApplication::setQuitOnLastWindowClosed(false);
    Daemon::setProgramPath(QString::fromLocal8Bit(argv[0]));

    try {
        createWindows();
    } catch (const AppError &e) {
        return failed(e.message().toUtf8().constData());
    } catch (const std::exception &e) {
        return failed(e.what());
    }

    LoginForm->show();
    const int status = QApplication::exec();
    destroyWindows();
    return status;
}
