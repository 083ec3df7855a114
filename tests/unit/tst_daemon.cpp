#include "platform/daemon.h"
#include "processortime.h"

#include <QElapsedTimer>
#include <QtTest>

#include <csignal>
#include <memory>
#include <optional>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace Qt::StringLiterals;

namespace {

QByteArrayList ownEnvironment()
{
    QByteArrayList env;
    for (char **entry = environ; *entry; ++entry)
        env << QByteArray(*entry);
    return env;
}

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

// Waits, bounded, for a process that was ours or came to us as orphan; its wait status, or -1.
int reap(pid_t pid)
{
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

class TestDaemon : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_base;
    QString m_startDir;
    QList<pid_t> m_children;
    QHash<QByteArray, std::optional<QByteArray>> m_savedEnv;

    QString at(QString text) const { return text.replace(u'@', m_base->path()); }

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

    // StartDaemon; afterwards the fake's detached child is ours to end.
    void start(const QString &records, const QString &entry, const QString &passwordFile = QString())
    {
        Daemon::StartDaemon(entry, passwordFile);
        QFile child(records + u"/child"_s);
        if (child.open(QIODevice::ReadOnly))
            m_children << child.readAll().toInt();
    }

    static QString dataFolder()
    {
        return qEnvironmentVariable("XDG_DATA_HOME") + u"/Application Support/quorly"_s;
    }

private slots:
    void initTestCase()
    {
        // Orphans come to us, so the tests can see how a detached daemon ended.
        QCOMPARE(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        if (getpid() != 1)
            qInfo("not in a PID namespace of its own: the stop pipeline sees the whole machine");
        m_startDir = QDir::currentPath();
    }

    void init()
    {
        m_base = std::make_unique<QTemporaryDir>();
        QVERIFY(m_base->isValid());
        QVERIFY(QDir::setCurrent(m_base->path()));
    }

    void cleanup()
    {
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
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("passwordFile");
        QTest::addColumn<QStringList>("words");
        const QString bin = u"@/bin/Velmora"_s;
        QTest::newRow("one word") << bin << u"@/bin"_s << QString() << u"vpn.example.net"_s << QString()
                                  << QStringList{u"vpn.example.net"_s};
        QTest::newRow("host and port") << bin << u"@/bin"_s << QString() << u"vpn.example.net 1194"_s
                                       << QString() << QStringList{u"vpn.example.net"_s, u"1194"_s};
        QTest::newRow("runs of blanks and tabs")
            << bin << u"@/bin"_s << QString() << u" \t a.example.net \t\t 443  \t"_s << QString()
            << QStringList{u"a.example.net"_s, u"443"_s};
        QTest::newRow("shell characters in the entry")
            << bin << u"@/bin"_s << QString()
            << u"h\"o'st;  touch @/canary;\t$(touch @/canary) `touch @/canary` a|b&c>d $HOME"_s << QString()
            << QStringList{u"h\"o'st;"_s, u"touch"_s,     u"@/canary;"_s, u"$(touch"_s, u"@/canary)"_s,
                           u"`touch"_s,   u"@/canary`"_s, u"a|b&c>d"_s,   u"$HOME"_s};
        QTest::newRow("odd executable folder")
            << u"@/it's \"odd\"; $HOME & `x`/Velmora"_s << u"@/it's \"odd\"; $HOME & `x`"_s << QString()
            << u"h 1"_s << QString() << QStringList{u"h"_s, u"1"_s};
        QTest::newRow("odd data folder") << bin << u"@/bin"_s << u"@/data 'q' \"d\"; $x"_s << u"h 1"_s
                                         << QString() << QStringList{u"h"_s, u"1"_s};
        QTest::newRow("relative path") << u"rel dir/Velmora"_s << u"rel dir"_s << QString() << u"h 1"_s
                                       << QString() << QStringList{u"h"_s, u"1"_s};
        QTest::newRow("started from its folder")
            << u"./Velmora"_s << u"."_s << QString() << u"h 1"_s << QString() << QStringList{u"h"_s, u"1"_s};
        QTest::newRow("password file") << bin << u"@/bin"_s << QString() << u"h 1"_s << u"@/run/pass word"_s
                                       << QStringList{u"h"_s, u"1"_s};
    }
    void startPassesEveryArgumentWhole()
    {
        QFETCH(QString, programPath);
        QFETCH(QString, folder);
        QFETCH(QString, dataHome);
        QFETCH(QString, entry);
        QFETCH(QString, passwordFile);
        QFETCH(QStringList, words);
        for (QString &word : words)
            word = at(word);
        if (!dataHome.isEmpty())
            setEnv("XDG_DATA_HOME", at(dataHome).toUtf8());
        Daemon::setProgramPath(at(programPath));
        const QString records = placeFake(at(folder));

        start(records, at(entry), at(passwordFile));

        QVERIFY2(QFile::exists(records + u"/done"_s), "returned before the started process had ended");
        QVERIFY2(!QFile::exists(m_base->filePath(u"canary"_s)), "something in the entry was run");
        const QString data = dataFolder();
        QStringList expected{at(folder) + u"/openvpn/openvpn"_s,
                             u"--daemon"_s,
                             u"tarnel"_s,
                             u"--management"_s,
                             u"127.0.0.1"_s,
                             u"65355"_s};
        if (!passwordFile.isEmpty())
            expected << at(passwordFile);
        expected << u"--management-up-down"_s << u"--config"_s << data + u"/config.ovpn"_s << u"--log"_s
                 << data + u"/connect.log"_s << u"--remote"_s << words << u"tcp"_s << u"--remote"_s << words
                 << u"udp"_s << u"--script-security"_s << u"1"_s;
        QCOMPARE(utf8(recorded(records + u"/argv"_s)), expected);
    }

    void startSetsLibraryPathForTheChildOnly_data()
    {
        QTest::addColumn<bool>("setBefore");
        QTest::newRow("not set before") << false;
        QTest::newRow("set before") << true;
    }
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

        QVERIFY(!QFile::exists(records + u"/argv"_s));
    }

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

    void refusedProfileDirective_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<QString>("refused");
        const QByteArrayList names =
            QByteArray("up down route-up route-pre-down ipchange tls-verify learn-address "
                       "client-connect client-disconnect auth-user-pass-verify "
                       "tls-crypt-v2-verify iproute plugin engine providers "
                       "pkcs11-providers show-pkcs11-ids script-security config log "
                       "log-append status writepid memstats replay-persist "
                       "ifconfig-pool-persist port-share genkey tmp-dir cd chroot daemon "
                       "management management-hold management-client-auth")
                .split(' ');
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
        QTest::newRow("other case") << QByteArray("Up /x\nUP /x\n") << QString();
        QTest::newRow("double-quoted") << QByteArray("\"up\" /x\n") << u"up"_s;
        QTest::newRow("single-quoted") << QByteArray("'up' /x\n") << u"up"_s;
        QTest::newRow("escaped blank before") << QByteArray("\\ up /x\n") << u"up"_s;
        QTest::newRow("comments") << QByteArray("# up /x\n; up /x\n  \t# up /x\n") << QString();
        QTest::newRow("CR LF") << QByteArray("client\r\nup /x\r\n") << u"up"_s;
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFup /x\n") << u"up"_s;
        QTest::newRow("word prefixes")
            << QByteArray("upx\nup-delay\nlogfile x\nconfigs x\ndaemons\n") << QString();
        QTest::newRow("first one named") << QByteArray("log /x\nup /y\n") << u"log"_s;
        QTest::newRow("after an inline block") << QByteArray("<ca>\nx\n</ca>\nup /x\n") << u"up"_s;
        QTest::newRow("indented end tag") << QByteArray("<ca>\nx\n \t</ca>\nup /x\n") << u"up"_s;
        QTest::newRow("end tag in other case") << QByteArray("<ca>\n</CA>\nup /x\n</ca>\n") << QString();
        QTest::newRow("block opened with dashes") << QByteArray("--<ca>\nup /x\n</ca>\n") << QString();
        QTest::newRow("tag with a word opens no block") << QByteArray("<ca> x\nup /x\n</ca>\n") << u"up"_s;
        QTest::newRow("end tag in the rest of a long line")
            << QByteArray("<ca>\n") + QByteArray(255, 'A') + "</ca>" + QByteArray(250, 'B') + "up /x\n"
            << u"up"_s;
        QTest::newRow("block named like a directive") << QByteArray("<up>\n/x\n</up>\n") << u"up"_s;
        QTest::newRow("setenv LD_PRELOAD")
            << QByteArray("setenv LD_PRELOAD /x.so\n") << u"setenv LD_PRELOAD"_s;
        QTest::newRow("setenv-safe DYLD_INSERT_LIBRARIES")
            << QByteArray("setenv-safe DYLD_INSERT_LIBRARIES /x\n") << u"setenv-safe DYLD_INSERT_LIBRARIES"_s;
        QTest::newRow("setenv of others")
            << QByteArray("setenv FOO bar\nsetenv ld_preload x\nsetenv-safe PATH /x\n") << QString();
        QTest::newRow("setenv opt") << QByteArray("setenv opt up /x\n") << u"up"_s;
        QTest::newRow("setenv opt setenv")
            << QByteArray("setenv opt setenv LD_AUDIT /x\n") << u"setenv LD_AUDIT"_s;
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void refusedProfileDirective()
    {
        QFETCH(QByteArray, profile);
        QFETCH(QString, refused);
        QFile file(m_base->filePath(u"config.ovpn"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(profile);
        file.close();
        QCOMPARE(Daemon::refusedProfileDirective(file.fileName()), refused);
    }

    // Sixteen times the bytes in one line cost about sixteen times the work when the check is linear,
    // and up to 256 times when it passes over the rest of the line per piece. Both sizes are measured in
    // this run in processor time at the best of five, and both stay small enough for the caches.
    void longProfileLinesTakeLinearTime()
    {
        const auto profile = [this](const QString &name, qsizetype lineLength) {
            QFile file(m_base->filePath(name));
            if (!file.open(QIODevice::WriteOnly))
                return QString();
            file.write("client\n<ca>\n" + QByteArray(lineLength, 'x') + "\n</ca>\n" +
                       QByteArray(lineLength, 'y'));
            return file.fileName();
        };
        const QString small = profile(u"small.ovpn"_s, 64 * 1024);
        const QString large = profile(u"large.ovpn"_s, 1024 * 1024);
        QVERIFY(!small.isEmpty() && !large.isEmpty());
        QCOMPARE(Daemon::refusedProfileDirective(small), QString());
        QCOMPARE(Daemon::refusedProfileDirective(large), QString());
        const qint64 smallNs = ProcessorTime::best(5, [&] { (void)Daemon::refusedProfileDirective(small); });
        const qint64 largeNs = ProcessorTime::best(5, [&] { (void)Daemon::refusedProfileDirective(large); });
        const double ratio = double(largeNs) / double(smallNs);
        QVERIFY2(ratio < 48,
                 qPrintable(u"%1 ns for lines of 64 KB, %2 ns for lines of 1 MB: %3 times"_s.arg(smallNs)
                                .arg(largeNs)
                                .arg(ratio)));
    }

    void missingProfileIsNotRefused()
    {
        QCOMPARE(Daemon::refusedProfileDirective(m_base->filePath(u"config.ovpn"_s)), QString());
    }
};

QTEST_GUILESS_MAIN(TestDaemon)
#include "tst_daemon.moc"
