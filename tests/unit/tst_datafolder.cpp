/*
 * Tests DataFolder and Settings against the real filesystem: where the data folder lies under
 * XDG_DATA_HOME, how create() sets modes and treats whatever already stands at its path, reading
 * and writing the window position in config.ini, discarding files, writing text files with a
 * chosen access, and reading host settings. initTestCase takes the data home from the environment,
 * and init restores and empties it before each test, so every test starts with no data folder.
 * Tests that change the umask restore it right after the one call they check, so later steps and
 * tests see the old mask.
 */
#include "platform/datafolder.h"
#include "platform/error.h"
#include "platform/fileio.h"
#include "platform/hostdefaults.h"
#include "platform/inifile.h"
#include "platform/settings.h"
#include "testfiles.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {
// Expected ahead of config.ini's text whenever savePosition or writePosition writes it;
// writeTextFile adds nothing.
const QByteArray bom = "\xEF\xBB\xBF";

// lstat reports a link's own mode rather than its target's; 07777 keeps the permission, setuid,
// setgid and sticky bits. On failure it returns all bits set, which equals no expected mode, so
// the comparison fails.
mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}
} // namespace

// Needed so that FileIo::Access can be a QTest data column in writeTextFileModes_data.
Q_DECLARE_METATYPE(FileIo::Access)

class TestDataFolder : public QObject
{
    Q_OBJECT

    QString m_dataHome;
    // Asked of DataFolder at each call, so it follows any change to XDG_DATA_HOME.
    QString config() const { return DataFolder::filePath(u"config.ini"_s); }

private slots:
    void initTestCase()
    {
        // init deletes this tree before every test, so it must name an absolute folder set aside
        // for the test.
        m_dataHome = qEnvironmentVariable("XDG_DATA_HOME");
        QVERIFY2(m_dataHome.startsWith(u'/'), "the test runs with a data home of its own");
    }
    void init()
    {
        // Undoes pathShape's change of XDG_DATA_HOME, so every test starts from the same data
        // home.
        qputenv("XDG_DATA_HOME", m_dataHome.toUtf8());
        // Every test then starts with no data folder and no data home at all, as createWithParents
        // checks first.
        QDir(m_dataHome).removeRecursively();
    }

    void pathShape()
    {
        QCOMPARE(DataFolder::path(), m_dataHome + u"/Application Support/quorly"_s);
        QCOMPARE(DataFolder::filePath(u"config.ini"_s),
                 m_dataHome + u"/Application Support/quorly/config.ini"_s);
        // Worked out afresh at every call.
        QTemporaryDir other;
        // Once this test ends, the temporary folder is removed and init restores the variable.
        qputenv("XDG_DATA_HOME", other.path().toUtf8());
        QCOMPARE(DataFolder::path(), other.path() + u"/Application Support/quorly"_s);
    }

    void createWithParents()
    {
        QVERIFY(!QFileInfo::exists(m_dataHome));
        DataFolder::create();
        QVERIFY(QFileInfo(DataFolder::path()).isDir());
        TestFiles::write(config(), "[Config]\n");
        // A second create over an existing folder leaves config.ini as it was.
        DataFolder::create();
        QCOMPARE(TestFiles::read(config()), QByteArray("[Config]\n"));
    }

    // The folder holds the tunnel's key and log: the user's alone whatever the umask, also one that
    // takes the owner's own rights; the parents it needs are made as any program makes them.
    void createMakesTheFolderTheOwnersAlone_data()
    {
        QTest::addColumn<mode_t>("mask");
        QTest::addColumn<bool>("parentsThere");
        QTest::newRow("umask 022") << mode_t(022) << false;
        QTest::newRow("umask 000") << mode_t(0) << false;
        QTest::newRow("umask 077") << mode_t(077) << false;
        // Under umask 0277, parents made by create would come out 0500, and the owner could not
        // make the data folder inside them. So this row makes them beforehand, under the test's
        // own umask, and skips the parent checks.
        QTest::newRow("umask 277, parents there") << mode_t(0277) << true;
    }
    void createMakesTheFolderTheOwnersAlone()
    {
        QFETCH(mode_t, mask);
        QFETCH(bool, parentsThere);
        const QString parent = m_dataHome + u"/Application Support"_s;
        if (parentsThere)
            QVERIFY(QDir().mkpath(parent));
        const mode_t old = ::umask(mask);
        DataFolder::create();
        ::umask(old);
        // Always 0700, whatever the mask: umask 000 would otherwise give 0777, and umask 277 would
        // give 0500.
        QCOMPARE(modeOf(DataFolder::path()), mode_t(0700));
        if (!parentsThere) {
            // Parents follow the umask: 022 gives 0755 and 077 gives 0700.
            QCOMPARE(modeOf(parent), mode_t(0777 & ~mask));
            QCOMPARE(modeOf(m_dataHome), mode_t(0777 & ~mask));
        }
    }

