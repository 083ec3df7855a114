// Zorvane: the client path it builds, what reaches the `security` tool, and its exit status.
#include "clientpath.h"
#include "recorder.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// "@" in a table entry stands for the test's temporary folder.
QString inRoot(QString text, const QString &root)
{
    // Replaces every '@', not only the first. With root "/r", "@/app/Velmora" becomes
    // "/r/app/Velmora"; the table's folder names hold no '@', so only the marker changes.
    return text.replace(u'@', root);
}

// Started through env so that the launcher gets exactly argv0 as the first element of its
// argument vector (env searches PATH for a bare name, as a shell would).
recorder::Run runLauncher(const QString &cwd, const QString &path, const QString &argv0,
                          const QStringList &args)
{
    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"PATH"_s, path);
    // The recorder writes this value as its second field, so "kept" in the record shows that the
    // launcher passed its environment on to the tool.
    env.insert(u"VELMORA_MARK"_s, u"kept"_s);
    launcher.setProcessEnvironment(env);
    launcher.setWorkingDirectory(cwd);
    // env runs its first argument with the rest as that program's arguments. PATH is already set
    // for env, so a bare argv0 is looked up in the test's own folders.
    return recorder::run(launcher, u"/usr/bin/env"_s, QStringList{argv0} + args);
}

} // namespace

class TestLauncher : public QObject
{
    Q_OBJECT
private slots:
    void clientPathFromOwnPath_data()
    {
        QTest::addColumn<QByteArray>("executable");
        QTest::addColumn<QByteArray>("client");
        // The rows fit one rule: append "::", drop the first "/Zorvane::", then append "/Velmora".
        // For "/opt/Corvant/Zorvane" this gives "/opt/Corvant/Zorvane::", then "/opt/Corvant",
        // then "/opt/Corvant/Velmora". Where no "/Zorvane::" is found, the "::" stays in the
        // result.
        QTest::newRow("absolute") << "/opt/Corvant/Zorvane"_ba
                                  << "/opt/Corvant/Velmora"_ba;
        QTest::newRow("root folder") << "/Zorvane"_ba
                                     << "/Velmora"_ba;
        QTest::newRow("folder named Zorvane") << "/opt/Zorvane/Zorvane"_ba
                                              << "/opt/Zorvane/Velmora"_ba;
        // Traced through that rule: "/opt/Zorvane::a/Zorvane::" loses its first "/Zorvane::",
        // which leaves "/opta/Zorvane::", and then gains "/Velmora".
        QTest::newRow("earlier Zorvane::") << "/opt/Zorvane::a/Zorvane"_ba
                                           << "/opta/Zorvane::/Velmora"_ba;
        QTest::newRow("only the first removed") << "/a/Zorvane::b/Zorvane::c/Zorvane"_ba
                                                << "/ab/Zorvane::c/Zorvane::/Velmora"_ba;
        // Matching is by exact bytes. A lowercase name, a suffix or a trailing slash leaves
        // nothing to drop, so only "::/Velmora" is added.
        QTest::newRow("other case") << "/opt/zorvane"_ba
                                    << "/opt/zorvane::/Velmora"_ba;
        QTest::newRow("other name") << "/opt/Zorvane-copy"_ba
                                    << "/opt/Zorvane-copy::/Velmora"_ba;
        QTest::newRow("trailing slash") << "/opt/Zorvane/"_ba
                                        << "/opt/Zorvane/::/Velmora"_ba;
        QTest::newRow("bare name") << "Zorvane"_ba
                                   << "Zorvane::/Velmora"_ba;
        QTest::newRow("relative") << "bin/Zorvane"_ba
                                  << "bin/Velmora"_ba;
        QTest::newRow("dot") << "./Zorvane"_ba
                             << "./Velmora"_ba;
        QTest::newRow("not normalised") << "/a//b/../Zorvane"_ba
                                        << "/a//b/../Velmora"_ba;
        QTest::newRow("UTF-8") << "/Données/Zorvane"_ba
                               << "/Données/Velmora"_ba;
        // An empty path still yields a result: "::" plus "/Velmora".
        QTest::newRow("empty") << ""_ba
                               << "::/Velmora"_ba;
    }
    void clientPathFromOwnPath()
    {
        QFETCH(QByteArray, executable);
        QFETCH(QByteArray, client);
        // The round trip through std::string keeps every byte, so the UTF-8 row checks that
        // non-ASCII folder names pass through unchanged.
        QCOMPARE(QByteArray::fromStdString(clientPath(executable.toStdString())), client);
    }

