// The access-code store against a real gnome-keyring, checked as the keyring's owner sees it. Built
// plainly it runs in the test's own session and calls the Secret Service in-process; built with
// SERVING_USER it is a root client serving the user 65534, whose session runs beside it
// (support/with-user-keyring), and every call goes through the keyring helper.
#include "platform/credentialstore.h"
#include "platform/daemon.h"
#include "platform/datafolder.h"
#include "platform/inifile.h"
#include "platform/uniquefd.h"
#include "platform/userrights.h"
#include "requires.h"
#include "testfiles.h"

#include <QProcess>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

#ifdef SERVING_USER
constexpr bool servingUser = true;
#else
constexpr bool servingUser = false;
#endif
constexpr uid_t user = 65534;
const QByteArray bom = "\xEF\xBB\xBF";
const qsizetype maxCode = 16 * 1024;

struct Run
{
    int exitCode = -1; // also when it did not end normally in time
    QByteArray output;
};

Run run(QProcess &process, const QString &program, const QStringList &args, const QByteArray &input)
{
    process.start(program, args);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), process.readAllStandardOutput()};
}

// keyring-entry run by the keyring's owner: 0 found or done, 1 no entry.
Run asOwner(const QString &command, const QByteArray &input = QByteArray())
{
    QProcess tool;
    // Opened with root's file rights and started from the descriptor: the build may lie where the
    // user cannot pass.
    UniqueFd program;
    if (servingUser) {
        const UserRights::RootFileRights root;
        program.reset(::open(KEYRING_ENTRY, O_RDONLY | O_CLOEXEC));
    }
    if (servingUser) {
        const QByteArray word = command.toUtf8();
        tool.setChildProcessModifier([fd = program.get(), word] {
            if (fd < 0 || setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)
                _exit(99);
            char name[] = "keyring_entry";
            char *argv[] = {name, const_cast<char *>(word.constData()), nullptr};
            ::fexecve(fd, argv, environ);
            _exit(98);
        });
    }
    return run(tool, QStringLiteral(KEYRING_ENTRY), {command}, input);
}

// Takes connections and never answers, as a hung bus does.
UniqueFd silentSocket(const QString &path)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (!fd || size_t(name.size()) >= sizeof address.sun_path)
        return {};
    memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 4) != 0)
        return {};
    return fd;
}

} // namespace

class TestCredentialStore : public QObject
{
    Q_OBJECT

    QString config() const { return DataFolder::filePath(u"config.ini"_s); }

    void helperTakesNoneOfOurEnvironment()
    {
        const QString marker = QDir::home().filePath(u"bus-program-ran"_s);
        const QString program = QDir::home().filePath(u"bus-program"_s);
        TestFiles::write(program, "#!/bin/sh\ntouch '" + QFile::encodeName(marker) + "'\n");
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                                   QFile::ExeOther));
        const QList<QByteArray> names{"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "HOME"};
        QList<QByteArray> saved;
        for (const QByteArray &name : names)
            saved << qgetenv(name.constData());
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unixexec:path=" + QFile::encodeName(program));
        qputenv("XDG_RUNTIME_DIR", "/nonexistent");
        qputenv("HOME", "/root");
        IniFile ini(config());
        CredentialStore::storeAccessCode(u"through the user's own bus"_s, ini);
        const QString read = CredentialStore::readAccessCode();
        for (qsizetype i = 0; i < names.size(); ++i)
            qputenv(names[i].constData(), saved[i]);
        QCOMPARE(read, u"through the user's own bus"_s);
        QCOMPARE(asOwner(u"lookup"_s).output, "through the user's own bus"_ba);
        QVERIFY(!QFileInfo::exists(marker));
    }

