/*
 * Tests the daemon launcher against a fake openvpn that records its arguments, descriptors,
 * environment, ids and working folder into files beside itself. The tests cover the folder derived
 * from the program path, how the entry becomes arguments, the profile and password handed as
 * numbered descriptors, and the refusal of files the user planted or swapped. They also cover
 * stopping the detached daemon and the checks on entry words and profile directives. Tests marked
 * with NEED_ROOT() play user 65534 from forked children while the client holds that user's file
 * rights. cleanup() undoes file rights, children, environment, program path and the temporary base
 * folder in that order.
 */
#include "platform/daemon.h"
#include "platform/error.h"
#include "platform/fileio.h"
#include "platform/userrights.h"
#include "processortime.h"
#include "testfiles.h"

#include "requires.h"
#include <QElapsedTimer>
#include <QScopeGuard>

#include <QtTest>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <optional>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>

// Read directly so the test sees the exact entries of its own environment, in order.
extern char **environ;

using namespace Qt::StringLiterals;

namespace {

// A snapshot of the environment, compared before and after a start to show the parent's own
// environment did not change.
QByteArrayList ownEnvironment()
{
    QByteArrayList env;
    for (char **entry = environ; *entry; ++entry)
        env << QByteArray(*entry);
    return env;
}

// The fake ends each record with a NUL, so splitting leaves one empty last piece, which is
// dropped. For example, "a\0b\0" gives a, b. An empty file gives nothing, and a missing file also
// gives an empty list.
QByteArrayList recorded(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArrayList parts = file.readAll().split('\0');
    parts.removeLast();
    return parts;
}

QStringList utf8(const QByteArrayList &list)
{
    QStringList texts;
    for (const QByteArray &item : list)
        texts << QString::fromUtf8(item);
    return texts;
}

// The unprivileged user who owns the data folder and plays the attacker.
constexpr uid_t userId = 65534;
// Both ids are 65534, matching the user the credential tests serve.
constexpr gid_t groupId = 65534;

// Starts the steps in a child that has dropped wholly to that user, as a program of the user's would
// run; the child exits with what the steps return. The steps make system calls only (no allocation):
// the parent may have threads.
template <typename Steps> pid_t startAsUser(Steps steps)
{
    // The supplementary groups go first, then the group, then the user, because after setuid the
    // child may no longer change its group. Exit code 120 marks a failed drop. With SIGPIPE
    // ignored, a write to a closed pipe returns an error instead of ending the child.
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(groupId) != 0 || setuid(userId) != 0)
            _exit(120);
        signal(SIGPIPE, SIG_IGN);
        _exit(steps());
    }
    return pid;
}

// The whole bytes into a new file (or through a link at the path); 0 when it worked.
int writeAsItIs(const char *path, const QByteArray &bytes)
{
    // No O_NOFOLLOW, so a symbolic link at the path is followed and its target is written.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return 1;
    const bool whole = write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return close(fd) == 0 && whole ? 0 : 1;
}

// Waits, bounded, for a process that was ours or came to us as orphan; its wait status, or -1.
int reap(pid_t pid)
{
    // Polls every 10 ms for up to five seconds. The process is not killed on timeout, and an
    // ECHILD-type error also gives -1.
    QDeadlineTimer deadline(5000);
    do {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0)
            return -1;
        QThread::msleep(10);
    } while (!deadline.hasExpired());
    return -1;
}

} // namespace

// Each directive that makes the daemon open a file or folder by name, in the forms that name one
// (refused by that name), and the forms that name none (passed).
struct ProfileRow
{
    // refused is empty for rows the check must pass, and otherwise holds the directive name the
    // check reports.
    const char *tag;
    QByteArray profile;
    QString refused;
};

