#include "application.h"

#include "connect.h"
#include "login.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>

using namespace Qt::StringLiterals;

namespace {

QMenuBar *applicationMenu = nullptr;
bool ending = false;

void addCloseCommand(QWidget &window)
{
    auto *close = new QAction(u"Close"_s, &window);
    close->setShortcuts(QKeySequence::Close);
    close->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(close, &QAction::triggered, &window, [&window] { window.close(); });
    window.addAction(close);
}

void addApplicationMenu()
{
    // A parentless menu bar is the application menu where the desktop has one.
    applicationMenu = new QMenuBar(nullptr);
    QMenu *menu = applicationMenu->addMenu(u"&File"_s);
    QAction *quit = menu->addAction(u"&Quit"_s);
    quit->setMenuRole(QAction::QuitRole);
    // Some desktops bind no standard Quit key; Ctrl+Q is the common one.
    const QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    quit->setShortcuts(quitKeys.isEmpty() ? QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Q)}
                                          : quitKeys);
    quit->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(quit, &QAction::triggered, qApp, [] {
        // Closing the main window ends the program; when its close query fails, the program ends all the
        // same.
        LoginForm->close();
        endProgram();
    });
    LoginForm->addAction(quit);
    ConnectForm->addAction(quit);
}

} // namespace

void createWindows()
{
    ending = false;
    LoginForm = new TLoginForm;
    LoginForm->FormCreate(LoginForm);
    ConnectForm = new TConnectForm;
    ConnectForm->FormCreate(ConnectForm);
    addCloseCommand(*LoginForm);
    addCloseCommand(*ConnectForm);
    addApplicationMenu();
}

void destroyWindows()
{
    delete applicationMenu;
    applicationMenu = nullptr;
    delete ConnectForm;
    ConnectForm = nullptr;
    delete LoginForm;
    LoginForm = nullptr;
}

void endProgram()
{
    ending = true;
    // Not quit(): that closes every window first, the connection window with its handlers.
    QCoreApplication::exit(0);
}

bool programEnding()
{
    return ending;
}