private slots:
    void initTestCase()
    {
        if (servingUser) {
            VELMORA_REQUIRE(geteuid() == 0, "a root client serving another user needs root");
            const QByteArray noSession = qgetenv("VELMORA_NO_USER_SESSION");
            VELMORA_REQUIRE(noSession.isEmpty(), noSession.constData());
            // As the client does: the user's files are handled with the user's rights.
            UserRights::adoptFileRights();
            const std::optional<UserRights::Owner> owner = UserRights::servedOwner();
            QVERIFY(owner);
            QCOMPARE(owner->uid, user);
        } else {
            QVERIFY(!UserRights::foreignOwner());
            QVERIFY(!UserRights::servedOwner());
        }
        Daemon::setProgramPath(QStringLiteral(VELMORA_BIN_DIR "/Velmora"));
        DataFolder::create();
    }

    void init()
    {
        QCOMPARE(asOwner(u"clear"_s).exitCode, 0);
        QFile::remove(config());
    }

    void storeThenRead_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("plain") << u"A1B2C3D4"_s;
        QTest::newRow("shell, INI and line-end characters") << u"a b;c=d$(x)'\"\n[e]\\\r\nz"_s;
        QTest::newRow("non-ASCII") << u"ключ-Ä-𝄞"_s;
        QTest::newRow("at the bound") << QString(maxCode, u'x');
    }
    void storeThenRead()
    {
        QFETCH(QString, code);
        QCOMPARE(CredentialStore::readAccessCode(), QString());
        IniFile ini(config());
        CredentialStore::storeAccessCode(code, ini);
        QVERIFY(!ini.isChanged());
        ini.release();
        QVERIFY(!QFileInfo::exists(config()));

        QCOMPARE(asOwner(u"count"_s).output, "1"_ba);
        const Run entry = asOwner(u"lookup"_s);
        QCOMPARE(entry.exitCode, 0);
        QCOMPARE(QString::fromUtf8(entry.output), code);
        QCOMPARE(CredentialStore::readAccessCode(), code);
    }

    void secondStoreReplaces()
    {
        IniFile ini(config());
        CredentialStore::storeAccessCode(u"first"_s, ini);
        CredentialStore::storeAccessCode(u"second"_s, ini);
        QCOMPARE(asOwner(u"count"_s).output, "1"_ba);
        QCOMPARE(asOwner(u"lookup"_s).output, "second"_ba);
        QCOMPARE(CredentialStore::readAccessCode(), u"second"_s);
    }

    void storeWinsOverOldLogin()
    {
        TestFiles::write(config(), "[Config]\nLogin=old\n");
        {
            IniFile ini(u"/nonexistent/other.ini"_s);
            CredentialStore::storeAccessCode(u"new"_s, ini);
        }
        QCOMPARE(CredentialStore::readAccessCode(), u"new"_s);
    }

    void oldLoginMovesIntoTheStore()
    {
        TestFiles::write(config(), "[config]\nServer=de\nlogin=OLD-CODE\nLoginFormTop=5\n");
        QCOMPARE(CredentialStore::readAccessCode(), u"OLD-CODE"_s);
        QCOMPARE(TestFiles::read(config()),
                 QByteArray("[config]\nServer=de\nlogin=OLD-CODE\nLoginFormTop=5\n"));

        IniFile ini(config());
        CredentialStore::storeAccessCode(u"OLD-CODE"_s, ini);
        QVERIFY(ini.isChanged());
        ini.release();
        QCOMPARE(TestFiles::read(config()), bom + "[config]\nServer=de\nLoginFormTop=5\n\n");
        QCOMPARE(asOwner(u"lookup"_s).output, "OLD-CODE"_ba);
        QCOMPARE(CredentialStore::readAccessCode(), u"OLD-CODE"_s);
    }

    // In-process, without an address in the environment the bus is found as $XDG_RUNTIME_DIR/bus.
    // Serving the user, the helper finds the user's bus at its standard place, and nothing of the
    // root client's environment steers it: not a bus address that runs a program, nor another
    // runtime folder or home.
    void busInTheRuntimeFolder()
    {
        if (servingUser)
            return helperTakesNoneOfOurEnvironment();
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray prefix = "unix:path=";
        if (!address.startsWith(prefix))
            return QTest::qSkip("the session bus has no socket path to link to", __FILE__, __LINE__);
        const QString socket = QFile::decodeName(address.mid(prefix.size()).split(',').first());
        const QString link = qEnvironmentVariable("XDG_RUNTIME_DIR") + u"/bus"_s;
        QVERIFY(QFile::link(socket, link));
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        IniFile ini(config());
        CredentialStore::storeAccessCode(u"through the runtime folder"_s, ini);
        const QString read = CredentialStore::readAccessCode();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QFile::remove(link);
        QCOMPARE(read, u"through the runtime folder"_s);
        QCOMPARE(asOwner(u"lookup"_s).output, "through the runtime folder"_ba);
    }

    // Whatever another program put into the owner's keyring is read as text of bounded size.
    void readsWhatTheOwnerStored_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("read");
        QTest::newRow("the owner's entry") << "owner's-code\n"_ba << u"owner's-code\n"_s;
        QTest::newRow("beyond the bound") << QByteArray(maxCode + 1, 'x') << u"from-config"_s;
    }
    void readsWhatTheOwnerStored()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, read);
        TestFiles::write(config(), "[Config]\nLogin=from-config\n");
        QCOMPARE(asOwner(u"store"_s, stored).exitCode, 0);
        QCOMPARE(CredentialStore::readAccessCode(), read);
    }

    void codeBeyondTheBoundIsNotStored()
    {
        TestFiles::write(config(), "[Config]\nLogin=old\n");
        IniFile ini(config());
        CredentialStore::storeAccessCode(QString(maxCode + 1, u'x'), ini);
        QVERIFY(!ini.isChanged());
        QCOMPARE(asOwner(u"lookup"_s).exitCode, 1);
    }

    // No store to be had: the code comes from Login and is not remembered, and nothing is left running.
    // In-process, the bus once reached stays for the run, and a hung one has no time limit.
    void unavailableStore_data()
    {
        QTest::addColumn<QString>("bus");
        if (servingUser) {
            QTest::newRow("a bus that never answers") << u"silent"_s;
            QTest::newRow("no bus at the address") << u"missing"_s;
        }
        QTest::newRow("no bus known") << QString();
    }
    void unavailableStore()
    {
        QFETCH(QString, bus);
        const QByteArray ownersBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        // Serving the user, the helper looks at the user's standard place only: the real bus steps aside.
        const QString socketPath =
            servingUser ? u"/run/user/%1/bus"_s.arg(user) : QDir::home().filePath(u"silent-bus"_s);
        const QString aside = socketPath + u".aside"_s;
        if (servingUser)
            QVERIFY(QFile::rename(socketPath, aside));
        const auto undo = [&] {
            QFile::remove(socketPath);
            if (servingUser)
                QFile::rename(aside, socketPath);
            CredentialStore::setHelperTimeLimit(25000);
            qputenv("DBUS_SESSION_BUS_ADDRESS", ownersBus);
        };
        auto restore = qScopeGuard(undo);
        UniqueFd silent;
        if (bus == u"silent"_s) {
            QVERIFY(silent = silentSocket(socketPath));
            QCOMPARE(::chmod(QFile::encodeName(socketPath).constData(), 0777), 0);
        }
        if (bus.isEmpty())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else if (!servingUser)
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(socketPath));
        CredentialStore::setHelperTimeLimit(1500);
        TestFiles::write(config(), "[Config]\nLogin=old\n");

        const QString read = CredentialStore::readAccessCode();
        IniFile ini(config());
        CredentialStore::storeAccessCode(u"new"_s, ini);
        const bool changed = ini.isChanged();
        errno = 0;
        const pid_t leftChild = ::waitpid(-1, nullptr, WNOHANG);
        const int waitError = errno;

        restore.dismiss();
        undo();
        QCOMPARE(read, u"old"_s);
        QVERIFY(!changed);
        QCOMPARE(leftChild, -1);
        QCOMPARE(waitError, ECHILD);
        QCOMPARE(asOwner(u"lookup"_s).exitCode, 1);
    }

    // The helper makes no Secret Service call with root's rights, nor on ids it cannot take wholly.
    void helperRefuses_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("root") << QStringList{u"0"_s, u"0"_s} << 3;
        QTest::newRow("root's group") << QStringList{u"65534"_s, u"0"_s} << 3;
        QTest::newRow("one id") << QStringList{u"65534"_s} << 2;
        QTest::newRow("signed id") << QStringList{u"+65534"_s, u"65534"_s} << 2;
        QTest::newRow("not a number") << QStringList{u"65534"_s, u"6x"_s} << 2;
        QTest::newRow("the id meaning unchanged") << QStringList{u"4294967295"_s, u"65534"_s} << 2;
    }
    void helperRefuses()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QProcess helper;
        // Started as the client starts it, with root's file rights.
        const Run refused = [&] {
            const UserRights::RootFileRights root;
            return run(helper, QStringLiteral(VELMORA_BIN_DIR "/velmora-keyring"), args, "store\nx");
        }();
        QCOMPARE(refused.exitCode, exitCode);
        QCOMPARE(refused.output, QByteArray());
        QCOMPARE(asOwner(u"count"_s).output, "0"_ba);
    }
};

QTEST_GUILESS_MAIN(TestCredentialStore)
#include "tst_credentialstore.moc"