    // A folder that is there is the user's own affair: its mode stays.
    void createLeavesAFolderThatIsThere()
    {
        QVERIFY(QDir().mkpath(DataFolder::path()));
        QVERIFY(::chmod(QFile::encodeName(DataFolder::path()).constData(), 0755) == 0);
        DataFolder::create();
        // create does not change the mode of a folder that is already there.
        QCOMPARE(modeOf(DataFolder::path()), mode_t(0755));
    }

    void createKeepsLinkToFolderAndIgnoresFailure()
    {
        QTemporaryDir target;
        QVERIFY(QDir().mkpath(m_dataHome + u"/Application Support"_s));
        QVERIFY(QFile::link(target.path(), DataFolder::path()));
        DataFolder::create();
        // A link at the folder's path is kept, not replaced by a real folder.
        QVERIFY(QFileInfo(DataFolder::path()).isSymLink());

        QFile::remove(DataFolder::path());
        // A regular file now stands where the folder belongs.
        TestFiles::write(DataFolder::path(), "not a folder");
        DataFolder::create(); // reports nothing
        // create neither throws nor removes the file.
        QVERIFY(QFileInfo(DataFolder::path()).isFile());
    }

    void restorePosition_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no config.ini
        QTest::addColumn<bool>("moves");
        QTest::addColumn<QPoint>("expected"); // the window starts at (10, 20)

