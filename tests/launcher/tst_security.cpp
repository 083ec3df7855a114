// Our `security` tool: usage errors, the direct start as root, the hand-over to pkexec and the
// refusal of a program that a user other than root could change.
#include "recorder.h"
#include "requires.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The dropped caller runs with this id, and it also owns every "user's" file; the expected reasons
// quote it as "uid 65534".
constexpr uid_t nobody = 65534;

using recorder::Run;

} // namespace

// One temporary folder serves every test. initTestCase fills it once and init clears the two
// record files before each test. When the tests run as root, a second tree under /run holds
// root-owned installs, which cleanupTestCase removes.
class TestSecurity : public QObject
{
    Q_OBJECT
private:
    // Lives as long as the test object, so every test shares the same folder.
    QTemporaryDir m_tmp;
    QString m_root;
    // Written by the fake pkexec or by a recorder. init removes it, so an empty read means nothing
    // was started.
    QString m_record;
    // What an installed program was started with: its folder and its whole environment.
    QString m_ran;
    QString m_tool;
    // Root's own tree (/tmp would not do: others may write it); empty when not root.
    QString m_trusted;
    // Numbers the fresh trees r1, r2, … that each refusal row installs, because trees under
    // m_trusted stay until the end of the run.
    int m_installs = 0;

    Run runTool(const QStringList &args, const QString &cwd, const QProcessEnvironment &env,
                bool dropRoot = false)
    {
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.setWorkingDirectory(cwd);
        // The modifier runs in the child before exec. Groups and gid are dropped first, because
        // after setuid to nobody the process can no longer change them. Any failure ends the child
        // with 99, which fails every exit-code comparison.
        if (dropRoot) {
            tool.setChildProcessModifier([] {
                if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
                    _exit(99);
            });
        }
        // Started directly, so the tool's own argv0 is its full path.
        return recorder::run(tool, m_tool, args);
    }

