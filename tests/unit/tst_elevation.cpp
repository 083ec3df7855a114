// The real client started as pkexec starts it: root, pkexec's cleaned environment, PKEXEC_UID naming
// the caller (velmora-test, 65533, whose home support/with-test-user puts in the user database), and
// whatever words a caller could add through `env`. On a real display (Xvfb), where Qt's platform
// connects to the session bus. Also a start by root itself, with no elevation, and the whole way
// from a caller's session: the real security as that user, pkexec's hand-over, an installed client.
#include "requires.h"
#include "testfiles.h"

#include <QProcess>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr uid_t servedId = 65533;
constexpr uid_t otherId = 65532;
const QString dataFolderUnderHome = u"/.local/share/Application Support/quorly"_s;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

std::optional<uid_t> ownerOf(const QString &path)
{
    struct stat st;
    if (::lstat(encoded(path).constData(), &st) != 0)
        return std::nullopt;
    return st.st_uid;
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Takes connections and never answers, as a hung bus does.
int muteSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = encoded(path);
    if (fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
        return -1;
    memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0 || ::chmod(name.constData(), 0777) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A listener on 127.0.0.1 at an X display's port (6000 + the display number), which any user may
// open; tests running beside this one may hold some, so a few numbers are tried.
int displayListener(int &display)
{
    for (display = 150; display < 170; ++display) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(quint16(6000 + display));
        if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
            ::listen(fd, 16) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
    }
    return -1;
}

struct Outcome
{
    bool ended = false; // on its own, before the data folder appeared
    int exitCode = -1;
    QByteArray error;
};

} // namespace

class TestElevation : public QObject
{
    Q_OBJECT

    QString m_base; // support/with-test-user's folder
    QProcess m_display;
    QByteArray m_displayName;
    QString m_case; // this case's own folder, root's, 0755
    int m_mute = -1;
    QString m_install; // the client installed as cmake --install lays it out, in root's own tree

    QString servedHome() const { return m_base + u"/home"_s; }
    QString rootHome() const { return m_base + u"/root-home"_s; }
    QString at(QString text) const { return text.replace(u'@', m_case); }

    QString marker() const { return at(u"@/bus-program-ran"_s); }

    // What a caller's words name ("@" is this case's folder): a program that a bus address runs (it
    // leaves the marker), a bus that never answers, another user's home, and the folders given.
    void plantAttacks(const QStringList &folders)
    {
        TestFiles::write(at(u"@/bus-program"_s), "#!/bin/sh\ntouch '" + encoded(marker()) + "'\n");
        QCOMPARE(::chmod(encoded(at(u"@/bus-program"_s)).constData(), 0755), 0);
        QVERIFY((m_mute = muteSocket(at(u"@/mute-bus"_s))) >= 0);
        for (const QString &name : QStringList{u"other"_s} + folders)
            QVERIFY(QDir().mkdir(at(u"@/"_s + name)));
        QCOMPARE(::chown(encoded(at(u"@/other"_s)).constData(), otherId, otherId), 0);
        QCOMPARE(::chmod(encoded(at(u"@/other"_s)).constData(), 0777), 0);
    }

    // What each path holds ("@" is this case's folder), or that there is nothing there.
    QList<QStringList> contentsOf(const QStringList &paths) const
    {
        QList<QStringList> contents;
        for (const QString &path : paths)
            contents << (QFileInfo::exists(at(path)) ? entriesOf(at(path)) : QStringList{u"(none)"_s});
        return contents;
    }