    // Each case copies the launcher to <folder>/<name> and starts it as argv0 from cwd.
    void handsClientPathToTool_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QString>("argv0");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("client");
        // A shell would alter the word at each of these characters, so the recorded client path
        // matches only when the launcher passes it on as one argument.
        const QString shell = u"a;b $HOME $(touch x) `id` |&<>*?\\"_s;
        QTest::newRow("blanks") << u"Corvant VPN/my apps"_s << u"Zorvane"_s << QString()
                                << u"@/Corvant VPN/my apps/Zorvane"_s << QStringList()
                                << u"@/Corvant VPN/my apps/Velmora"_s;
        QTest::newRow("quotes") << u"it's \"here\""_s << u"Zorvane"_s << QString()
                                << u"@/it's \"here\"/Zorvane"_s << QStringList()
                                << u"@/it's \"here\"/Velmora"_s;
        QTest::newRow("shell characters")
            << shell << u"Zorvane"_s << QString() << u"@/"_s + shell + u"/Zorvane"_s << QStringList()
            << u"@/"_s + shell + u"/Velmora"_s;
        QTest::newRow("line break") << u"two\nlines"_s << u"Zorvane"_s << QString()
                                    << u"@/two\nlines/Zorvane"_s << QStringList()
                                    << u"@/two\nlines/Velmora"_s;
        // Same rule as the unit rows: with root "/r", "/r/Zorvane::x/Zorvane::" loses "/Zorvane::"
        // and yields "/rx/Zorvane::/Velmora".
        QTest::newRow("earlier Zorvane::")
            << u"Zorvane::x"_s << u"Zorvane"_s << QString() << u"@/Zorvane::x/Zorvane"_s << QStringList()
            << u"@x/Zorvane::/Velmora"_s;
        QTest::newRow("other case") << u"app"_s << u"zorvane"_s << QString() << u"@/app/zorvane"_s
                                    << QStringList() << u"@/app/zorvane::/Velmora"_s;
        QTest::newRow("copy under another name")
            << u"app"_s << u"Zorvane copy"_s << QString() << u"@/app/Zorvane copy"_s << QStringList()
            << u"@/app/Zorvane copy::/Velmora"_s;
        // env finds the bare name through the second PATH entry. The expected client path is still
        // built from "Zorvane" as given, not from where the file really lies.
        QTest::newRow("bare name through PATH") << u"app"_s << u"Zorvane"_s << QString() << u"Zorvane"_s
                                                << QStringList() << u"Zorvane::/Velmora"_s;
        QTest::newRow("relative") << u"app"_s << u"Zorvane"_s << QString() << u"app/Zorvane"_s
                                  << QStringList() << u"app/Velmora"_s;
        QTest::newRow("relative from its folder")
            << u"app"_s << u"Zorvane"_s << u"app"_s << u"./Zorvane"_s << QStringList() << u"./Velmora"_s;
        // None of these arguments, the empty one included, may change the path handed to the tool.
        QTest::newRow("extra arguments ignored")
            << u"app"_s << u"Zorvane"_s << QString() << u"@/app/Zorvane"_s
            << QStringList{u"--help"_s, u"/elsewhere/Velmora"_s, QString()} << u"@/app/Velmora"_s;
    }
    void handsClientPathToTool()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, cwd);
        QFETCH(QString, argv0);
        QFETCH(QStringList, args);
        QFETCH(QString, client);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        // canonicalPath resolves links in the temporary folder's path so that it equals what `pwd
        // -P` writes into the record. Under a linked temporary folder the two would otherwise
        // differ.
        const QString root = QDir(tmp.path()).canonicalPath();
        const QString record = root + u"/record"_s;
        QVERIFY(QDir(root).mkpath(u"fake"_s));
        // root/fake comes first in the PATH given below, so the launcher's lookup of `security`
        // finds this recorder.
        recorder::writeRecorder(root + u"/fake/security"_s, record);
        recorder::copyProgram(u"Zorvane"_s, root + u'/' + folder + u'/' + name);

        const QString dir = cwd.isEmpty() ? root : root + u'/' + cwd;
        const recorder::Run run =
            runLauncher(dir, root + u"/fake:"_s + root + u'/' + folder, inRoot(argv0, root), args);
        QCOMPARE(run.exitCode, 0);
        // The recorder writes to a file, not to its output, so any byte here came from the
        // launcher itself.
        QCOMPARE(run.output + run.errors, QByteArray());
        // The fields are the tool's physical working folder (the launcher must not change it), the
        // VELMORA_MARK value, and then exactly two arguments: the command word and the client
        // path.
        QCOMPARE(recorder::read(record), (QByteArrayList{dir.toUtf8(), "kept", "execute-with-privileges",
                                                         inRoot(client, root).toUtf8()}));
    }

    // What the tool itself says is its own affair; only a tool that cannot be started is told.
    void endsWithZeroWhateverTheTool_data()
    {
        QTest::addColumn<QByteArray>("tool");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QByteArray>("errors");
        QTest::newRow("tool fails") << "exit 7\n"_ba << true << QByteArray();
        // `$$` is the script's own shell, so the tool ends by a signal instead of with a status.
        QTest::newRow("tool killed") << "kill -KILL $$\n"_ba << true << QByteArray();
        // The script exists but keeps only owner read and write, so starting it fails with
        // permission denied.
        QTest::newRow("tool not executable")
            << "exit 0\n"_ba << false << "Zorvane: cannot start security: Permission denied\n"_ba;
        // No script is written and PATH holds only bin, so no `security` can be found at all.
        QTest::newRow("no tool on PATH")
            << QByteArray() << false
            << "Zorvane: cannot start security: No such file or directory (is it on PATH?)\n"_ba;
    }
    void endsWithZeroWhateverTheTool()
    {
        QFETCH(QByteArray, tool);
        QFETCH(bool, executable);
        QFETCH(QByteArray, errors);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString bin = tmp.path() + u"/bin"_s;
        recorder::copyProgram(u"Zorvane"_s, bin + u"/Zorvane"_s);
        if (!tool.isEmpty()) {
            recorder::writeScript(bin + u"/security"_s, tool);
            if (!executable)
                QVERIFY(QFile::setPermissions(bin + u"/security"_s, QFile::ReadOwner | QFile::WriteOwner));
        }
        // With bin as the whole PATH, no system `security` can stand in for the row's tool.
        const recorder::Run run = runLauncher(tmp.path(), bin, bin + u"/Zorvane"_s, {});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.output, QByteArray());
        QCOMPARE(run.errors, errors);
    }

    // The installed layout end to end: launcher, our tool and the client in one folder.
    void startsClientBesideItThroughOurTool()
    {
        if (geteuid() != 0) {
            // CI must run every test; elsewhere a normal user's run passes without this one.
            const QByteArray ci = qgetenv("CI").toLower();
            // CI is compared in lower case, so "TRUE", "1" or "Yes" all turn the missing root into
            // a failure instead of a skip.
            if (ci == "true" || ci == "1" || ci == "yes")
                QFAIL("needs root (CI is set): our security tool asks pkexec for rights when not root");
            return QTest::qSkip("needs root: our security tool asks pkexec for rights when not root, which "
                                "needs a desktop session",
                                __FILE__, __LINE__);
        }
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString root = QDir(tmp.path()).canonicalPath();
        const QString bin = root + u"/Corvant VPN/bin"_s;
        recorder::copyProgram(u"Zorvane"_s, bin + u"/Zorvane"_s);
        recorder::copyProgram(u"security"_s, bin + u"/security"_s);
        // A recorder named as the client, so the record shows whether the tool started the program
        // beside the launcher.
        recorder::writeRecorder(bin + u"/Velmora"_s, root + u"/record"_s);

        const recorder::Run run =
            runLauncher(root, bin + u":/usr/bin:/bin"_s, bin + u"/Zorvane"_s, {u"--ignored"_s});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.output + run.errors, QByteArray());
        // Only the folder and "kept" are recorded. The client ran in the test folder with the
        // caller's environment and got no arguments, so "--ignored" was not passed on.
        QCOMPARE(recorder::read(root + u"/record"_s), (QByteArrayList{root.toUtf8(), "kept"}));
    }
};

QTEST_GUILESS_MAIN(TestLauncher)
#include "tst_launcher.moc"