// Every profile starts with "client\n"; refused rows add a trailing newline.
QList<ProfileRow> fileDirectiveRows()
{
    const auto refused = [](const char *tag, const QByteArray &line, const char *name) {
        return ProfileRow{tag, "client\n" + line + "\n", QString::fromUtf8(name)};
    };
    const auto passed = [](const char *tag, const QByteArray &text) {
        return ProfileRow{tag, "client\n" + text, QString()};
    };
    // The two long-line rows trace the daemon's 255-byte reads. "#" plus 254 A fills one read, and
    // the next two bytes are lost. With "XY" those are X and Y, so "socks-proxy ..." begins a
    // fresh directive and is refused. With a lone "X" the lost bytes are "X" and "s", leaving
    // "ocks-proxy ...", which names nothing and passes.
    return {
        refused("ca", "ca /root/ca.crt", "ca"),
        refused("ca, relative", "ca ca.crt", "ca"),
        refused("ca, [inline] is a file name", "ca [inline]", "ca"),
        refused("capath", "capath /root/cas", "capath"),
        refused("cert", "cert /root/c.crt", "cert"),
        refused("key", "key /root/c.key", "key"),
        refused("extra-certs", "extra-certs /root/chain.pem", "extra-certs"),
        refused("pkcs12", "pkcs12 /root/c.p12", "pkcs12"),
        refused("dh", "dh /root/dh.pem", "dh"),
        refused("secret", "secret /root/s.key 1", "secret"),
        refused("tls-auth", "tls-auth /root/ta.key 1", "tls-auth"),
        refused("tls-auth, [inline] is a file name", "tls-auth [inline] 1", "tls-auth"),
        refused("tls-crypt", "tls-crypt /root/tc.key", "tls-crypt"),
        refused("tls-crypt-v2", "tls-crypt-v2 /root/tc2.key force-cookie", "tls-crypt-v2"),
        refused("crl-verify", "crl-verify /root/crl.pem", "crl-verify"),
        refused("crl-verify dir", "crl-verify /root/crls dir", "crl-verify"),
        refused("askpass", "askpass /root/pass", "askpass"),
        refused("askpass stdin, undocumented", "askpass stdin", "askpass"),
        refused("auth-user-pass", "auth-user-pass /root/up", "auth-user-pass"),
        refused("auth-user-pass stdin, undocumented", "auth-user-pass stdin", "auth-user-pass"),
        refused("http-proxy authfile", "http-proxy 127.0.0.1 3128 /root/up", "http-proxy"),
        refused("http-proxy authfile ntlm2", "http-proxy 127.0.0.1 3128 /root/up ntlm2", "http-proxy"),
        refused("http-proxy-user-pass", "http-proxy-user-pass /root/up", "http-proxy-user-pass"),
        refused("socks-proxy authfile", "socks-proxy 127.0.0.1 1080 /root/up", "socks-proxy"),
        refused("socks-proxy empty authfile, undocumented", "socks-proxy 127.0.0.1 1080 \"\"", "socks-proxy"),
        refused("auth-gen-token-secret", "auth-gen-token-secret /root/t.key", "auth-gen-token-secret"),
        refused("client-config-dir", "client-config-dir /root/ccd", "client-config-dir"),
        refused("dev-node", "dev-node /dev/sda", "dev-node"),
        refused("with dashes and quotes", "--ca '/root/ca.crt'", "ca"),
        refused("setenv opt", "setenv opt cert /root/c.crt", "cert"),
        refused("socks-proxy in a connection block",
                "<connection>\nremote h 1194 tcp-client\nsocks-proxy 127.0.0.1 1080 /root/up\n</connection>",
                "socks-proxy"),
        refused("tls-auth in a connection block after an inline block",
                "<connection>\nremote h 1194\n<tls-crypt>\nx\n</tls-crypt>\ntls-auth /root/ta.key 1\n"
                "</connection>",
                "tls-auth"),
        // The daemon reads a block's directives in lines of 255 bytes and loses the next two.
        refused("after a long line in a connection block",
                "<connection>\n#" + QByteArray(254, 'A') + "XYsocks-proxy h 1080 /root/up\n</connection>",
                "socks-proxy"),
        refused("connection block in a connection block",
                "<connection>\n<connection>\nremote h 1194\n</connection>\n</connection>", "connection"),

        passed("blocks", "<ca>\nca /root/x\n</ca>\n<cert>\nx\n</cert>\n<key>\nx\n</key>\n<dh>\nx\n</dh>\n"
                         "<extra-certs>\nx\n</extra-certs>\n<pkcs12>\nx\n</pkcs12>\n<secret>\nx\n</secret>\n"
                         "<tls-auth>\nx\n</tls-auth>\nkey-direction 1\n<tls-crypt>\nx\n</tls-crypt>\n"
                         "<tls-crypt-v2>\nx\n</tls-crypt-v2>\n<crl-verify>\nx\n</crl-verify>\n"
                         "<auth-user-pass>\nu\np\n</auth-user-pass>\n<auth-gen-token-secret>\nx\n"
                         "</auth-gen-token-secret>\n<http-proxy-user-pass>\nu\np\n</http-proxy-user-pass>\n"),
        passed("auth-user-pass and askpass alone", "auth-user-pass\naskpass\n"),
        passed("http-proxy without a file",
               "http-proxy 127.0.0.1 3128\nhttp-proxy 127.0.0.1 3128 auto\n"
               "http-proxy 127.0.0.1 3128 auto-nct\nhttp-proxy 127.0.0.1 3128 stdin\n"
               "http-proxy 127.0.0.1 3128 auto basic\n"),
        passed(
            "http-proxy with inline credentials",
            "http-proxy 127.0.0.1 3128 \"\" basic\n<http-proxy-user-pass>\nu\np\n</http-proxy-user-pass>\n"),
        passed("socks-proxy without a file", "socks-proxy 127.0.0.1\nsocks-proxy 127.0.0.1 1080\n"
                                             "socks-proxy 127.0.0.1 1080 stdin\n"),
        passed("dh none", "dh none\n"),
        passed("names that open nothing",
               "key-direction 1\nauth-user-pass-optional\nhttp-proxy-option AGENT x\n"
               "peer-fingerprint AB:CD\nverify-hash AB:CD SHA256\ncafile /x\n"),
        passed("connection blocks without a file",
               "<connection>\nremote h 1194 tcp-client\nhttp-proxy 127.0.0.1 3128 auto\n<tls-auth>\nx\n"
               "</tls-auth>\nkey-direction 1\n</connection>\n<connection>\nremote h 1195\n</connection>\n"),
        passed("what a long line in a connection block loses",
               "<connection>\n#" + QByteArray(254, 'A') + "Xsocks-proxy h 1080 /root/up\n</connection>\n"),
    };
}

// Skips the test outside CI when not root, and fails it under CI.
#define NEED_ROOT()                                                                                          \
    VELMORA_REQUIRE(::geteuid() == 0, "needs root, to play an unprivileged user against a root client")