    // Copies of the built programs in a tree that only root can change (/tmp would not do: every
    // user may write it), which security accepts: bin/ holds Velmora, velmora-keyring, security,
    // and openvpn/openvpn as a link to the system's daemon.
    void install()
    {
        QByteArray tree = "/run/tst_elevation.XXXXXX";
        QVERIFY2(::mkdtemp(tree.data()), "cannot make a folder in /run");
        m_install = QString::fromUtf8(tree);
        const QString bin = m_install + u"/bin"_s;
        QVERIFY(QDir().mkpath(bin + u"/openvpn"_s));
        for (const QString &folder : {m_install, bin, bin + u"/openvpn"_s})
            QCOMPARE(::chmod(encoded(folder).constData(), 0755), 0);
        for (const QString &name : {u"Velmora"_s, u"velmora-keyring"_s, u"security"_s}) {
            QVERIFY(QFile::copy(QStringLiteral(VELMORA_BIN_DIR "/") + name, bin + u'/' + name));
            QCOMPARE(::chmod(encoded(bin + u'/' + name).constData(), 0755), 0);
        }
        const QString daemon = QFile::symLinkTarget(QStringLiteral(VELMORA_BIN_DIR "/openvpn/openvpn"));
        if (!daemon.isEmpty())
            QVERIFY(QFile::link(daemon, bin + u"/openvpn/openvpn"_s));
    }

    // pkexec's environment for the program it runs; PKEXEC_UID as given, none when empty.
    QProcessEnvironment pkexecEnvironment(const QString &pkexecUid) const
    {
        QProcessEnvironment env;
        env.insert(u"SHELL"_s, u"/bin/bash"_s);
        env.insert(u"LANG"_s, u"C.UTF-8"_s);
        env.insert(u"TERM"_s, u"xterm"_s);
        env.insert(u"HOME"_s, u"/root"_s);
        env.insert(u"USER"_s, u"root"_s);
        env.insert(u"LOGNAME"_s, u"root"_s);
        env.insert(u"PATH"_s, u"/usr/sbin:/usr/bin:/sbin:/bin"_s);
        if (!pkexecUid.isNull())
            env.insert(u"PKEXEC_UID"_s, pkexecUid);
        return env;
    }

    // Starts the client (the built one, else the command given) and waits until it has made its
    // data folder (its first window comes right after) or has ended; then it is ended. The bound is
    // shorter than one D-Bus call's time-out.
    Outcome runClient(const QProcessEnvironment &env, const QString &dataFolder,
                      const QString &workFolder = QString(), int depth = 0, QStringList command = {})
    {
        QProcess client;
        client.setProcessEnvironment(env);
        const QByteArray folder = encoded(workFolder.isEmpty() ? m_case : workFolder);
        const QByteArray level(100, 'd');
        // A working folder too deep for one path is entered one level at a time. The child may
        // share the parent's memory until it starts the program: it allocates nothing.
        client.setChildProcessModifier([folder, level, depth] {
            if (::chdir(folder.constData()) != 0)
                ::_exit(90);
            for (int i = 0; i < depth; ++i)
                if (::chdir(level.constData()) != 0)
                    ::_exit(91);
        });
        if (command.isEmpty())
            command = QStringList{QStringLiteral(VELMORA_BIN_DIR "/Velmora")};
        client.start(command.takeFirst(), command);
        Outcome outcome;
        if (!client.waitForStarted(30000))
            return outcome;
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && !QFileInfo(dataFolder).isDir() && !client.waitForFinished(50)) {
        }
        outcome.ended = client.state() == QProcess::NotRunning;
        if (!outcome.ended) {
            client.kill();
            client.waitForFinished(30000);
        }
        outcome.exitCode = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
        outcome.error = client.readAllStandardError();
        return outcome;
    }

