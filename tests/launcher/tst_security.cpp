// Our `security` tool: usage errors, the direct start as root and the hand-over to pkexec.
#include "recorder.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <grp.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr uid_t nobody = 65534;

using recorder::Run;

} // namespace

class TestSecurity : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_tmp;
    QString m_root;
    QString m_record;
    QString m_tool;

    Run runTool(const QStringList &args, const QString &cwd, const QProcessEnvironment &env,
                bool dropRoot = false)
    {
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.setWorkingDirectory(cwd);
        if (dropRoot) {
            tool.setChildProcessModifier([] {
                if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
                    _exit(99);
            });
        }
        return recorder::run(tool, m_tool, args);
    }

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
        m_tool = m_root + u"/tool/security"_s;
        recorder::copyProgram(u"security"_s, m_tool);
        QVERIFY(QDir(m_root).mkpath(u"fake"_s));
        QVERIFY(QDir(m_root).mkpath(u"work dir/sub"_s));
        recorder::writeRecorder(m_root + u"/fake/pkexec"_s, m_record);
    }
    void init() { QFile::remove(m_record); }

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
        args.replaceInStrings(u"@"_s, m_root);
        const Run run = runTool(args, m_root, baseEnvironment());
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
        recorder::writeRecorder(m_root + u'/' + program, m_record, 5);
        const QString cwd = m_root + u"/work dir"_s;
        const Run run =
            runTool({u"execute-with-privileges"_s, path.replace(u'@', m_root)}, cwd, baseEnvironment());
        QCOMPARE(run.exitCode, 5);
        QCOMPARE(run.errors, QByteArray());
        QCOMPARE(recorder::read(m_record), (QByteArrayList{cwd.toUtf8(), "kept"}));
    }

    void reportsProgramThatCannotRun()
    {
        if (geteuid() != 0)
            return QTest::qSkip("the direct start happens only when the tool runs as root", __FILE__,
                                __LINE__);
        const Run run =
            runTool({u"execute-with-privileges"_s, u"missing/Velmora"_s}, m_root, baseEnvironment());
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.errors, "security: cannot run missing/Velmora: No such file or directory\n"_ba);
    }

    // pkexec clears the environment and moves to root's home: the session's variables, the
    // folder and the resolved path go through env.
    void handsOverToPkexecWhenNotRoot_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("target");
        QTest::newRow("absolute") << u"/opt/Corvant VPN/Velmora"_s << u"/opt/Corvant VPN/Velmora"_s;
        QTest::newRow("relative") << u"sub/Velmora"_s << u"@/work dir/sub/Velmora"_s;
        QTest::newRow("bare name") << u"Velmora"_s << u"@/work dir/Velmora"_s;
        QTest::newRow("shell characters")
            << u"/opt/a;b $(id) 'q'/Velmora"_s << u"/opt/a;b $(id) 'q'/Velmora"_s;
        QTest::newRow("path holding =") << u"/opt/a=b/Velmora"_s << QString();
    }
    void handsOverToPkexecWhenNotRoot()
    {
        QFETCH(QString, path);
        QFETCH(QString, target);
        QProcessEnvironment env = baseEnvironment();
        env.insert(u"DISPLAY"_s, u":5"_s);
        env.insert(u"XAUTHORITY"_s, u"/run/user/1000/x auth"_s);
        env.insert(u"XDG_RUNTIME_DIR"_s, u"/run/user/1000"_s);
        env.insert(u"HOME"_s, u"/home/a=b c"_s);
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path=/run/user/1000/bus"_s);
        const QString cwd = m_root + u"/work dir"_s;
        const Run run = runTool({u"execute-with-privileges"_s, path}, cwd, env, geteuid() == 0);

        if (target.isEmpty()) {
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.errors.contains("its path holds '='"), run.errors);
            QCOMPARE(recorder::read(m_record), QByteArrayList());
            return;
        }
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.errors, QByteArray());
        const QByteArrayList expected{cwd.toUtf8(),
                                      "kept",
                                      "/usr/bin/env",
                                      "--chdir=" + cwd.toUtf8(),
                                      "DISPLAY=:5",
                                      "XAUTHORITY=/run/user/1000/x auth",
                                      "XDG_RUNTIME_DIR=/run/user/1000",
                                      "HOME=/home/a=b c",
                                      "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus",
                                      target.replace(u'@', m_root).toUtf8()};
        QCOMPARE(recorder::read(m_record), expected);
    }
};

QTEST_GUILESS_MAIN(TestSecurity)
#include "tst_security.moc"