class TestDaemon : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_base;
    // The working folder at start, restored in cleanup() after init() moved into the base folder.
    QString m_startDir;
    // Processes killed and reaped in cleanup(): the fake's detached children, and the user's
    // children kept by plantAsUser or the profile swapper.
    QList<pid_t> m_children;
    // The value each variable had before its first change in the test, or nullopt when it was
    // unset.
    QHash<QByteArray, std::optional<QByteArray>> m_savedEnv;

    // Every '@' becomes the base folder's path; the parameter is a copy, so the caller's text is
    // untouched.
    QString at(QString text) const { return text.replace(u'@', m_base->path()); }

    // Only the first change of a name in a test is saved, so cleanup() returns it to its value
    // from before the test, however many times it was set.
    void setEnv(const QByteArray &name, const std::optional<QByteArray> &value)
    {
        if (!m_savedEnv.contains(name))
            m_savedEnv.insert(name, qEnvironmentVariableIsSet(name.constData())
                                        ? std::optional<QByteArray>(qgetenv(name.constData()))
                                        : std::nullopt);
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }

    // Puts the fake daemon at <folder>/openvpn/openvpn (folder taken from the base folder) and returns
    // the folder where it leaves its records.
    QString placeFake(const QString &folder, bool executable = true)
    {
        // A relative folder is taken inside the base folder, and an absolute one stays as it is.
        // The records folder is the openvpn folder itself, which is why start() keeps the file
        // named openvpn. A non-executable fake is a copy with read and write bits only.
        const QString dir = QDir(m_base->path()).absoluteFilePath(folder) + u"/openvpn"_s;
        if (!QDir().mkpath(dir))
            qFatal("cannot create %s", qPrintable(dir));
        const QString program = dir + u"/openvpn"_s;
        if (executable) {
            QFile::link(QStringLiteral(FAKE_OPENVPN), program);
        } else {
            QFile::copy(QStringLiteral(FAKE_OPENVPN), program);
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        }
        return dir;
    }

    // StartDaemon with fresh records (in a child of ours, with inChild); afterwards the fake's
    // detached child is ours to end.
    void start(const QString &records, const QString &entry, const Daemon::StartFiles &files = {},
               const std::function<void()> &inChild = {})
    {
        {
            // Records are cleared with root's rights, because the client may hold the user's file
            // rights and the folder may be root's.
            const RootRights root;
            for (const QString &name : QDir(records).entryList(QDir::Files))
                if (name != u"openvpn"_s)
                    QFile::remove(records + u'/' + name);
        }
        // The forked child runs its setup, starts the daemon, and leaves with _exit(0) so it runs
        // no test teardown. The parent needs a wait status of exactly 0.
        if (inChild) {
            const pid_t pid = fork();
            if (pid == 0) {
                inChild();
                Daemon::StartDaemon(entry, files);
                _exit(0);
            }
            QVERIFY(pid > 0);
            QCOMPARE(reap(pid), 0);
        } else {
            Daemon::StartDaemon(entry, files);
        }
        // The fake's detached process writes its pid into "child"; it is taken for cleanup() to
        // kill.
        QFile child(records + u"/child"_s);
        if (child.open(QIODevice::ReadOnly))
            m_children << child.readAll().toInt();
    }

    // A data home that belongs to the unprivileged user, with the data folder in it made by that
    // user, and a client that has taken the user's file rights as main() does (undone in cleanup()).
    // The base folder and what lies in it directly stay root's.
    // Call NEED_ROOT() first.
    void becomeUsersClient()
    {
        // 0711 lets the user pass through the base folder without listing it. The home is the
        // user's own, with mode 0700.
        QVERIFY(::chmod(QFile::encodeName(m_base->path()).constData(), 0711) == 0);
        const QString home = m_base->filePath(u"home"_s);
        QVERIFY(QDir().mkdir(home));
        QVERIFY(::chown(QFile::encodeName(home).constData(), userId, groupId) == 0);
        QVERIFY(::chmod(QFile::encodeName(home).constData(), 0700) == 0);
        setEnv("XDG_DATA_HOME", home.toUtf8());
        // For example, a home of @/home gives the folder "@/home/Application Support/quorly" and
        // its parent "@/home/Application Support". The user's child makes both, so both are the
        // user's.
        const QByteArray folder = QFile::encodeName(dataFolder());
        const QByteArray parent = folder.left(folder.lastIndexOf('/'));
        QCOMPARE(reap(startAsUser([&] {
                     return mkdir(parent.constData(), 0700) == 0 && mkdir(folder.constData(), 0700) == 0 ? 0
                                                                                                         : 1;
                 })),
                 0);
        UserRights::adoptFileRights();
        m_userRights = true;
        // setfsuid with -1 changes nothing and returns the current file user id, which must now be
        // the user's.
        QCOMPARE(uid_t(setfsuid(uid_t(-1))), userId);
    }

    static QString dataFolder()
    {
        // Follows XDG_DATA_HOME at each call, so it names the user's folder only after
        // becomeUsersClient().
        return qEnvironmentVariable("XDG_DATA_HOME") + u"/Application Support/quorly"_s;
    }

    // Root's own file rights again, for the test's own work around the client's.
    struct RootRights
    {
        // setfsuid and setfsgid return the previous ids, which are kept and put back in the
        // destructor.
        RootRights()
            : m_uid(uid_t(setfsuid(0)))
            , m_gid(gid_t(setfsgid(0)))
        {
        }
        ~RootRights()
        {
            setfsgid(m_gid);
            setfsuid(m_uid);
        }
        Q_DISABLE_COPY_MOVE(RootRights)
        uid_t m_uid;
        gid_t m_gid;
    };

    // Set by becomeUsersClient(), and cleared by cleanup() after returning the file ids to root.
    bool m_userRights = false;

    // Runs the steps as the user and waits until they are done; with stay, the child then keeps what
    // it holds (the other end of a FIFO) until cleanup() ends it.
    template <typename Steps> void plantAsUser(Steps steps, bool stay = false)
    {
        // The child writes one byte once its steps succeed and it is going to stay. The parent
        // closes its own copy of the write end, so a child that exits without writing makes read()
        // return 0 and the check fail instead of blocking. A staying child sleeps for at most 60
        // seconds unless cleanup() kills it first.
        int ready[2];
        QCOMPARE(pipe2(ready, O_CLOEXEC), 0);
        UniqueFd readEnd(ready[0]), writeEnd(ready[1]);
        const int readyFd = writeEnd.get();
        const pid_t pid = startAsUser([&] {
            const int failed = steps();
            if (failed || !stay)
                return failed;
            if (write(readyFd, "r", 1) != 1)
                return 1;
            for (int i = 0; i < 60; ++i)
                sleep(1);
            return 0;
        });
        QVERIFY(pid > 0);
        writeEnd.reset();
        if (!stay) {
            QCOMPARE(reap(pid), 0);
            return;
        }
        m_children << pid;
        char byte = 0;
        QCOMPARE(read(readEnd.get(), &byte, 1), ssize_t(1));
    }