private slots:
    void initTestCase()
    {
        VELMORA_REQUIRE(::geteuid() == 0, "starting the client as pkexec does needs root");
        const QByteArray noUser = qgetenv("VELMORA_NO_TEST_USER");
        VELMORA_REQUIRE(noUser.isEmpty(), noUser.constData());
        m_base = qEnvironmentVariable("VELMORA_TEST_BASE");
        QVERIFY(QFileInfo(servedHome()).isDir());
        m_display.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-screen"_s, u"0"_s,
                                    u"800x600x24"_s});
        QVERIFY2(m_display.waitForStarted(30000), "Xvfb (package xvfb) does not start");
        QDeadlineTimer deadline(30000);
        while (!m_display.canReadLine() && !deadline.hasExpired())
            m_display.waitForReadyRead(100);
        m_displayName = ':' + m_display.readLine().trimmed();
        QVERIFY2(m_displayName.size() > 1, "Xvfb names no display");
        install();
    }

    void cleanupTestCase()
    {
        if (!m_install.isEmpty())
            QDir(m_install).removeRecursively();
        if (m_display.state() != QProcess::NotRunning) {
            m_display.terminate();
            if (!m_display.waitForFinished(30000))
                m_display.kill();
        }
    }

    void init()
    {
        if (m_base.isEmpty())
            return;
        m_case = m_base + u"/case"_s;
        QVERIFY(QDir().mkpath(m_case));
        QCOMPARE(::chmod(encoded(m_case).constData(), 0755), 0);
    }

    void cleanup()
    {
        QFile::remove(servedHome() + u"/.Xauthority"_s);
        if (m_mute >= 0)
            ::close(std::exchange(m_mute, -1));
        if (!m_case.isEmpty())
            QDir(m_case).removeRecursively();
        QDir(servedHome() + u"/.local"_s).removeRecursively();
        QDir(rootHome() + u"/.local"_s).removeRecursively();
    }

    // Words a caller can add after pkexec ("@" is this case's folder). The client serves the user
    // pkexec names, from the user database: its data folder lands in that user's home, and nothing
    // of the caller's words decides where, runs, or holds the start.
    void elevatedClientServesTheNamedUser_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QStringList>("untouched"); // paths where nothing appears
        QTest::newRow("pkexec's own environment") << QStringList{} << QStringList{};
        QTest::newRow("a bus address that runs a program")
            << QStringList{u"DBUS_SESSION_BUS_ADDRESS=unixexec:path=@/bus-program"_s} << QStringList{};
        QTest::newRow("a bus that never answers")
            << QStringList{u"DBUS_SESSION_BUS_ADDRESS=unix:path=@/mute-bus"_s} << QStringList{};
        QTest::newRow("another user's home")
            << QStringList{u"HOME=@/other"_s, u"XDG_DATA_HOME=@/other/.local/share"_s}
            << QStringList{u"@/other"_s};
        QTest::newRow("data home in the working folder")
            << QStringList{u"XDG_DATA_HOME=/proc/self/cwd"_s} << QStringList{u"@/work"_s};
        QTest::newRow("data home in a root-only folder")
            << QStringList{u"XDG_DATA_HOME=@/root-only"_s} << QStringList{u"@/root-only"_s};
        QTest::newRow("a runtime folder of the caller's choice")
            << QStringList{u"XDG_RUNTIME_DIR=@/runtime"_s} << QStringList{u"@/runtime"_s};
    }
    void elevatedClientServesTheNamedUser()
    {
        QFETCH(QStringList, words);
        QFETCH(QStringList, untouched);
        plantAttacks({u"work"_s, u"root-only"_s});
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(::chmod(encoded(at(u"@/root-only"_s)).constData(), 0700), 0);

        QProcessEnvironment env = pkexecEnvironment(QString::number(servedId));
        env.insert(u"DISPLAY"_s, QString::fromLatin1(m_displayName));
        for (const QString &word : std::as_const(words))
            env.insert(word.section(u'=', 0, 0), at(word.section(u'=', 1)));
        const QString dataFolder = servedHome() + dataFolderUnderHome;
        const QList<QStringList> before = contentsOf(untouched);
        const Outcome outcome = runClient(env, dataFolder, words.isEmpty() ? rootHome() : at(u"@/work"_s));

        QVERIFY2(!outcome.ended, outcome.error.constData());
        QVERIFY2(QFileInfo(dataFolder).isDir(), outcome.error.constData());
        QCOMPARE(ownerOf(dataFolder), std::optional(servedId));
        QVERIFY(!QFileInfo::exists(marker()));
        QCOMPARE(contentsOf(untouched), before);
    }

    // The whole way from a caller's session: the real security run as the user, with an attack in
    // its environment and a stand-in pkexec first on its PATH. That cannot become root, so it
    // records the words it got and the test runs them as pkexec does: as root, with pkexec's
    // environment (HOME and the working folder root's home from the user database, PKEXEC_UID the
    // caller's uid). The installed client serves the caller, reads the language file in the caller's
    // working folder, and nothing of the caller's environment reaches it.
    void callerSessionSteersNothing_data()
    {
        QTest::addColumn<QString>("word"); // "@" is this case's folder
        QTest::newRow("a bus address that runs a program")
            << u"DBUS_SESSION_BUS_ADDRESS=unixexec:path=@/bus-program"_s;
        QTest::newRow("a bus that never answers") << u"DBUS_SESSION_BUS_ADDRESS=unix:path=@/mute-bus"_s;
        QTest::newRow("another user's home") << u"HOME=@/other"_s;
        QTest::newRow("data home in the working folder") << u"XDG_DATA_HOME=/proc/self/cwd"_s;
        QTest::newRow("a runtime folder of the caller's choice") << u"XDG_RUNTIME_DIR=@/runtime"_s;
    }
    void callerSessionSteersNothing()
    {
        QFETCH(QString, word);
        plantAttacks({u"runtime"_s, u"caller"_s, u"caller/work"_s, u"caller/work/lang"_s});
        if (QTest::currentTestFailed())
            return;
        const QString record = at(u"@/caller/pkexec-words"_s);
        TestFiles::write(at(u"@/caller/bin/pkexec"_s),
                         "#!/bin/sh\nprintf '%s\\0' \"$(id -u)\" \"$@\" > '" + encoded(record) + "'\n");
        const QString language = at(u"@/caller/work/lang/strings.ini"_s);
        TestFiles::write(language, "[English]\nQuit=Quit\n");
        // The caller's own folders, its runtime folder as a session's is.
        for (const QString &path :
             {u"@/runtime"_s, u"@/caller"_s, u"@/caller/bin"_s, u"@/caller/bin/pkexec"_s, u"@/caller/work"_s,
              u"@/caller/work/lang"_s, language})
            QCOMPARE(::chown(encoded(at(path)).constData(), servedId, servedId), 0);
        QCOMPARE(::chmod(encoded(at(u"@/runtime"_s)).constData(), 0700), 0);
        QCOMPARE(::chmod(encoded(at(u"@/caller/bin/pkexec"_s)).constData(), 0755), 0);
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
        QVERIFY(::inotify_add_watch(watch, encoded(language).constData(), IN_ACCESS) >= 0);

        QProcessEnvironment session;
        session.insert(u"PATH"_s, at(u"@/caller/bin:/usr/bin:/bin"_s));
        session.insert(u"HOME"_s, servedHome());
        session.insert(u"USER"_s, u"velmora-test"_s);
        session.insert(u"DISPLAY"_s, QString::fromLatin1(m_displayName));
        session.insert(word.section(u'=', 0, 0), at(word.section(u'=', 1)));
        QProcess security;
        security.setProcessEnvironment(session);
        security.setWorkingDirectory(at(u"@/caller/work"_s));
        security.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(servedId) != 0 || ::setuid(servedId) != 0)
                ::_exit(99);
        });
        security.start(m_install + u"/bin/security"_s,
                       {u"execute-with-privileges"_s, m_install + u"/bin/Velmora"_s});
        QVERIFY(security.waitForFinished(30000));
        QCOMPARE(security.readAllStandardError(), QByteArray());
        QCOMPARE(security.exitCode(), 0);
        QByteArrayList words = TestFiles::read(record).split('\0');
        QCOMPARE(words.takeLast(), QByteArray());
        QVERIFY(words.size() >= 2);
        QCOMPARE(words.takeFirst(), QByteArray::number(servedId));

        QProcessEnvironment env = pkexecEnvironment(QString::number(servedId));
        env.insert(u"HOME"_s, rootHome());
        QStringList command;
        for (const QByteArray &part : std::as_const(words))
            command << QFile::decodeName(part);
        const QStringList untouched{u"@/other"_s, u"@/runtime"_s, u"@/caller/work"_s};
        const QList<QStringList> before = contentsOf(untouched);
        const QString dataFolder = servedHome() + dataFolderUnderHome;
        const Outcome outcome = runClient(env, dataFolder, rootHome(), 0, command);

        QVERIFY2(!outcome.ended, outcome.error.constData());
        QVERIFY2(QFileInfo(dataFolder).isDir(), outcome.error.constData());
        QCOMPARE(ownerOf(dataFolder), std::optional(servedId));
        QVERIFY(!QFileInfo::exists(marker()));
        QCOMPARE(contentsOf(untouched), before);
        inotify_event event;
        QVERIFY2(::read(watch, &event, sizeof event) == ssize_t(sizeof event) && (event.mask & IN_ACCESS),
                 "the client did not read the language file in the caller's working folder");
    }

    // DISPLAY on a TCP port any user can listen on, with another user's home and authority file
    // named: the client reads the authority file with the served user's rights, so the other user's
    // cookie never reaches the listener; the user's own one does (the listener is what it reached).
    void displayGetsOnlyTheUsersOwnCookie_data()
    {
        QTest::addColumn<QStringList>("words"); // "@" is this case's folder
        QTest::addColumn<bool>("ownCookie");    // the served user's home holds one for the display
        QTest::newRow("another user's authority file")
            << QStringList{u"HOME=@/other"_s, u"XAUTHORITY=@/other/.Xauthority"_s} << false;
        QTest::newRow("the user's own authority file") << QStringList{u"HOME=@/other"_s} << true;
    }
    void displayGetsOnlyTheUsersOwnCookie()
    {
        QFETCH(QStringList, words);
        QFETCH(bool, ownCookie);
        plantAttacks({});
        if (QTest::currentTestFailed())
            return;
        int display = -1;
        const int listener = displayListener(display);
        QVERIFY2(listener >= 0, "no free X display port on 127.0.0.1");
        std::vector<int> peers;
        const auto closeAll = qScopeGuard([&] {
            for (const int fd : peers)
                ::close(fd);
            ::close(listener);
        });
        const QString displayName = u"127.0.0.1:%1"_s.arg(display);
        const auto addCookie = [&](const QString &file, uid_t owner, const QByteArray &hex) {
            QProcess xauth;
            xauth.start(u"xauth"_s, {u"-q"_s, u"-f"_s, file, u"add"_s, displayName, u"MIT-MAGIC-COOKIE-1"_s,
                                     QString::fromLatin1(hex)});
            QVERIFY2(xauth.waitForFinished(30000) && xauth.exitStatus() == QProcess::NormalExit &&
                         xauth.exitCode() == 0,
                     "xauth (package xauth) does not write the cookie");
            QCOMPARE(::chown(encoded(file).constData(), owner, owner), 0);
            QCOMPARE(::chmod(encoded(file).constData(), 0600), 0);
        };
        const QByteArray otherCookie = "0123456789abcdef0123456789abcdef";
        const QByteArray ownCookieHex = "fedcba9876543210fedcba9876543210";
        addCookie(at(u"@/other/.Xauthority"_s), otherId, otherCookie);
        if (ownCookie)
            addCookie(servedHome() + u"/.Xauthority"_s, servedId, ownCookieHex);
        if (QTest::currentTestFailed())
            return;

        QProcessEnvironment env = pkexecEnvironment(QString::number(servedId));
        env.insert(u"DISPLAY"_s, displayName);
        for (const QString &word : std::as_const(words))
            env.insert(word.section(u'=', 0, 0), at(word.section(u'=', 1)));
        QProcess client;
        client.setProcessEnvironment(env);
        client.setWorkingDirectory(rootHome());
        client.start(QStringLiteral(VELMORA_BIN_DIR "/Velmora"), {});
        QVERIFY(client.waitForStarted(30000));
        // Each connection is ended from this side at once: no X server answers, and the client ends.
        QByteArray arrived;
        const auto take = [&] {
            for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                ::shutdown(fd, SHUT_WR);
                peers.push_back(fd);
            }
            char buffer[4096];
            for (const int fd : peers)
                for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && arrived.size() < 1 << 20;)
                    arrived.append(buffer, n);
        };
        const QDeadlineTimer deadline(30000);
        while (!client.waitForFinished(20) && !deadline.hasExpired())
            take();
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(30000);
        }
        take(); // what it sent before it ended

        QVERIFY2(!peers.empty(), client.readAllStandardError().constData());
        QVERIFY(!arrived.contains(QByteArray::fromHex(otherCookie)));
        QCOMPARE(arrived.contains(QByteArray::fromHex(ownCookieHex)), ownCookie);
    }

    // PKEXEC_UID 0, and root starting the client itself: root is served, with root's own rights.
    void rootIsServed_data()
    {
        QTest::addColumn<QString>("pkexecUid"); // null: no elevation
        QTest::newRow("PKEXEC_UID=0: root's home from the user database") << u"0"_s;
        QTest::newRow("no elevation: root's own environment") << QString();
    }
    void rootIsServed()
    {
        QFETCH(QString, pkexecUid);
        QProcessEnvironment env = pkexecEnvironment(pkexecUid);
        env.insert(u"DISPLAY"_s, QString::fromLatin1(m_displayName));
        if (pkexecUid.isNull())
            env.insert(u"HOME"_s, rootHome());
        const QString dataFolder = rootHome() + dataFolderUnderHome;
        const Outcome outcome = runClient(env, dataFolder);
        QVERIFY2(!outcome.ended, outcome.error.constData());
        QCOMPARE(ownerOf(dataFolder), std::optional(uid_t(0)));
    }

    // Where the user served cannot be settled, the start ends before the toolkit (there is no
    // display to reach) with one line and status 1.
    void unsettledUserEndsTheStart_data()
    {
        QTest::addColumn<QString>("pkexecUid"); // null: no elevation
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<int>("depth"); // folders of 100 bytes below the working folder
        QTest::addColumn<QString>("message");
        QTest::newRow("PKEXEC_UID not a number") << u"65533x"_s << QString() << 0 << u"not a user id"_s;
        QTest::newRow("PKEXEC_UID empty") << u""_s << QString() << 0 << u"not a user id"_s;
        QTest::newRow("PKEXEC_UID the id meaning unchanged")
            << u"4294967295"_s << QString() << 0 << u"not a user id"_s;
        QTest::newRow("PKEXEC_UID beyond the ids") << u"4294967296"_s << QString() << 0 << u"not a user id"_s;
        QTest::newRow("no entry in the user database")
            << u"65531"_s << QString() << 0 << u"no entry in the user database"_s;
        QTest::newRow("no elevation, a data home path too long to walk")
            << QString() << u"/proc/self/cwd"_s << 50 << u"File name too long"_s;
    }
    void unsettledUserEndsTheStart()
    {
        QFETCH(QString, pkexecUid);
        QFETCH(QString, dataHome);
        QFETCH(int, depth);
        QFETCH(QString, message);
        // The deep folders are the user's: keeping root's rights there would be the fault.
        QByteArray deep = encoded(m_case);
        QCOMPARE(::chown(deep.constData(), servedId, servedId), 0);
        const int top = ::open(deep.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(top >= 0);
        int fd = top;
        for (int i = 0; i < depth; ++i) {
            const QByteArray name(100, 'd');
            QCOMPARE(::mkdirat(fd, name.constData(), 0755), 0);
            QCOMPARE(::fchownat(fd, name.constData(), servedId, servedId, AT_SYMLINK_NOFOLLOW), 0);
            const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
            QVERIFY(fd >= 0);
        }
        QProcessEnvironment env = pkexecEnvironment(pkexecUid);
        env.insert(u"HOME"_s, rootHome());
        if (!dataHome.isEmpty())
            env.insert(u"XDG_DATA_HOME"_s, dataHome);
        const Outcome outcome = runClient(env, m_case + u"/never"_s, m_case, depth);
        QVERIFY(outcome.ended);
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.error.startsWith("Velmora: ") && outcome.error.count('\n') == 1 &&
                     outcome.error.endsWith('\n') && outcome.error.contains(message.toUtf8()),
                 outcome.error.constData());
        // Nothing was made: not in the deepest folder, not in the user's home.
        struct stat st;
        QCOMPARE(::fstatat(fd, "Application Support", &st, AT_SYMLINK_NOFOLLOW), -1);
        ::close(fd);
        QCOMPARE(entriesOf(servedHome()), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestElevation)
#include "tst_elevation.moc"