        QTest::newRow("no file") << QByteArray() << false << QPoint(10, 20);
        // A zero coordinate keeps the window's own value on that axis: top 300 and left 0 give
        // (10, 300).
        QTest::newRow("top 300, left 0")
            << QByteArray("[Config]\nLoginFormTop=300\nLoginFormLeft=0\n") << true << QPoint(10, 300);
        QTest::newRow("top 0, left 250")
            << QByteArray("[Config]\nLoginFormTop=0\nLoginFormLeft=250\n") << true << QPoint(250, 20);
        // Section and key names match regardless of case.
        QTest::newRow("both") << QByteArray("[config]\nloginformleft=250\nLOGINFORMTOP=300\n") << true
                              << QPoint(250, 300);
        // A position equal to the start still counts as a move, so has_value is true.
        QTest::newRow("saved where it stands")
            << QByteArray("[Config]\nLoginFormTop=20\nLoginFormLeft=10\n") << true << QPoint(10, 20);
        QTest::newRow("abc") << QByteArray("[Config]\nLoginFormTop=abc\nLoginFormLeft=abc\n") << false
                             << QPoint(10, 20);
        // Negative values give no position, the same as text that does not parse.
        QTest::newRow("-40") << QByteArray("[Config]\nLoginFormTop=-40\nLoginFormLeft=-40\n") << false
                             << QPoint(10, 20);
        // Both 0x1F and $1F read as 31.
        QTest::newRow("0x1F and $1F")
            << QByteArray("[Config]\nLoginFormTop=0x1F\nLoginFormLeft=$1F\n") << true << QPoint(31, 31);
        // With only the top given, left stays at the window's 10.
        QTest::newRow("150") << QByteArray("[Config]\nLoginFormTop=150\n") << true << QPoint(10, 150);
        // Keys outside the Config section are ignored.
        QTest::newRow("other section")
            << QByteArray("[Other]\nLoginFormTop=150\n") << false << QPoint(10, 20);
    }
    void restorePosition()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, moves);
        QFETCH(QPoint, expected);
        if (!content.isNull())
            TestFiles::write(config(), content);
        const std::optional<QPoint> position = DataFolder::restoredPosition(QPoint(10, 20));
        QCOMPARE(position.has_value(), moves);
        QCOMPARE(position.value_or(QPoint(10, 20)), expected);
        QCOMPARE(TestFiles::read(config()), content); // nothing written
        // Restoring does not create config.ini when there was none.
        QCOMPARE(QFileInfo::exists(config()), !content.isNull());
    }

    void restoreRaisesOnUnreadableConfig()
    {
        // A folder at config.ini's path cannot be read as a file, and restoredPosition raises
        // AppError for it.
        QVERIFY(QDir().mkpath(config()));
        QVERIFY_THROWS_EXCEPTION(AppError, DataFolder::restoredPosition(QPoint(10, 20)));
    }

    void savePosition()
    {
        // Makes the data folder so that config.ini can be written inside it.
        DataFolder::create();
        DataFolder::savePosition(QPoint(250, 300));
        // A new file gets the Config section with LoginFormTop before LoginFormLeft, and ends with
        // a blank line.
        QCOMPARE(TestFiles::read(config()), bom + "[Config]\nLoginFormTop=300\nLoginFormLeft=250\n\n");
        // Starting from the origin, the comparison holds only if the saved values are read back.
        QCOMPARE(DataFolder::restoredPosition(QPoint()), QPoint(250, 300));

        TestFiles::write(config(), "; old\n[config]\nServer=de\nloginformleft=1\n");
        IniFile ini(config());
        DataFolder::writePosition(ini, QPoint(-5, 7));
        ini.release();
        // The comment line is gone. The existing section and key keep their case, loginformleft
        // takes the new value in place, and the missing LoginFormTop is added after Server.
        QCOMPARE(TestFiles::read(config()),
                 bom + "[config]\nServer=de\nloginformleft=-5\nLoginFormTop=7\n\n");
    }

    void discardFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("gone");
        QTest::newRow("file") << u"file"_s << true;
        // Only the link goes; its target keeps its content, as the check at 210 shows.
        QTest::newRow("link to a file") << u"link"_s << true;
        // A dangling link stays, and so does a folder.
        QTest::newRow("dangling link") << u"dangling"_s << false;
        QTest::newRow("folder") << u"folder"_s << false;
        // A path with nothing there counts as gone, and no error is raised.
        QTest::newRow("missing") << u"missing"_s << true;
    }
    void discardFile()
    {
        QFETCH(QString, kind);
        QFETCH(bool, gone);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"countries.ini"_s);
        const QString target = dir.filePath(u"target"_s);
        if (kind == u"file")
            TestFiles::write(path, "old");
        if (kind == u"link" || kind == u"dangling")
            QVERIFY(QFile::link(target, path));
        if (kind == u"link")
            TestFiles::write(target, "target");
        if (kind == u"folder")
            QVERIFY(QDir().mkpath(path));

        DataFolder::discardFile(path);
        const QFileInfo info(path);
        // QFileInfo::exists follows links, so isSymLink is needed to see a dangling link that is
        // still there.
        QCOMPARE(!info.exists() && !info.isSymLink(), gone);
        if (kind == u"link")
            QCOMPARE(TestFiles::read(target), QByteArray("target"));
    }

    void discardFailureRaises()
    {
        const QString path = u"/proc/version"_s;
        // Without procfs there is no file that refuses removal, so the test is skipped.
        if (!QFileInfo::exists(path))
            return QTest::qSkip("no /proc here", __FILE__, __LINE__);
        // Root passes the permission check and meets procfs's own refusal; anyone else is
        // refused by the folder's permissions first.
        const QStringList refusals{path + u": Operation not permitted"_s, path + u": Permission denied"_s};
        try {
            DataFolder::discardFile(path);
            QFAIL("no error");
        } catch (const AppError &e) {
            QVERIFY2(refusals.contains(e.message()), qPrintable(e.message()));
        }
        // The refused file is still in place after the error.
        QVERIFY(QFileInfo::exists(path));
    }

    void writeTextFile_data()
    {
        QTest::addColumn<QByteArray>("old"); // null: no file
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("new file") << QByteArray() << u"[A]\nk=v"_s << QByteArray("[A]\nk=v");
        // The 5000 old bytes are all replaced, so the file is truncated as well as overwritten.
        QTest::newRow("longer file replaced by shorter")
            << QByteArray(5000, 'o') << u"short"_s << QByteArray("short");
        // A null QString writes an empty file rather than keeping the old content.
        QTest::newRow("empty body") << QByteArray("old content") << QString() << QByteArray("");
        // Text is written as UTF-8 with its CRLF kept as given, and no bytes are added in front.
        QTest::newRow("UTF-8 without BOM, nothing added")
            << QByteArray() << u"[Europe]\nde|Deutschland=Düsseldorf ключ\r\n"_s
            << QByteArray("[Europe]\nde|Deutschland=D\xC3\xBCsseldorf \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\r\n");
    }
    void writeTextFile()
    {
        QFETCH(QByteArray, old);
        QFETCH(QString, text);
        QFETCH(QByteArray, written);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"servers.ini"_s);
        if (!old.isNull())
            TestFiles::write(path, old);
        DataFolder::writeTextFile(path, text);
        QCOMPARE(TestFiles::read(path), written);
    }

    // The profile is written for the user alone whatever the umask, and a file that was there (the
    // rule discards first, but something may stand there again) becomes so before the text is in it.
    void writeTextFileModes_data()
    {
        QTest::addColumn<FileIo::Access>("access");
        QTest::addColumn<mode_t>("oldMode"); // 0: no file
        QTest::addColumn<mode_t>("mask");
        QTest::addColumn<mode_t>("mode");
        QTest::newRow("owner only, new, umask 000")
            << FileIo::Access::OwnerOnly << mode_t(0) << mode_t(0) << mode_t(0600);
        QTest::newRow("owner only, new, umask 277")
            << FileIo::Access::OwnerOnly << mode_t(0) << mode_t(0277) << mode_t(0600);
        QTest::newRow("owner only, was 0644")
            << FileIo::Access::OwnerOnly << mode_t(0644) << mode_t(022) << mode_t(0600);
        QTest::newRow("owner only, was 4777")
            << FileIo::Access::OwnerOnly << mode_t(04777) << mode_t(0) << mode_t(0600);
        QTest::newRow("shared, new, umask 022")
            << FileIo::Access::Shared << mode_t(0) << mode_t(022) << mode_t(0644);
        QTest::newRow("shared, was 0640")
            << FileIo::Access::Shared << mode_t(0640) << mode_t(0) << mode_t(0640);
    }
    void writeTextFileModes()
    {
        QFETCH(FileIo::Access, access);
        QFETCH(mode_t, oldMode);
        QFETCH(mode_t, mask);
        QFETCH(mode_t, mode);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"config.ovpn"_s);
        if (oldMode) {
            // The old content is longer than the new, so the check at 293 also shows the file was
            // truncated.
            TestFiles::write(path, "old profile, longer than the new one");
            QVERIFY(::chmod(QFile::encodeName(path).constData(), oldMode) == 0);
        }
        const mode_t old = ::umask(mask);
        DataFolder::writeTextFile(path, u"client\n"_s, access);
        ::umask(old);
        QCOMPARE(modeOf(path), mode);
        QCOMPARE(TestFiles::read(path), QByteArray("client\n"));
    }

    void writeTextFileFailureRaises_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        // The message is the path, then ": ", then the system's error text.
        QTest::newRow("parent is a file") << u"blocker/servers.ini"_s << u"Not a directory"_s;
        QTest::newRow("folder at the path") << u"folder"_s << u"Is a directory"_s;
        // A link left at the path (discarding keeps a dangling one) is not followed.
        QTest::newRow("dangling link") << u"link"_s << u"Too many levels of symbolic links"_s;
    }
    void writeTextFileFailureRaises()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QTemporaryDir dir;
        TestFiles::write(dir.filePath(u"blocker"_s), "x");
        QVERIFY(QDir().mkpath(dir.filePath(u"folder"_s)));
        // The link points into a folder that does not exist; the check at 320 shows it was neither
        // followed nor created.
        QVERIFY(QFile::link(dir.filePath(u"nowhere/created"_s), dir.filePath(u"link"_s)));
        const QString path = dir.filePath(name);
        try {
            DataFolder::writeTextFile(path, u"text"_s);
            QFAIL("no error");
        } catch (const AppError &e) {
            QCOMPARE(e.message(), path + u": "_s + message);
        }
        QVERIFY(!QFileInfo::exists(dir.filePath(u"nowhere"_s)));
    }

    void settingsHosts_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no config.ini
        QTest::addColumn<QString>("web");
        QTest::addColumn<QString>("api");
        // Defaults come from build-time macros and apply whenever a key is missing or empty.
        const QString webDefault = QStringLiteral(VELMORA_WEB_HOST);
        const QString apiDefault = QStringLiteral(VELMORA_API_HOST);
        QTest::newRow("no file") << QByteArray() << webDefault << apiDefault;
        QTest::newRow("other keys") << QByteArray("[Config]\nServer=de\n") << webDefault << apiDefault;
        QTest::newRow("both set") << QByteArray("[Config]\nWebHost=web.test:8443\nApiHost=api.test\n")
                                  << u"web.test:8443"_s << u"api.test"_s;
        // Keys match regardless of case, and spaces around the value are trimmed.
        QTest::newRow("any case, one set")
            << QByteArray("[config]\napihost = 127.0.0.1:9443 \n") << webDefault << u"127.0.0.1:9443"_s;
        // Both an empty value and a key without "=" fall back to the default.
        QTest::newRow("empty value") << QByteArray("[Config]\nWebHost=\nApiHost\n") << webDefault
                                     << apiDefault;
    }
    void settingsHosts()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, web);
        QFETCH(QString, api);
        if (!content.isNull())
            TestFiles::write(config(), content);
        QCOMPARE(Settings::webHost(), web);
        QCOMPARE(Settings::apiHost(), api);
        QCOMPARE(TestFiles::read(config()), content); // never written
        QCOMPARE(QFileInfo::exists(config()), !content.isNull());
    }
};

QTEST_GUILESS_MAIN(TestDataFolder)
#include "tst_datafolder.moc"