private slots:
    void initTestCase()
    {
        // Orphans come to us, so the tests can see how a detached daemon ended.
        QCOMPARE(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        // PID 1 here means a PID namespace of its own.
        if (getpid() != 1)
            qInfo("not in a PID namespace of its own: the stop pipeline sees the whole machine");
        m_startDir = QDir::currentPath();
    }

    void init()
    {
        // Each test gets a fresh folder and works inside it, so relative paths and the canary land
        // there.
        m_base = std::make_unique<QTemporaryDir>();
        QVERIFY(m_base->isValid());
        QVERIFY(QDir::setCurrent(m_base->path()));
    }

    void cleanup()
    {
        // File rights return to root before the base folder is removed, since the user's 0700 home
        // can only be deleted with root's rights.
        if (std::exchange(m_userRights, false)) {
            setfsgid(0);
            setfsuid(0);
        }
        // Children are killed before their folders are removed, so nothing keeps writing records
        // afterwards.
        for (const pid_t pid : std::as_const(m_children)) {
            kill(pid, SIGKILL);
            reap(pid);
        }
        m_children.clear();
        for (auto it = m_savedEnv.cbegin(); it != m_savedEnv.cend(); ++it)
            it.value() ? qputenv(it.key().constData(), *it.value()) : qunsetenv(it.key().constData());
        m_savedEnv.clear();
        QDir::setCurrent(m_startDir);
        Daemon::setProgramPath(QString());
        m_base.reset();
    }

    void executableFolder_data()
    {
        QTest::addColumn<QString>("programPath");
        QTest::addColumn<QString>("folder");
        // The rows expect a path ending in "/Velmora" to lose that ending, and any other path,
        // including an empty one, to come back with "::" appended. In "first match only", the
        // earlier "/Velmora" is followed by "::", and only the final one goes.
        QTest::newRow("absolute") << u"/opt/corvant vpn/Velmora"_s << u"/opt/corvant vpn"_s;
        QTest::newRow("relative") << u"./Velmora"_s << u"."_s;
        QTest::newRow("folder named Velmora") << u"/a/Velmora/Velmora"_s << u"/a/Velmora"_s;
        QTest::newRow("first match only") << u"/a/Velmora::/Velmora"_s << u"/a/Velmora::"_s;
        QTest::newRow("other case") << u"/a/velmora"_s << u"/a/velmora::"_s;
        QTest::newRow("longer name") << u"/a/Velmora2"_s << u"/a/Velmora2::"_s;
        QTest::newRow("bare name") << u"Velmora"_s << u"Velmora::"_s;
        QTest::newRow("empty") << QString() << u"::"_s;
    }
    void executableFolder()
    {
        QFETCH(QString, programPath);
        QFETCH(QString, folder);
        Daemon::setProgramPath(programPath);
        QCOMPARE(Daemon::executableFolder(), folder);
    }

    void startPassesEveryArgumentWhole_data()
    {
        QTest::addColumn<QString>("programPath");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("withPassword");
        QTest::addColumn<QStringList>("words");
        const QString bin = u"@/bin/Velmora"_s;
        // Entries are split on runs of blanks and tabs into separate words, and no shell sees
        // them. Shell characters therefore arrive as plain text, and "@/canary" must never be
        // created.
        QTest::newRow("one word") << bin << u"@/bin"_s << u"vpn.example.net"_s << false
                                  << QStringList{u"vpn.example.net"_s};
        QTest::newRow("host and port") << bin << u"@/bin"_s << u"vpn.example.net 1194"_s << false
                                       << QStringList{u"vpn.example.net"_s, u"1194"_s};
        QTest::newRow("runs of blanks and tabs") << bin << u"@/bin"_s << u" \t a.example.net \t\t 443  \t"_s
                                                 << false << QStringList{u"a.example.net"_s, u"443"_s};
        QTest::newRow("shell characters in the entry")
            << bin << u"@/bin"_s
            << u"h\"o'st;  touch @/canary;\t$(touch @/canary) `touch @/canary` a|b&c>d $HOME"_s << false
            << QStringList{u"h\"o'st;"_s, u"touch"_s,     u"@/canary;"_s, u"$(touch"_s, u"@/canary)"_s,
                           u"`touch"_s,   u"@/canary`"_s, u"a|b&c>d"_s,   u"$HOME"_s};
        QTest::newRow("odd executable folder")
            << u"@/it's \"odd\"; $HOME & `x`/Velmora"_s << u"@/it's \"odd\"; $HOME & `x`"_s << u"h 1"_s
            << false << QStringList{u"h"_s, u"1"_s};
        QTest::newRow("relative path")
            << u"rel dir/Velmora"_s << u"rel dir"_s << u"h 1"_s << false << QStringList{u"h"_s, u"1"_s};
        QTest::newRow("started from its folder")
            << u"./Velmora"_s << u"."_s << u"h 1"_s << false << QStringList{u"h"_s, u"1"_s};
        QTest::newRow("password") << bin << u"@/bin"_s << u"h 1"_s << true << QStringList{u"h"_s, u"1"_s};
    }
    void startPassesEveryArgumentWhole()
    {
        QFETCH(QString, programPath);
        QFETCH(QString, folder);
        QFETCH(QString, entry);
        QFETCH(bool, withPassword);
        QFETCH(QStringList, words);
        // Placeholders in the expected words are resolved the same way as the entry.
        for (QString &word : words)
            word = at(word);
        Daemon::setProgramPath(at(programPath));
        const QString records = placeFake(at(folder));
        Daemon::StartFiles files;
        if (withPassword)
            files.password = "0123456789abcdef0123456789abcdef";

        start(records, at(entry), files);

        // "done" is written by the fake before it returns, so it exists only if the start waited
        // for the launched process to end.
        QVERIFY2(QFile::exists(records + u"/done"_s), "returned before the started process had ended");
        QVERIFY2(!QFile::exists(m_base->filePath(u"canary"_s)), "something in the entry was run");
        // The descriptor numbers are fixed: 3 for the profile, 4 for the log, and 5 for the
        // password, which is named only when one is given. The entry's words appear twice, once
        // ending in tcp and once ending in udp.
        QStringList expected{at(folder) + u"/openvpn/openvpn"_s,
                             u"--daemon"_s,
                             u"tarnel"_s,
                             u"--management"_s,
                             u"127.0.0.1"_s,
                             u"65355"_s};
        if (withPassword)
            expected << u"/dev/fd/5"_s;
        expected << u"--management-up-down"_s << u"--config"_s << u"/dev/fd/3"_s << u"--log"_s
                 << u"/dev/fd/4"_s << u"--remote"_s << words << u"tcp"_s << u"--remote"_s << words << u"udp"_s
                 << u"--script-security"_s << u"1"_s;
        QCOMPARE(utf8(recorded(records + u"/argv"_s)), expected);
    }

    // The daemon finds the checked profile and the password in sealed memory files and writes its log
    // into the file the client opened, each at its fixed number, and gets no other descriptor of
    // ours, also where ours stand at those numbers. It starts with full root rights although the
    // client works with the user's file rights.
    void startHandsTheFilesOver_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("profile");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("oldLog");
        QTest::addColumn<bool>("logAtPasswordNumber");
        const QByteArray profile = "client\ndev tun\n<ca>\n" + QByteArray(100000, 'c') + "\n</ca>\n";
        const QByteArray password = "0123456789abcdef0123456789abcdef";
        QTest::newRow("profile, password, new log")
            << std::optional(profile) << password << QByteArray() << false;
        QTest::newRow("old log lines")
            << std::optional(profile) << password << QByteArray("old line\n").repeated(50) << false;
        QTest::newRow("no profile") << std::optional<QByteArray>() << password << QByteArray() << false;
        QTest::newRow("empty profile") << std::optional(QByteArray("")) << password << QByteArray() << false;
        QTest::newRow("no password") << std::optional(profile) << QByteArray() << QByteArray() << false;
        QTest::newRow("log held at the password's number")
            << std::optional(profile) << password << QByteArray() << true;
    }
    void startHandsTheFilesOver()
    {
        QFETCH(std::optional<QByteArray>, profile);
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, oldLog);
        QFETCH(bool, logAtPasswordNumber);
        // Both the skip and QVERIFY inside becomeUsersClient() return only from where they run, so
        // the test checks for failure itself.
        NEED_ROOT();
        becomeUsersClient();
        if (QTest::currentTestFailed())
            return;
        const QString logPath = dataFolder() + u"/connect.log"_s;
        if (!oldLog.isEmpty())
            TestFiles::write(logPath, oldLog);
        Daemon::setProgramPath(at(u"@/bin/Velmora"_s));
        QString records;
        {
            const RootRights root;
            // The base folder is root's, so the fake is placed with root's rights.
            records = placeFake(at(u"@/bin"_s));
        }
        // Descriptors of ours without close-on-exec: at a number that hands nothing, where it is free,
        // and one more anywhere.
        const auto isFree = [](int number) { return fcntl(number, F_GETFD) < 0 && errno == EBADF; };
        // /dev/null is opened without close-on-exec, and dup2 gives copies without it too. The
        // copies are placed at 3 or 5 only when that number will not be handed.
        std::vector<UniqueFd> ours;
        ours.emplace_back(::open("/dev/null", O_RDONLY));
        for (const int number : {Daemon::profileFd, Daemon::passwordFd})
            if (((number == Daemon::profileFd && !profile) ||
                 (number == Daemon::passwordFd && password.isEmpty())) &&
                isFree(number))
                ours.emplace_back(dup2(ours.front().get(), number));

        // The log is opened here with the user's file rights, so it is created as the user's.
        Daemon::StartFiles files{profile, Daemon::openLog(logPath), password};
        std::function<void()> inChild;
        if (logAtPasswordNumber) {
            // Started from a child of ours, whose descriptors 3 to 5 are free to take: the memory files
            // come at 3 and 4 and the log stands at 5, each at another one's number. Handing one must
            // not overwrite another.
            inChild = [&files] {
                // Copying the log to 100 or above keeps it open while 3 to 5 are closed. The old
                // handle is released rather than reset, since its number may already be closed.
                // The next copy takes the lowest free number from 5 up. The child exits with 1
                // unless that is exactly 5 and 3 and 4 stay free.
                UniqueFd log(fcntl(files.log.get(), F_DUPFD_CLOEXEC, 100));
                for (const int number : {3, 4, 5})
                    ::close(number);
                files.log.release();
                files.log = UniqueFd(fcntl(log.get(), F_DUPFD_CLOEXEC, Daemon::passwordFd));
                if (files.log.get() != Daemon::passwordFd || fcntl(3, F_GETFD) >= 0 || fcntl(4, F_GETFD) >= 0)
                    _exit(1);
            };
        }
        start(records, u"h 1"_s, files, inChild);
        // Our copy of the log is closed, so only the daemon's is left.
        files.log.reset();

        const RootRights root;
        QCOMPARE(QFile::exists(records + u"/profile"_s), profile.has_value());
        QCOMPARE(TestFiles::read(records + u"/profile"_s), profile.value_or(QByteArray()));
        QCOMPARE(TestFiles::read(records + u"/password"_s),
                 password.isEmpty() ? QByteArray() : password + '\n');
        // 0, 1, 2 and the log at 4 are always present, 3 only with a profile, and 5 only with a
        // password. Sorting makes the comparison independent of the order in which the fake lists
        // them.
        QByteArrayList fds{"0", "1", "2", "4"};
        if (profile)
            fds << "3";
        if (!password.isEmpty())
            fds << "5";
        QByteArrayList got = recorded(records + u"/fds"_s);
        std::sort(fds.begin(), fds.end());
        std::sort(got.begin(), got.end());
        QCOMPARE(got, fds);
        // Write, shrink to nothing (which changes nothing in an empty file), grow.
        const QByteArray refused = QByteArray::number(profile ? EPERM : EBADF);
        QCOMPARE(recorded(records + u"/profile-changes"_s),
                 QByteArrayList({refused, profile && profile->isEmpty() ? "0" : refused, refused}));
        // The fake records three ids; all must be 0, even though the client worked with the user's
        // file rights.
        QCOMPARE(recorded(records + u"/ids"_s), QByteArrayList({"0", "0", "0"}));
        // The old lines are gone and only the fake's line remains, and the file is still the
        // user's.
        QCOMPARE(TestFiles::read(logPath), QByteArray("fake daemon log line\n"));
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(logPath).constData(), &st), 0);
        QCOMPARE(st.st_uid, userId);
    }

    // What the user can leave at "config.ovpn" or "connect.log" in place of a regular file: the client
    // refuses it with a message naming the file and does not block, and nothing outside the data
    // folder is created, emptied or written.
    void plantedFilesAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("message");
        const QString profile = u"config.ovpn"_s, log = u"connect.log"_s;
        QTest::newRow("profile: FIFO with a profile waiting in it")
            << profile << u"fifo"_s << u"not a regular file"_s;
        QTest::newRow("profile: link to a root-only file") << profile << u"link"_s << u"is a symbolic link"_s;
        QTest::newRow("profile: link to /dev/zero") << profile << u"zero"_s << u"is a symbolic link"_s;
        QTest::newRow("profile: folder") << profile << u"folder"_s << u"Is a directory"_s;
        QTest::newRow("profile: larger than the bound") << profile << u"large"_s << u"file too large"_s;
        QTest::newRow("log: dangling link") << log << u"dangling"_s << u"is a symbolic link"_s;
        QTest::newRow("log: link to a root-owned file") << log << u"link"_s << u"is a symbolic link"_s;
        QTest::newRow("log: FIFO nobody reads") << log << u"fifo"_s << u"not a regular file"_s;
        QTest::newRow("log: FIFO the user reads") << log << u"fifo"_s << u"not a regular file"_s;
        QTest::newRow("log: folder") << log << u"folder"_s << u"Is a directory"_s;
    }
    void plantedFilesAreRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, plant);
        QFETCH(QString, message);
        NEED_ROOT();
        // The root-only file is written while the test still has root's file rights.
        const QString rootFile = m_base->filePath(u"root-only"_s),
                      notCreated = m_base->filePath(u"not-created"_s);
        TestFiles::write(rootFile, "root's own\n");
        QVERIFY(::chmod(QFile::encodeName(rootFile).constData(), 0600) == 0);
        becomeUsersClient();
        if (QTest::currentTestFailed())
            return;
        const QString path = dataFolder() + u'/' + name;
        const QByteArray at = QFile::encodeName(path);
        const QByteArray target = QFile::encodeName(plant == u"dangling"_s ? notCreated : rootFile);
        // The two FIFO log rows differ only by tag, which decides whether the user also holds the
        // read end.
        const bool reader = QByteArray(QTest::currentDataTag()).endsWith("the user reads");
        const bool isProfile = name == u"config.ovpn"_s;
        const bool fifo = plant == u"fifo"_s, link = plant == u"link"_s || plant == u"dangling"_s;
        const bool zero = plant == u"zero"_s, folder = plant == u"folder"_s;
        // For a profile FIFO, both ends are held open with "client\n" inside. For the log, "the
        // user reads" opens the read end without blocking. Every FIFO row stays, so the child
        // keeps its ends open during the check. symlink and mkdir return 0 on success, which
        // serves as the exit code.
        plantAsUser(
            [&] {
                if (fifo) {
                    if (mkfifo(at.constData(), 0600) != 0)
                        return 1;
                    if (isProfile) {
                        // Both ends held, with a harmless profile for whoever reads first.
                        const int fd = open(at.constData(), O_RDWR);
                        return fd >= 0 && write(fd, "client\n", 7) == 7 ? 0 : 1;
                    }
                    return reader && open(at.constData(), O_RDONLY | O_NONBLOCK) < 0 ? 1 : 0;
                }
                if (link)
                    return symlink(target.constData(), at.constData());
                if (zero)
                    return symlink("/dev/zero", at.constData());
                if (folder)
                    return mkdir(at.constData(), 0700);
                // The file is one byte past FileIo::maxFileSize, grown with ftruncate and never
                // written.
                const int fd = open(at.constData(), O_WRONLY | O_CREAT, 0600);
                return fd >= 0 && ftruncate(fd, FileIo::maxFileSize + 1) == 0 ? 0 : 1;
            },
            fifo);
        if (QTest::currentTestFailed())
            return;

        // Each call must throw AppError with exactly "<path>: <message>"; returning at all fails
        // the row.
        try {
            if (isProfile)
                Daemon::readProfile(path);
            else
                Daemon::openLog(path);
            QFAIL("not refused");
        } catch (const AppError &e) {
            QCOMPARE(e.message(), path + u": "_s + message);
        }

        // With root's rights, the root-only file must still hold its text, and no file may exist
        // at the dangling link's target.
        const RootRights root;
        QCOMPARE(TestFiles::read(rootFile), QByteArray("root's own\n"));
        QVERIFY(!QFileInfo::exists(notCreated));
    }

    // The user swaps a harmful profile in over "config.ovpn" again and again, as fast as it can: the
    // check sees one or the other, and the daemon reads exactly the bytes that the check passed.
    void daemonReadsTheCheckedBytes()
    {
        // The fake is placed before the test takes the user's rights, while the base folder can
        // still be written.
        NEED_ROOT();
        Daemon::setProgramPath(at(u"@/bin/Velmora"_s));
        const QString records = placeFake(at(u"@/bin"_s));
        becomeUsersClient();
        if (QTest::currentTestFailed())
            return;
        const QString path = dataFolder() + u"/config.ovpn"_s;
        const QByteArray harmless = "client\ndev tun\n", harmful = "client\nplugin /tmp/x.so\n";
        TestFiles::write(path, harmless);
        const QByteArray target = QFile::encodeName(path);
        const QByteArray spareA = target + ".a", spareB = target + ".b";
        // Each round writes a spare file and renames it over the profile. Since rename swaps the
        // name in one step, every open sees one whole version. The loop runs for at most about 60
        // seconds or a million rounds, and exits with 1 at the first failed call.
        const pid_t attacker = startAsUser([&] {
            timespec begun{}, now{};
            clock_gettime(CLOCK_MONOTONIC, &begun);
            for (int i = 0; i < 1000000; ++i) {
                if (writeAsItIs(spareA.constData(), harmful) ||
                    rename(spareA.constData(), target.constData()) ||
                    writeAsItIs(spareB.constData(), harmless) ||
                    rename(spareB.constData(), target.constData()))
                    return 1;
                clock_gettime(CLOCK_MONOTONIC, &now);
                if (now.tv_sec - begun.tv_sec > 60)
                    break;
            }
            return 0;
        });
        QVERIFY(attacker > 0);
        m_children << attacker;

        // The loop ends once at least five starts and one refusal have happened, after 100 starts,
        // or after a million tries.
        int passed = 0, refused = 0;
        // A refusal takes microseconds and a start a third of a second: most tries are refusals.
        // The attacker may not be swapping yet when the first tries pass: go on until it has shown.
        for (int i = 0; i < 1000000 && (passed < 5 || refused == 0) && passed < 100; ++i) {
            Daemon::StartFiles files;
            files.profile = Daemon::readProfile(path);
            QVERIFY(files.profile);
            // A refused read must hold exactly the harmful text. A passed one is started, and the
            // profile the daemon recorded must be the harmless bytes, so the daemon received the
            // checked copy and did not open the file by name again.
            if (!Daemon::refusedProfileDirective(*files.profile).isEmpty()) {
                QCOMPARE(*files.profile, harmful);
                ++refused;
                continue;
            }
            ++passed;
            start(records, u"h 1"_s, files);
            const RootRights root;
            QCOMPARE(TestFiles::read(records + u"/profile"_s), harmless);
        }
        QVERIFY(passed >= 5);
        QVERIFY2(refused > 0, "the swap never showed: nothing was tried");
    }

    void startSetsLibraryPathForTheChildOnly_data()
    {
        QTest::addColumn<bool>("setBefore");
        QTest::newRow("not set before") << false;
        QTest::newRow("set before") << true;
    }
    // Both library variables in the child must name the openvpn folder alone, whether or not old
    // values existed. The marker with blanks, quotes and a newline must reach the child unchanged,
    // the child's working folder must match the test's, and the parent's environment must be the
    // same afterwards.
    void startSetsLibraryPathForTheChildOnly()
    {
        QFETCH(bool, setBefore);
        setEnv("LD_LIBRARY_PATH", setBefore ? std::optional<QByteArray>("/old/ld:/x") : std::nullopt);
        setEnv("DYLD_LIBRARY_PATH", setBefore ? std::optional<QByteArray>("/old/dyld") : std::nullopt);
        setEnv("VELMORA_TEST_MARK", QByteArray("a b;$c\n\"d\""));
        Daemon::setProgramPath(at(u"@/my folder/Velmora"_s));
        const QString records = placeFake(at(u"@/my folder"_s));
        const QByteArrayList before = ownEnvironment();

        start(records, u"h 1"_s);

        QCOMPARE(ownEnvironment(), before);
        QByteArrayList expected;
        for (const QByteArray &entry : before)
            if (!entry.startsWith("LD_LIBRARY_PATH=") && !entry.startsWith("DYLD_LIBRARY_PATH="))
                expected << entry;
        const QByteArray folder = at(u"@/my folder/openvpn"_s).toUtf8();
        expected << "LD_LIBRARY_PATH=" + folder << "DYLD_LIBRARY_PATH=" + folder;
        QByteArrayList got = recorded(records + u"/environ"_s);
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        QCOMPARE(got, expected);
        QCOMPARE(utf8(recorded(records + u"/cwd"_s)), QStringList{QDir::currentPath()});
    }

    void startRunsNothingWithoutItsDaemon_data()
    {
        QTest::addColumn<QString>("programPath");
        QTest::addColumn<QString>("fakeFolder");
        QTest::addColumn<bool>("executable");
        // The first three rows give a folder that does not end at "/Velmora", so no openvpn is
        // found there. The last two have no program to run, or one without execute rights.
        QTest::newRow("other case") << u"@/bin/velmora"_s << u"@/bin"_s << true;
        QTest::newRow("longer name") << u"@/bin/Velmora2"_s << u"@/bin"_s << true;
        QTest::newRow("bare name") << u"Velmora"_s << u"@"_s << true;
        QTest::newRow("no openvpn") << u"@/bin/Velmora"_s << QString() << true;
        QTest::newRow("openvpn not executable") << u"@/bin/Velmora"_s << u"@/bin"_s << false;
    }
    void startRunsNothingWithoutItsDaemon()
    {
        QFETCH(QString, programPath);
        QFETCH(QString, fakeFolder);
        QFETCH(bool, executable);
        Daemon::setProgramPath(at(programPath));
        const QString records =
            fakeFolder.isEmpty() ? at(u"@/bin/openvpn"_s) : placeFake(at(fakeFolder), executable);

        start(records, u"h 1"_s);

        // The fake writes argv first when it runs, so its absence means nothing was started.
        QVERIFY(!QFile::exists(records + u"/argv"_s));
    }

    // The daemon is the fake's detached process, found by its "tarnel" argument in /proc. A plain
    // sleep started beside it must still be running 200 ms after the stop. The daemon must end by
    // SIGKILL.
    void stopEndsTheDetachedDaemonOnly()
    {
        Daemon::setProgramPath(at(u"@/bin/Velmora"_s));
        const QString records = placeFake(at(u"@/bin"_s));
        start(records, u"h 1"_s);
        QCOMPARE(m_children.size(), 1);
        const pid_t daemon = m_children.first();
        QFile cmdline(u"/proc/%1/cmdline"_s.arg(daemon));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        QVERIFY(cmdline.readAll().contains("tarnel"));
        QProcess bystander;
        bystander.start(u"sleep"_s, {u"30"_s});
        QVERIFY(bystander.waitForStarted(5000));

        Daemon::StopDaemon();

        const int status = reap(daemon);
        QVERIFY2(status != -1, "the daemon is still running");
        // The daemon is reaped already, so cleanup() must not kill its pid again.
        m_children.clear();
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGKILL);
        QVERIFY2(!bystander.waitForFinished(200), "a process without the daemon name was ended");
        bystander.kill();
        QVERIFY(bystander.waitForFinished(5000));

        Daemon::StopDaemon(); // nothing left to end: returns all the same
    }

    void refusedEntryWord_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("refused");
        // The rows expect the first word starting with '-' to be reported. A hyphen inside a word
        // passes, and so does an empty entry.
        QTest::newRow("host and port") << u"vpn.example.net 1194"_s << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("hyphen inside words") << u"a-b.example 11-94"_s << QString();
        QTest::newRow("option first") << u"--up /tmp/x"_s << u"--up"_s;
        QTest::newRow("option after a tab") << u"host\t--plugin /x.so"_s << u"--plugin"_s;
        QTest::newRow("negative port") << u"host -1"_s << u"-1"_s;
        QTest::newRow("first of several") << u"host -x --y"_s << u"-x"_s;
        QTest::newRow("lone dash") << u"host -"_s << u"-"_s;
    }
    void refusedEntryWord()
    {
        QFETCH(QString, entry);
        QFETCH(QString, refused);
        QCOMPARE(Daemon::refusedEntryWord(entry), refused);
    }

    // One row for each name on the check's list, each named after the directive it must report.
    void refusedProfileDirective_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<QString>("refused");
        // Every name on the check's own list, and names of the management family, which it refuses by
        // their beginning.
        const QByteArrayList names =
            Daemon::refusedDirectiveNames() +
            QByteArrayList{"management", "management-hold", "management-client-auth"};
        for (const QByteArray &name : names)
            QTest::newRow(name.constData()) << "client\n" + name + " /x 1\n" << QString::fromUtf8(name);

        QTest::newRow("usual profile")
            << QByteArray("client\ndev tun\nproto udp\nremote vpn.example.net 1194\n"
                          "nobind\npersist-key\nup-delay\nremote-cert-tls server\n"
                          "verb 3\n<ca>\n-----BEGIN CERTIFICATE-----\nMIIB\nup /x\n"
                          "-----END CERTIFICATE-----\n</ca>\n")
            << QString();
        QTest::newRow("with dashes") << QByteArray("--up /x\n") << u"up"_s;
        QTest::newRow("after blanks and tabs") << QByteArray(" \t up /x\n") << u"up"_s;
        // Matching is case-sensitive: "Up" and "UP" pass.
        QTest::newRow("other case") << QByteArray("Up /x\nUP /x\n") << QString();
        QTest::newRow("double-quoted") << QByteArray("\"up\" /x\n") << u"up"_s;
        QTest::newRow("single-quoted") << QByteArray("'up' /x\n") << u"up"_s;
        QTest::newRow("escaped blank before") << QByteArray("\\ up /x\n") << u"up"_s;
        QTest::newRow("comments") << QByteArray("# up /x\n; up /x\n  \t# up /x\n") << QString();
        QTest::newRow("CR LF") << QByteArray("client\r\nup /x\r\n") << u"up"_s;
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFup /x\n") << u"up"_s;
        // Only whole words count, so "upx" or "logfile" do not match "up" or "log".
        QTest::newRow("word prefixes")
            << QByteArray("upx\nup-delay\nlogfile x\nconfigs x\ndaemons\n") << QString();
        QTest::newRow("first one named") << QByteArray("log /x\nup /y\n") << u"log"_s;
        QTest::newRow("after an inline block") << QByteArray("<ca>\nx\n</ca>\nup /x\n") << u"up"_s;
        QTest::newRow("indented end tag") << QByteArray("<ca>\nx\n \t</ca>\nup /x\n") << u"up"_s;
        // "</CA>" does not close "<ca>", so "up" is still inside the block and passes.
        QTest::newRow("end tag in other case") << QByteArray("<ca>\n</CA>\nup /x\n</ca>\n") << QString();
        QTest::newRow("block opened with dashes") << QByteArray("--<ca>\nup /x\n</ca>\n") << QString();
        // "<ca> x" opens no block, so the "up" after it is read as a directive.
        QTest::newRow("tag with a word opens no block") << QByteArray("<ca> x\nup /x\n</ca>\n") << u"up"_s;
        // Traced in 255-byte pieces: the A run fills one piece, and "</ca>" plus 250 B fills the
        // next. That piece closes the block, so "up /x" starts a piece outside it and is refused.
        QTest::newRow("end tag in the rest of a long line")
            << QByteArray("<ca>\n") + QByteArray(255, 'A') + "</ca>" + QByteArray(250, 'B') + "up /x\n"
            << u"up"_s;
        QTest::newRow("block named like a directive") << QByteArray("<up>\n/x\n</up>\n") << u"up"_s;
        // Only the upper-case loader variables are refused, and the report names setenv together
        // with the variable; "ld_preload" passes.
        QTest::newRow("setenv LD_PRELOAD")
            << QByteArray("setenv LD_PRELOAD /x.so\n") << u"setenv LD_PRELOAD"_s;
        QTest::newRow("setenv-safe DYLD_INSERT_LIBRARIES")
            << QByteArray("setenv-safe DYLD_INSERT_LIBRARIES /x\n") << u"setenv-safe DYLD_INSERT_LIBRARIES"_s;
        QTest::newRow("setenv of others")
            << QByteArray("setenv FOO bar\nsetenv ld_preload x\nsetenv-safe PATH /x\n") << QString();
        // "setenv opt" is unwrapped, and the directive after it is checked as if it stood alone.
        QTest::newRow("setenv opt") << QByteArray("setenv opt up /x\n") << u"up"_s;
        QTest::newRow("setenv opt setenv")
            << QByteArray("setenv opt setenv LD_AUDIT /x\n") << u"setenv LD_AUDIT"_s;
        QTest::newRow("empty") << QByteArray() << QString();
        for (const ProfileRow &row : fileDirectiveRows())
            QTest::newRow(row.tag) << row.profile << row.refused;
    }
    void refusedProfileDirective()
    {
        QFETCH(QByteArray, profile);
        QFETCH(QString, refused);
        QCOMPARE(Daemon::refusedProfileDirective(profile), refused);
    }

    // The table above has a refused row for every directive of the check's file list. The inline
    // block of each names no file and passes (the daemon itself refuses a block where it takes none);
    // a block of a name refused in every form stays refused.
    void everyFileDirectiveIsTried()
    {
        // Each listed file directive needs a refused row in the table, and its inline block
        // holding a path must pass.
        const QList<ProfileRow> rows = fileDirectiveRows();
        for (const Daemon::FileDirective &directive : Daemon::fileDirectives()) {
            const QString name = QString::fromUtf8(directive.name);
            QVERIFY2(std::any_of(rows.begin(), rows.end(),
                                 [&](const ProfileRow &row) { return row.refused == name; }),
                     qPrintable(name + u": no refused row"_s));
            const QByteArray block = '<' + directive.name + ">\n/root/x\n</" + directive.name + ">\n";
            QVERIFY2(Daemon::refusedProfileDirective(block).isEmpty(), block.constData());
        }
        // Names refused in every form stay refused even as a block, reported by their plain name.
        for (const QByteArray &name : Daemon::refusedDirectiveNames())
            QCOMPARE(Daemon::refusedProfileDirective('<' + name + ">\nx\n</" + name + ">\n"),
                     QString::fromUtf8(name));
    }

    // 64 times the bytes in one line cost about 64 times the work when the check is linear, and up to
    // 4096 times when it passes over the rest of the line per piece. Both sizes are measured in this
    // run in processor time at the best of five.
    void longProfileLinesTakeLinearTime()
    {
        // The second line, outside any block, has no newline. Each size is first checked to pass,
        // which also warms the code before timing. Worked numbers: 4 MiB over 64 KiB is 64. Linear
        // work measures near 64 and stays under the bound of 400, while a pass over the rest of
        // the line per piece grows by about 64 squared, 4096.
        const auto profile = [](qsizetype lineLength) {
            return "client\n<ca>\n" + QByteArray(lineLength, 'x') + "\n</ca>\n" + QByteArray(lineLength, 'y');
        };
        const QByteArray small = profile(64 * 1024);
        const QByteArray large = profile(4 * 1024 * 1024);
        QCOMPARE(Daemon::refusedProfileDirective(small), QString());
        QCOMPARE(Daemon::refusedProfileDirective(large), QString());
        const qint64 smallNs = ProcessorTime::best(5, [&] { (void)Daemon::refusedProfileDirective(small); });
        const qint64 largeNs = ProcessorTime::best(5, [&] { (void)Daemon::refusedProfileDirective(large); });
        const double ratio = double(largeNs) / double(smallNs);
        QVERIFY2(ratio < ProcessorTime::linearBound64,
                 qPrintable(u"%1 ns for lines of 64 KB, %2 ns for lines of 4 MB: %3 times"_s.arg(smallNs)
                                .arg(largeNs)
                                .arg(ratio)));
    }

    // The log shows the user's connections: created for the user alone whatever the umask, and an old
    // one others could read becomes so when it is opened, its lines kept for the daemon to replace.
    void logIsTheOwnersAlone_data()
    {
        // 0277 would drop the owner's write bit, and 0 would leave group and other bits, if either
        // were applied at creation. 0 in oldMode means no old log.
        QTest::addColumn<int>("oldMode"); // 0: no log
        QTest::addColumn<int>("mask");
        QTest::newRow("new, umask 000") << 0 << 0;
        QTest::newRow("new, umask 277") << 0 << 0277;
        QTest::newRow("was 0644") << 0644 << 022;
        QTest::newRow("was 0666") << 0666 << 0;
    }
    void logIsTheOwnersAlone()
    {
        QFETCH(int, oldMode);
        QFETCH(int, mask);
        const QString path = m_base->filePath(u"connect.log"_s);
        const QByteArray oldLines = oldMode ? "old line\n" : "";
        if (oldMode) {
            TestFiles::write(path, oldLines);
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(oldMode)) == 0);
        }
        // The umask is restored right after the open, so only openLog runs under it.
        const mode_t old = ::umask(mode_t(mask));
        const UniqueFd log = Daemon::openLog(path);
        ::umask(old);
        QVERIFY(log);
        struct stat st;
        QCOMPARE(::fstat(log.get(), &st), 0);
        // The mode must be exactly 0600 whatever the umask or old mode, and old lines must survive
        // the open untruncated.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QCOMPARE(TestFiles::read(path), oldLines);
    }

    // A missing profile is no refusal: nothing is handed, and the daemon fails as it would by name.
    void missingProfileReadsAsNone()
    {
        // A missing file yields nullopt rather than throwing AppError.
        QCOMPARE(Daemon::readProfile(m_base->filePath(u"config.ovpn"_s)), std::nullopt);
    }
};

// Runs without a GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestDaemon)
#include "tst_daemon.moc"