    // A root-owned program in the trusted tree, with the mode given, that records how it ran.
    void writeFile(const QString &path, int mode)
    {
        // cleanPath folds "..", so "opt/Corvant VPN/../sbin/openvpn" is written as
        // opt/sbin/openvpn under the trusted tree.
        const QString file = QDir::cleanPath(m_trusted + u'/' + path);
        // The program records its physical folder and then its whole environment, both
        // NUL-separated as recorder::read expects. PWD is unset because the expected environment
        // lists no PWD.
        recorder::writeScript(file, "unset PWD\n{ printf '%s\\0' \"$(pwd -P)\"; /usr/bin/env -0; } > " +
                                        recorder::quoted(m_ran) + '\n');
        // chmod sets the exact mode after writeScript added the execute bits, and the umask does
        // not narrow it. The file is root's because only a root run calls this.
        QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(mode)) == 0);
    }

    // An installed client in the trusted tree: Velmora, the keyring helper and openvpn/openvpn as a
    // link to a daemon in ../sbin, as cmake --install links the system's; with Qt's files beside it
    // (qt.conf, a plugin), all root's, and a plain file of the user's that Qt does not read.
    void install(const QString &folder)
    {
        writeFile(folder + u"/qt.conf"_s, 0644);
        writeFile(folder + u"/platforms/libqxcb.so"_s, 0755);
        writeFile(folder + u"/notes.txt"_s, 0644);
        // Every install carries this user's file, which shows that a file of another user's in the
        // folder does not by itself cause a refusal.
        QVERIFY(::chown(QFile::encodeName(m_trusted + u'/' + folder + u"/notes.txt"_s).constData(), nobody,
                        nobody) == 0);
        writeFile(folder + u"/Velmora"_s, 0755);
        writeFile(folder + u"/velmora-keyring"_s, 0755);
        // Relative to the folder: for "r1/bin" the daemon lands in r1/sbin/openvpn.
        writeFile(folder + u"/../sbin/openvpn"_s, 0755);
        QVERIFY(QDir(m_trusted).mkpath(folder + u"/openvpn"_s));
        // The link sits in folder/openvpn, so "../../sbin/openvpn" reaches the same
        // r1/sbin/openvpn written above.
        QVERIFY(QFile::link(u"../../sbin/openvpn"_s, m_trusted + u'/' + folder + u"/openvpn/openvpn"_s));
    }

    // Starts empty, not from the system environment. The fake folder leads PATH, so the pkexec the
    // tool finds is the recorder.
    QProcessEnvironment baseEnvironment() const
    {
        QProcessEnvironment env;
        env.insert(u"PATH"_s, m_root + u"/fake:/usr/bin:/bin"_s);
        env.insert(u"VELMORA_MARK"_s, u"kept"_s);
        return env;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_root = QDir(m_tmp.path()).canonicalPath();
        // The hand-over case runs as nobody, which must reach and write everything in here.
        QVERIFY(QFile::setPermissions(m_root, QFile::Permissions(0x7777)));
        m_record = m_root + u"/record"_s;
        m_ran = m_root + u"/ran"_s;
        m_tool = m_root + u"/tool/security"_s;
        recorder::copyProgram(u"security"_s, m_tool);
        QVERIFY(QDir(m_root).mkpath(u"fake"_s));
        QVERIFY(QDir(m_root).mkpath(u"work dir/sub"_s));
        // Records its vector, then runs it the way pkexec does: in root's home, with a clean
        // environment and the caller's uid in PKEXEC_UID.
        recorder::writeScript(m_root + u"/fake/pkexec"_s,
                              "printf '%s\\0' \"$(pwd -P)\" \"$@\" > " + recorder::quoted(m_record) +
                                  "\ncd / && exec /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root USER=root "
                                  "LOGNAME=root PKEXEC_UID=\"$(id -u)\" \"$@\"\n");
        if (geteuid() == 0) {
            ::umask(022);
            QByteArray trusted = "/run/tst_security.XXXXXX";
            // mkdtemp fills in the X's inside the buffer and makes the folder for its owner only;
            // the chmod below lets nobody enter it.
            QVERIFY2(mkdtemp(trusted.data()), "cannot make a folder in /run");
            QVERIFY(::chmod(trusted.constData(), 0755) == 0);
            m_trusted = QString::fromUtf8(trusted);
            install(u"opt/Corvant VPN"_s);
            // A second install whose folder name holds shell characters and quotes, used by the
            // hand-over row with that path.
            install(u"opt/a;b $(id) 'q'"_s);
            writeFile(u"work dir/Velmora"_s, 0755);
            writeFile(u"work dir/sub/Velmora"_s, 0755);
            QVERIFY(QDir(m_trusted).mkpath(u"links"_s));
            // A root-owned link in a root-owned folder. The hand-over must accept it and pass the
            // link's path on unresolved.
            QVERIFY(QFile::link(u"../opt/Corvant VPN/Velmora"_s, m_trusted + u"/links/Velmora"_s));
        }
    }
    void cleanupTestCase()
    {
        // The trusted tree lies outside m_tmp, so removing m_tmp does not remove it.
        if (!m_trusted.isEmpty())
            QDir(m_trusted).removeRecursively();
    }
    void init()
    {
        QFile::remove(m_record);
        QFile::remove(m_ran);
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        const QString program = u"@/fake/pkexec"_s;
        QTest::newRow("no arguments") << QStringList();
        QTest::newRow("no path") << QStringList{u"execute-with-privileges"_s};
        QTest::newRow("empty path") << QStringList{u"execute-with-privileges"_s, QString()};
        QTest::newRow("other command") << QStringList{u"run"_s, program};
        QTest::newRow("other case") << QStringList{u"Execute-With-Privileges"_s, program};
        QTest::newRow("extra argument") << QStringList{u"execute-with-privileges"_s, program, u"--flag"_s};
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        // Replaces every "@" in every argument with the test root.
        args.replaceInStrings(u"@"_s, m_root);
        const Run run = runTool(args, m_root, baseEnvironment());
        // Every row must give status 2 with the usage line first, and the empty record shows
        // pkexec was never called.
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.errors.startsWith("usage: security execute-with-privileges PATH\n"), run.errors);
        QCOMPARE(recorder::read(m_record), QByteArrayList());
    }

    // As root the program replaces the tool: same folder, same environment, no arguments.
    void startsProgramDirectlyAsRoot_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("path");
        QTest::newRow("absolute, odd characters")
            << u"it's a;b $x=y/Velmora"_s << u"@/it's a;b $x=y/Velmora"_s;
        QTest::newRow("relative") << u"work dir/sub/Velmora"_s << u"sub/Velmora"_s;
        QTest::newRow("bare name in the current folder") << u"work dir/Velmora"_s << u"Velmora"_s;
    }
    void startsProgramDirectlyAsRoot()
    {
        if (geteuid() != 0)
            return QTest::qSkip("the direct start happens only when the tool runs as root", __FILE__,
                                __LINE__);
        QFETCH(QString, program);
        QFETCH(QString, path);
        // The recorder exits with 5, so a tool status of 5 shows that the program's own status
        // reached the caller.
        recorder::writeRecorder(m_root + u'/' + program, m_record, 5);
        const QString cwd = m_root + u"/work dir"_s;
        // Relative paths resolve from cwd: "sub/Velmora" means m_root/work dir/sub/Velmora. The
        // bare "Velmora" is taken from that folder, not looked up in PATH.
        const Run run =
            runTool({u"execute-with-privileges"_s, path.replace(u'@', m_root)}, cwd, baseEnvironment());
        QCOMPARE(run.exitCode, 5);
        QCOMPARE(run.errors, QByteArray());
        // Only the folder and "kept" are recorded: same working folder, same environment, no
        // arguments. The odd-characters row shows that as root a path holding '=' is still
        // started.
        QCOMPARE(recorder::read(m_record), (QByteArrayList{cwd.toUtf8(), "kept"}));
    }

    void reportsProgramThatCannotRun()
    {
        if (geteuid() != 0)
            return QTest::qSkip("the direct start happens only when the tool runs as root", __FILE__,
                                __LINE__);
        const Run run =
            runTool({u"execute-with-privileges"_s, u"missing/Velmora"_s}, m_root, baseEnvironment());
        // A program that cannot be started gives status 1 and the system's reason, with the path
        // as given.
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.errors, "security: cannot run missing/Velmora: No such file or directory\n"_ba);
    }

    // pkexec clears the environment and moves to root's home: the folder, the resolved path and
    // the display go through env, and nothing else of the caller's session does (a bus address
    // would have root's Qt run a program, a home or data home would choose whom it serves).
    void handsOverToPkexecWhenNotRoot_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArrayList>("display");
        // The XAUTHORITY value holds a space, which must stay inside one word.
        const QByteArrayList display{"DISPLAY=:5", "XAUTHORITY=/run/user/1000/x auth"};
        QTest::newRow("absolute") << u"@/opt/Corvant VPN/Velmora"_s << u"@/opt/Corvant VPN/Velmora"_s
                                  << display;
        QTest::newRow("relative") << u"sub/Velmora"_s << u"@/work dir/sub/Velmora"_s << display;
        QTest::newRow("bare name") << u"Velmora"_s << u"@/work dir/Velmora"_s << display;
        QTest::newRow("shell characters")
            << u"@/opt/a;b $(id) 'q'/Velmora"_s << u"@/opt/a;b $(id) 'q'/Velmora"_s << display;
        QTest::newRow("through a link in root's folder")
            << u"@/links/Velmora"_s << u"@/links/Velmora"_s << display;
        // An empty target marks a refusal. env would take a word holding '=' as a variable to set,
        // not as the program to run.
        QTest::newRow("path holding =") << u"/opt/a=b/Velmora"_s << QString() << display;
        // Each name=value word comes after --chdir, so env reads "-i" and the line-broken
        // "--chdir=/" as parts of variable values, not as options.
        QTest::newRow("values like options, with a line break")
            << u"@/opt/Corvant VPN/Velmora"_s << u"@/opt/Corvant VPN/Velmora"_s
            << QByteArrayList{"DISPLAY=:5\n--chdir=/", "XAUTHORITY=-i"};
        QTest::newRow("no display") << u"@/opt/Corvant VPN/Velmora"_s << u"@/opt/Corvant VPN/Velmora"_s
                                    << QByteArrayList();
    }
    void handsOverToPkexecWhenNotRoot()
    {
        VELMORA_REQUIRE(geteuid() == 0, "a root-owned install and a caller other than root need root");
        QFETCH(QString, path);
        QFETCH(QString, target);
        QFETCH(QByteArrayList, display);
        QProcessEnvironment env = baseEnvironment();
        // Splits at the first '=' only, so ":5\n--chdir=/" stays the whole value of DISPLAY.
        for (const QByteArray &word : display) {
            const qsizetype equals = word.indexOf('=');
            env.insert(QString::fromUtf8(word.left(equals)), QString::fromUtf8(word.mid(equals + 1)));
        }
        // None of these five reach the program: the expected environment below lists only the
        // display words and pkexec's fixed entries.
        env.insert(u"WAYLAND_DISPLAY"_s, u"wayland-0"_s);
        env.insert(u"XDG_RUNTIME_DIR"_s, u"/run/user/1000"_s);
        env.insert(u"HOME"_s, u"/home/a=b c"_s);
        env.insert(u"XDG_DATA_HOME"_s, u"/proc/self/cwd"_s);
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unixexec:path=/bin/sh,argv1=-c,argv2=id"_s);
        // Inside the trusted tree, so the relative rows resolve to root-owned programs:
        // "sub/Velmora" becomes m_trusted/work dir/sub/Velmora.
        const QString cwd = m_trusted + u"/work dir"_s;
        const Run run =
            runTool({u"execute-with-privileges"_s, path.replace(u'@', m_trusted)}, cwd, env, true);

        if (target.isEmpty()) {
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.errors.contains("its path holds '='"), run.errors);
            QCOMPARE(recorder::read(m_record), QByteArrayList());
            return;
        }
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.errors, QByteArray());
        // Relative rows expect an absolute path, because pkexec runs the vector from /. The link
        // row keeps the link's own path.
        const QByteArray program = target.replace(u'@', m_trusted).toUtf8();
        // The fake's record holds its own folder, which shows the tool called pkexec from cwd.
        // Then come env with --chdir back to cwd, the display words, and the program last.
        const QByteArrayList words = QByteArrayList{cwd.toUtf8(), "/usr/bin/env", "--chdir=" + cwd.toUtf8()} +
                                     display + QByteArrayList{program};
        QCOMPARE(recorder::read(m_record), words);
        // What the program then runs with: each word whole, none taken for an option.
        QByteArrayList ran = recorder::read(m_ran);
        QVERIFY(!ran.isEmpty());
        // --chdir puts the program back in cwd even though the fake pkexec moved to /.
        QCOMPARE(ran.takeFirst(), cwd.toUtf8());
        // env lists variables in no fixed order, so both lists are sorted before the comparison.
        std::sort(ran.begin(), ran.end());
        QByteArrayList expected =
            display + QByteArrayList{"HOME=/root", "LOGNAME=root", "PATH=/usr/bin:/bin",
                                     "PKEXEC_UID=" + QByteArray::number(nobody), "USER=root"};
        std::sort(expected.begin(), expected.end());
        QCOMPARE(ran, expected);
    }

    // As a build in one's own clone: also a caller that is not root can show this.
    void refusesABuildInATemporaryFolder()
    {
        const QString program = m_root + u"/build/bin/Velmora"_s;
        recorder::writeScript(program, "exit 0\n");
        const Run run =
            runTool({u"execute-with-privileges"_s, program}, m_root, baseEnvironment(), geteuid() == 0);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errors.startsWith("security: will not start " + program.toUtf8() +
                                       " with administrator rights: "),
                 run.errors);
        // The refusal names the install command that puts the program in a root-owned place.
        QVERIFY2(run.errors.contains("`sudo cmake --install build --prefix /usr/local`"), run.errors);
        QCOMPARE(recorder::read(m_record), QByteArrayList());
    }

    // A caller that is not root gets nothing started when any user but root could change the
    // program, a folder above it, what the client runs from beside it, or what Qt loads from the
    // program's folder (qt.conf, the plugin folders). "changes" alter a fresh install in @/bin:
    // owner PATH (to the user), mode OCTAL PATH, link PATH TARGET, file OCTAL PATH; @/user is the
    // user's own folder, with a daemon of the user's in it.
    void refusesWhatAUserCouldChange_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QString>("reason");
        // Each helper yields a flat word list. The rows join these lists, and the test slot reads
        // them back in order.
        const auto owner = [](const QString &path) { return QStringList{u"owner"_s, path}; };
        const auto mode = [](const QString &octal, const QString &path) {
            return QStringList{u"mode"_s, octal, path};
        };
        const auto file = [](const QString &octal, const QString &path) {
            return QStringList{u"file"_s, octal, path};
        };
        const auto link = [](const QString &path, const QString &target) {
            return QStringList{u"link"_s, path, target};
        };
        // A plain file of the user's in a folder of root's.
        const auto userFile = [&](const QString &path) { return file(u"644"_s, path) + owner(path); };
        QTest::newRow("install of a user")
            << u"bin/Velmora"_s << owner(u"."_s) + owner(u"bin"_s) + owner(u"bin/Velmora"_s)
            << u"@ belongs to uid 65534"_s;
        QTest::newRow("program of a user")
            << u"bin/Velmora"_s << owner(u"bin/Velmora"_s) << u"@/bin/Velmora belongs to uid 65534"_s;
        QTest::newRow("program its group may write") << u"bin/Velmora"_s << mode(u"775"_s, u"bin/Velmora"_s)
                                                     << u"@/bin/Velmora can be written by its group"_s;
        QTest::newRow("folder of a user")
            << u"bin/Velmora"_s << owner(u"bin"_s) << u"@/bin belongs to uid 65534"_s;
        QTest::newRow("folder above that all may write")
            << u"bin/Velmora"_s << mode(u"757"_s, u"."_s) << u"@ can be written by every user"_s;
        // The sticky bit does not help: 1777 is refused with the same reason as 757.
        QTest::newRow("sticky folder above, as /tmp")
            << u"bin/Velmora"_s << mode(u"1777"_s, u"."_s) << u"@ can be written by every user"_s;
        QTest::newRow("openvpn folder of a user")
            << u"bin/Velmora"_s << owner(u"bin/openvpn"_s) << u"@/bin/openvpn belongs to uid 65534"_s;
        QTest::newRow("daemon its link leads to, of a user")
            << u"bin/Velmora"_s << owner(u"sbin/openvpn"_s) << u"@/sbin/openvpn belongs to uid 65534"_s;
        // The link leads into @/user. The reason names that folder, not the daemon file, although
        // the file is the user's too.
        QTest::newRow("daemon linked into a user's folder")
            << u"bin/Velmora"_s << link(u"bin/openvpn/openvpn"_s, u"../../user/openvpn"_s)
            << u"@/user belongs to uid 65534"_s;
        QTest::newRow("library beside the daemon that all may write")
            << u"bin/Velmora"_s << file(u"646"_s, u"bin/openvpn/libssl.so.3"_s)
            << u"@/bin/openvpn/libssl.so.3 can be written by every user"_s;
        QTest::newRow("keyring helper of a user") << u"bin/Velmora"_s << owner(u"bin/velmora-keyring"_s)
                                                  << u"@/bin/velmora-keyring belongs to uid 65534"_s;
        QTest::newRow("qt.conf of a user")
            << u"bin/Velmora"_s << userFile(u"bin/qt.conf"_s) << u"@/bin/qt.conf belongs to uid 65534"_s;
        QTest::newRow("qt6.conf of a user")
            << u"bin/Velmora"_s << userFile(u"bin/qt6.conf"_s) << u"@/bin/qt6.conf belongs to uid 65534"_s;
        QTest::newRow("qt.conf its group may write") << u"bin/Velmora"_s << file(u"664"_s, u"bin/qt.conf"_s)
                                                     << u"@/bin/qt.conf can be written by its group"_s;
        // The reason names the file the link leads to, not the link in bin.
        QTest::newRow("qt.conf linked to a user's file")
            << u"bin/Velmora"_s << userFile(u"sbin/qt.conf"_s) + link(u"bin/qt.conf"_s, u"../sbin/qt.conf"_s)
            << u"@/sbin/qt.conf belongs to uid 65534"_s;
        // The program is reached through a link, and the qt.conf that counts is the one beside its
        // target in bin.
        QTest::newRow("qt.conf beside the program a link leads to")
            << u"links/Velmora"_s
            << userFile(u"bin/qt.conf"_s) + link(u"links/Velmora"_s, u"../bin/Velmora"_s)
            << u"@/bin/qt.conf belongs to uid 65534"_s;
        QTest::newRow("plugin folder of a user")
            << u"bin/Velmora"_s << file(u"755"_s, u"bin/platforms/libqxcb.so"_s) + owner(u"bin/platforms"_s)
            << u"@/bin/platforms belongs to uid 65534"_s;
        QTest::newRow("plugin of a user in root's plugin folder")
            << u"bin/Velmora"_s << userFile(u"bin/imageformats/x.so"_s)
            << u"@/bin/imageformats/x.so belongs to uid 65534"_s;
        QTest::newRow("plugin folder linked to a user's folder")
            << u"bin/Velmora"_s << link(u"bin/styles"_s, u"../user"_s) << u"@/user belongs to uid 65534"_s;
        QTest::newRow("plugin folder linked to root's folder with a user's plugin")
            << u"bin/Velmora"_s << userFile(u"lib/styles/s.so"_s) + link(u"bin/styles"_s, u"../lib/styles"_s)
            << u"@/lib/styles/s.so belongs to uid 65534"_s;
        QTest::newRow("program reached through a user's folder")
            << u"user/Velmora"_s << link(u"user/Velmora"_s, u"../bin/Velmora"_s)
            << u"@/user belongs to uid 65534"_s;
        // No changes are made; the tool cannot examine the file and reports the system's reason.
        QTest::newRow("missing program")
            << u"bin/Other"_s << QStringList() << u"cannot examine @/bin/Other: No such file or directory"_s;
    }
    void refusesWhatAUserCouldChange()
    {
        VELMORA_REQUIRE(geteuid() == 0, "installs of another user and a caller other than root need root");
        QFETCH(QString, program);
        QFETCH(QStringList, changes);
        QFETCH(QString, reason);
        // A fresh tree for each row, so one row's changes never reach another.
        const QString base = u"r%1"_s.arg(++m_installs);
        const QString root = m_trusted + u'/' + base;
        install(base + u"/bin"_s);
        // Every tree also holds @/user with a user's daemon. Rows that never lead there are not
        // refused because of it.
        recorder::writeScript(root + u"/user/openvpn"_s, "exit 0\n");
        for (const QString &path : {u"user"_s, u"user/openvpn"_s})
            QVERIFY(::chown(QFile::encodeName(root + u'/' + path).constData(), nobody, nobody) == 0);

        // Each change takes two words (owner) or three (mode, file, link). Any other first word is
        // treated as a link.
        for (qsizetype i = 0; i < changes.size();) {
            const QString what = changes.at(i);
            if (what == u"owner"_s) {
                QVERIFY(::chown(QFile::encodeName(root + u'/' + changes.at(i + 1)).constData(), nobody,
                                nobody) == 0);
                i += 2;
            } else if (what == u"mode"_s || what == u"file"_s) {
                const QString path = root + u'/' + changes.at(i + 2);
                if (what == u"file"_s)
                    recorder::writeScript(path, "exit 0\n");
                QVERIFY(::chmod(QFile::encodeName(path).constData(),
                                mode_t(changes.at(i + 1).toUInt(nullptr, 8))) == 0);
                i += 3;
            } else {
                const QString link = root + u'/' + changes.at(i + 1);
                QVERIFY(QDir().mkpath(QFileInfo(link).path()));
                // Anything already in the way is removed first, because QFile::link does not
                // replace an existing file.
                QFile::remove(link);
                QVERIFY(QFile::link(changes.at(i + 2), link));
                i += 3;
            }
        }
        const QString target = root + u'/' + program;
        // Run as nobody from m_root, so without a refusal the tool would hand over to the fake
        // pkexec.
        const Run run = runTool({u"execute-with-privileges"_s, target}, m_root, baseEnvironment(), true);
        QCOMPARE(run.exitCode, 1);
        // The reason's '@' stands for this row's tree, for example m_trusted/r3.
        QVERIFY2(run.errors.startsWith("security: will not start " + target.toUtf8() +
                                       " with administrator rights: " + reason.replace(u'@', root).toUtf8() +
                                       ".\n"),
                 run.errors);
        QVERIFY2(run.errors.contains("`sudo cmake --install build --prefix /usr/local`"), run.errors);
        QVERIFY2(run.errors.contains("installed Zorvane"), run.errors);
        // The empty record shows nothing was handed to pkexec.
        QCOMPARE(recorder::read(m_record), QByteArrayList());
    }
};

QTEST_GUILESS_MAIN(TestSecurity)
#include "tst_security.moc"
