// A root client in a folder that belongs to a user: the user (uid 65534, a child process that has
// dropped to it) plants links, FIFOs and devices; the client's file work, done with the user's
// rights, neither reaches root's files nor hangs, and what it creates belongs to the user.
#include "application.h"
#include "connect.h"
#include "httpsservice.h"
#include "login.h"
#include "platform/datafolder.h"
#include "platform/error.h"
#include "platform/fileio.h"
#include "platform/httpclient.h"
#include "platform/inifile.h"
#include "platform/userrights.h"
#include "testfiles.h"
#include "ui/messagebox.h"

#include "requires.h"
#include <QComboBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr uid_t userId = 65534;
constexpr gid_t userGroup = 65534;
// Content of root's 0600 file; verifySecretUntouched compares the file against it and scans the
// user's home for its "root-only-secret" marker, so a copy of it anywhere in the home fails a
// test.
const QByteArray secret = "[Config]\nLogin=root-only-secret\n";

// Every test slot that chowns, forks a child that drops to the user or changes file-system ids
// starts with this; failedSavesLeaveNoDescriptorOrFile is the only slot that does not use it.
#define REQUIRE_ROOT() VELMORA_REQUIRE(::geteuid() == 0, "needs root to play a user against a root client")

// Runs step in a child that has wholly dropped to the user; step makes system calls only.
bool asUser(const std::function<bool()> &step)
{
    // The child is a copy of this process, so whatever step changes in memory is lost; it reports
    // only through its exit status, 2 when dropping failed and 1 when step returned false.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Groups and gid go before uid, because once the uid is no longer root the child can
        // change neither of them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(userGroup) != 0 || ::setuid(userId) != 0)
            ::_exit(2);
        ::_exit(step() ? 0 : 1);
    }
    int status = 0;
    // A wait cut short by a signal is retried; when fork failed, pid is -1 and the loop is
    // skipped.
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal or exiting with any nonzero code counts as failure, as does a
    // failed fork.
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Folders made by the user, parents first.
bool userMakesFolders(const QStringList &folders)
{
    // Names are encoded in the parent before forking, so the child works only on ready byte
    // strings.
    std::vector<QByteArray> names;
    for (const QString &f : folders)
        names.push_back(encoded(f));
    // A path that already exists, whatever it is, counts as made, so folders already present do
    // not fail the list.
    return asUser([&] {
        for (const QByteArray &n : names)
            if (::mkdir(n.constData(), 0755) != 0 && errno != EEXIST)
                return false;
        return true;
    });
}

bool userLinks(const QString &target, const QString &link)
{
    const QByteArray t = encoded(target), l = encoded(link);
    // The target is not checked, so the link may dangle; the "dangling into root's folder" row
    // relies on this.
    return asUser([&] { return ::symlink(t.constData(), l.constData()) == 0; });
}

bool userMakesFifo(const QString &path)
{
    const QByteArray p = encoded(path);
    // Opening this FIFO for reading would wait for a writer, which is what the refusal tests must
    // not do.
    return asUser([&] { return ::mkfifo(p.constData(), 0644) == 0; });
}

// A file of that size that takes no room.
bool userMakesSparseFile(const QString &path, off_t size)
{
    const QByteArray p = encoded(path);
    return asUser([&] {
        // O_EXCL fails on any existing name, a dangling link included, so the user cannot be
        // tricked into writing elsewhere.
        const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        // ftruncate on an empty file leaves a hole of that length, so one byte past
        // FileIo::maxFileSize costs no disk blocks.
        const bool done = fd >= 0 && ::ftruncate(fd, size) == 0;
        if (fd >= 0)
            ::close(fd);
        return done;
    });
}

bool userWrites(const QString &path, const QByteArray &bytes)
{
    const QByteArray p = encoded(path);
    return asUser([&] {
        const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        // A short write counts as failure, as does a failed open.
        const bool done = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        if (fd >= 0)
            ::close(fd);
        return done;
    });
}

bool userCanWrite(const QString &path)
{
    const QByteArray p = encoded(path);
    // In the child, real and effective ids are the user's, so access answers whether the user may
    // write the path.
    return asUser([&] { return ::access(p.constData(), W_OK) == 0; });
}

// "Uid:" or "Gid:" of this thread: real, effective, saved, file system.
QList<uint> idsOfThisThread(const QByteArray &field)
{
    // The calling thread's own status is read, because file-system ids are set per thread.
    QFile status(u"/proc/thread-self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (!line.startsWith(field))
            continue;
        QList<uint> ids;
        // For example "Uid:\t0\t0\t0\t65534" becomes "0 0 0 65534" after simplified, giving {0, 0,
        // 0, 65534}; index 3 is the file-system id.
        for (const QByteArray &word : line.mid(field.size()).simplified().split(' '))
            ids << word.toUInt();
        return ids;
    }
    // A missing file or field gives an empty list, for which value(3) is 0.
    return {};
}

int openDescriptors()
{
    // Counted the same way before and after a test, so only descriptors left open in between
    // change the result.
    return int(
        QDir(u"/proc/self/fd"_s).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

// An empty result means work threw no AppError; any other exception passes through to the caller.
QString errorOf(const std::function<void()> &work)
{
    try {
        work();
        return {};
    } catch (const AppError &e) {
        return e.message();
    }
}

struct Owner
{
    uint uid;
    uint gid;
};

std::optional<Owner> ownerOf(const QString &path)
{
    struct stat st;
    // lstat reports a link's own owner, not its target's; a missing path gives nullopt.
    if (::lstat(encoded(path).constData(), &st) != 0)
        return std::nullopt;
    return Owner{st.st_uid, st.st_gid};
}

} // namespace

// init builds a fresh tree for each test row under a root-owned temporary folder, and cleanup
// restores root's file rights, the environment and removes the tree.
class TestUserFolder : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root; // root's, 0755, so the user can pass through
    QString m_home;                        // the user's home, 0700
    QString m_secret;                      // root's, 0600
    QString m_rootFolder;                  // root's, 0755, empty
    // Saved in initTestCase and put back by cleanup, since init and ownerRule repoint both
    // variables.
    QByteArray m_oldHome, m_oldDataHome;
    // Root's supplementary groups, read before any test so restoreRights can give them back after
    // adoptFileRights replaced them.
    std::vector<gid_t> m_rootGroups;

    QString config() const { return DataFolder::filePath(u"config.ini"_s); }

    // HOME and XDG_DATA_HOME are set separately so ownerRule can place the data home outside the
    // user's home.
    void setHome(const QString &home, const QString &dataHome)
    {
        qputenv("HOME", encoded(home));
        qputenv("XDG_DATA_HOME", encoded(dataHome));
    }

    // The user's data home and data folder, made by the user.
    void userMakesDataFolder()
    {
        // Parents come first because mkdir makes one level at a time.
        QVERIFY(userMakesFolders({m_home + u"/.local"_s, m_home + u"/.local/share"_s,
                                  m_home + u"/.local/share/Application Support"_s, DataFolder::path()}));
    }

    // kind: "fifo", "zero" (a link to /dev/zero), "secret" (a link to root's file) or "large".
    bool userPlants(const QString &kind, const QString &path) const
    {
        if (kind == u"fifo")
            return userMakesFifo(path);
        // One byte past FileIo::maxFileSize, so a size check rejects it before reading anything.
        if (kind == u"large")
            return userMakesSparseFile(path, off_t(FileIo::maxFileSize) + 1);
        // Any kind other than "fifo" or "large" becomes a link: "zero" to /dev/zero, every other
        // kind to root's secret.
        return userLinks(kind == u"zero" ? u"/dev/zero"_s : m_secret, path);
    }

    void takeRights()
    {
        UserRights::adoptFileRights();
        // Index 3 is the file-system uid, the one the client's file work is checked under.
        QCOMPARE(idsOfThisThread("Uid:").value(3), uint(userId));
    }

    void restoreRights()
    {
        ::setfsuid(0);
        ::setfsgid(0);
        // Effective uid stays 0 throughout, which is why setgroups is still allowed after the
        // file-system ids return to root.
        QCOMPARE(::setgroups(m_rootGroups.size(), m_rootGroups.data()), 0);
        QCOMPARE(idsOfThisThread("Uid:").value(3), 0u);
    }

    // Every file and folder under the user's home, itself included.
    QStringList everythingInHome() const
    {
        QStringList all{m_home};
        // Hidden takes in ".local" and System takes in FIFOs and device links; without
        // FollowSymlinks a link into root's folders is listed but not entered.
        QDirIterator it(m_home, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            all << it.next();
        return all;
    }

    void verifySecretUntouched()
    {
        // Content, owner 0 and mode 0600 are all checked; the 07777 mask drops the file-type bits.
        QCOMPARE(TestFiles::read(m_secret), secret);
        struct stat st;
        QCOMPARE(::stat(encoded(m_secret).constData(), &st), 0);
        QCOMPARE(st.st_uid, 0u);
        QCOMPARE(st.st_mode & 07777, 0600u);
        for (const QString &path : everythingInHome()) {
            const QFileInfo info(path);
            // Links are skipped since one may point at the secret itself; only a regular file
            // holding the marker, a copy of the secret, fails.
            QVERIFY2(info.isSymLink() || !info.isFile() ||
                         !TestFiles::read(path).contains("root-only-secret"),
                     qPrintable(path));
        }
    }

private slots:
    void initTestCase()
    {
        m_oldHome = qgetenv("HOME");
        m_oldDataHome = qgetenv("XDG_DATA_HOME");
        // getgroups with size 0 returns the count; qMax turns a failure of -1 into an empty list.
        m_rootGroups.resize(size_t(qMax(::getgroups(0, nullptr), 0)));
        // The second call fills the buffer and trims it to the number actually returned.
        m_rootGroups.resize(size_t(qMax(::getgroups(int(m_rootGroups.size()), m_rootGroups.data()), 0)));
        std::signal(SIGXFSZ, SIG_IGN); // a file-size limit then fails the write instead of ending us
    }

    void init()
    {
        // Without root, chown and the user's home cannot be made; the root-only slots stop at
        // REQUIRE_ROOT and failedSavesLeaveNoDescriptorOrFile uses its own temporary folder.
        if (::geteuid() != 0)
            return;
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        // QTemporaryDir makes its folder for its owner only.
        QCOMPARE(::chmod(encoded(m_root->path()).constData(), 0755), 0);
        m_home = m_root->filePath(u"home"_s);
        QCOMPARE(::mkdir(encoded(m_home).constData(), 0700), 0);
        // The home is the user's and 0700, so reaching anything in it depends on the user's
        // rights.
        QCOMPARE(::chown(encoded(m_home).constData(), userId, userGroup), 0);
        m_secret = m_root->filePath(u"secret"_s);
        TestFiles::write(m_secret, secret);
        QCOMPARE(::chmod(encoded(m_secret).constData(), 0600), 0);
        m_rootFolder = m_root->filePath(u"root-folder"_s);
        QCOMPARE(::mkdir(encoded(m_rootFolder).constData(), 0755), 0);
        // By default the data home lies inside the user's home.
        setHome(m_home, m_home + u"/.local/share"_s);
    }

    void cleanup()
    {
        // Root's file rights come back first, so removing the tree, the user's 0700 home included,
        // is done as root.
        if (::geteuid() == 0)
            restoreRights();
        qputenv("HOME", m_oldHome);
        qputenv("XDG_DATA_HOME", m_oldDataHome);
        m_root.reset();
    }

    // Folders: "<path under the test's root> <mode> <owner>" or "<link> -> <target> <owner>", made in
    // order; the home is "home". The data home lies at dataHome.
    void ownerRule_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("dataHome");
        // uid and gid of -1 mean foreignOwner returns no owner.
        QTest::addColumn<int>("uid"); // -1: no switch
        QTest::addColumn<int>("gid");

        QTest::newRow("the user's data home")
            << QStringList{u"home/.local 755 65534"_s, u"home/.local/share 755 65534"_s}
            << u"home/.local/share"_s << 65534 << 65534;
        QTest::newRow("first start: only the home")
            << QStringList{} << u"home/.local/share"_s << 65534 << 65534;
        QTest::newRow("root's folders an earlier run left in the user's home")
            << QStringList{u"home/.local 755 0"_s, u"home/.local/share 755 0"_s} << u"home/.local/share"_s
            << 65534 << 65534;
        QTest::newRow("a user with no entry in the user database: the folder's group")
            << QStringList{u"other 700 4000:4001"_s} << u"other/share"_s << 4000 << 4001;
        QTest::newRow("... never root's group")
            << QStringList{u"other 700 4000:0"_s} << u"other/share"_s << 4000 << 65534;
        QTest::newRow("root's own data home, whatever the home")
            << QStringList{u"data 755 0"_s} << u"data"_s << -1 << -1;
        QTest::newRow("root's own folders, missing below")
            << QStringList{u"data 755 0"_s} << u"data/more/share"_s << -1 << -1;
        QTest::newRow("a link the user made, to root's folder")
            << QStringList{u"links 755 0"_s, u"links/share -> root-folder 65534"_s} << u"links/share"_s
            << 65534 << 65534;
        QTest::newRow("a link root made, to the user's folder")
            << QStringList{u"links 755 0"_s, u"links/share -> home 0"_s} << u"links/share/.local"_s << 65534
            << 65534;
        QTest::newRow("data folder of the user's in root's folders")
            << QStringList{u"data 755 0"_s, u"data/Application Support 755 65534"_s} << u"data"_s << 65534
            << 65534;
        QTest::newRow("missing in a shared folder: the home's owner")
            << QStringList{u"shared 1777 0"_s} << u"shared/data"_s << 65534 << 65534;
        // Mode 1777 has the sticky bit, so other users cannot rename or remove root's folder in
        // it; 777 below lacks it, and the expected owner becomes the user's.
        QTest::newRow("root's folder in a shared folder others cannot replace it in")
            << QStringList{u"shared 1777 0"_s, u"shared/data 755 0"_s} << u"shared/data"_s << -1 << -1;
        QTest::newRow("root's folder in a shared folder others can replace it in")
            << QStringList{u"shared 777 0"_s, u"shared/data 755 0"_s} << u"shared/data"_s << 65534 << 65534;
        QTest::newRow("a folder a group of users can write to")
            << QStringList{u"group 775 0:100"_s} << u"group/data"_s << 65534 << 65534;
    }
    void ownerRule()
    {
        REQUIRE_ROOT();
        QFETCH(QStringList, folders);
        QFETCH(QString, dataHome);
        QFETCH(int, uid);
        QFETCH(int, gid);
        // Example "links/share -> root-folder 65534": owner and group are both 65534, rest is
        // "links/share -> root-folder", so a link links/share to root-folder is made; "other 700
        // 4000:4001" makes folder "other" with mode 0700, uid 4000 and gid 4001.
        for (const QString &line : folders) {
            // Names may hold blanks: the words are taken from the end.
            const qsizetype ownerAt = line.lastIndexOf(u' ');
            const QStringList ids = line.mid(ownerAt + 1).split(u':');
            const uid_t owner = ids.first().toUInt();
            const gid_t group = ids.size() > 1 ? ids.last().toUInt() : owner;
            const QString rest = line.left(ownerAt);
            const qsizetype arrow = rest.indexOf(u" -> "_s);
            const qsizetype modeAt = rest.lastIndexOf(u' ');
            const QByteArray path =
                encoded(m_root->filePath(arrow >= 0 ? rest.left(arrow) : rest.left(modeAt)));
            if (arrow >= 0) {
                QCOMPARE(
                    ::symlink(encoded(m_root->filePath(rest.mid(arrow + 4))).constData(), path.constData()),
                    0);
            } else {
                // mkdir's mode is reduced by the umask, so chmod then sets the exact bits, the
                // sticky bit of 1777 included.
                QCOMPARE(::mkdir(path.constData(), 0700), 0);
                QCOMPARE(::chmod(path.constData(), rest.mid(modeAt + 1).toUInt(nullptr, 8)), 0);
            }
            // lchown sets a link's own owner, which is how a link that "the user made" is given to
            // the user.
            QCOMPARE(::lchown(path.constData(), owner, group), 0);
        }
        // HOME stays the user's home while only the data home moves.
        setHome(m_home, m_root->filePath(dataHome));

        const std::optional<UserRights::Owner> owner = UserRights::foreignOwner();
        QCOMPARE(owner ? int(owner->uid) : -1, uid);
        QCOMPARE(owner ? int(owner->gid) : -1, gid);
    }

    void rootHomeAndRootDataHomeMeanNoSwitch()
    {
        REQUIRE_ROOT();
        // Home and data home are root's, so adoptFileRights must leave the file-system uid at 0
        // and the data folder is made by root.
        setHome(m_rootFolder, m_rootFolder + u"/.local/share"_s);
        UserRights::adoptFileRights();
        QCOMPARE(idsOfThisThread("Uid:").value(3), 0u);
        DataFolder::create();
        QCOMPARE(ownerOf(DataFolder::path())->uid, 0u);
    }

    void rightsAreTakenForFilesOnly()
    {
        REQUIRE_ROOT();
        takeRights();
        // Real, effective and saved ids stay root's; only the file-system ids, the fourth value,
        // are the user's.
        QCOMPARE(idsOfThisThread("Uid:"), (QList<uint>{0, 0, 0, userId}));
        QCOMPARE(idsOfThisThread("Gid:"), (QList<uint>{0, 0, 0, userGroup}));
        // Root's groups are gone too; "nobody" is in none but its own.
        std::vector<gid_t> groups(16);
        // getgroups returns how many it wrote, so the vector shrinks to exactly the groups in
        // place.
        groups.resize(size_t(::getgroups(int(groups.size()), groups.data())));
        QCOMPARE(groups, std::vector<gid_t>{userGroup});

        // Though the effective uid is 0, opening root's 0600 file is refused under the user's
        // file-system id.
        QVERIFY(!QFile(m_secret).open(QIODevice::ReadOnly));
        // A program started now (the daemon) has full rights again.
        QProcess cat;
        cat.start(u"cat"_s, {m_secret});
        QVERIFY(cat.waitForFinished(30000));
        // Reading the secret in full shows the started program is not held to the thread's file
        // rights.
        QCOMPARE(cat.readAllStandardOutput(), secret);
    }

    void everythingCreatedBelongsToTheUser()
    {
        REQUIRE_ROOT();
        takeRights();
        DataFolder::create();
        DataFolder::savePosition(QPoint(120, 80));
        for (const QString &name : {u"config.ovpn"_s, u"countries.ini"_s, u"servers.ini"_s}) {
            // Each file is discarded before it is written, in the order the downloads use.
            DataFolder::discardFile(DataFolder::filePath(name));
            DataFolder::writeTextFile(DataFolder::filePath(name), u"[Europe]\nde|Germany=de\n"_s);
        }
        {
            IniFile settings(config());
            settings.writeString(u"Config"_s, u"Server"_s, u"de"_s);
            settings.release(); // written anew through a temporary file
        }
        // servers.ini is written a second time so a file replacing an existing one is checked too.
        DataFolder::discardFile(DataFolder::filePath(u"servers.ini"_s));
        DataFolder::writeTextFile(DataFolder::filePath(u"servers.ini"_s),
                                  u"[de]\nde1.example 443=Berlin\n"_s);
        // Checks below run with root's file rights again so the whole tree can be listed and
        // examined.
        restoreRights();

        const QStringList all = everythingInHome();
        QCOMPARE(all.size(), 9); // home, .local, share, Application Support, quorly and four files
        for (const QString &path : all) {
            QCOMPARE(ownerOf(path)->uid, uint(userId));
            QCOMPARE(ownerOf(path)->gid, uint(userGroup));
            // Checked by a child running as the user, so the user can later change or remove every
            // entry.
            QVERIFY2(userCanWrite(path), qPrintable(path));
        }
        // config.ini must not be writable by others.
        QCOMPARE(QFileInfo(config()).permissions() & QFile::WriteOther, QFile::Permissions());
    }

    void signInFilesBelongToTheUser()
    {
        REQUIRE_ROOT();
        HttpsService service;
        QVERIFY2(service.isReady(), qPrintable(service.errorString()));
        // The client reads the test CA with the user's rights.
        QCOMPARE(::chmod(encoded(QFileInfo(service.caFile()).absolutePath()).constData(), 0755), 0);
        const QString endpoint = u"/modules/servers/openvpn2/client.php"_s;
        // The three routes share one endpoint and differ only in their query.
        QVERIFY(service.setRoute(endpoint, {HttpsAnswer::text(200, "client\ndev tun\n")}, u"get=ovpn"_s));
        QVERIFY(service.setRoute(endpoint, {HttpsAnswer::text(200, "[Europe]\nde|Germany=de\n")},
                                 u"get=countries"_s));
        QVERIFY(service.setRoute(endpoint, {HttpsAnswer::text(200, "[de]\nde1.example 443=Berlin\n")},
                                 u"get=servers"_s));
        userMakesDataFolder();
        // The user writes config.ini before the client runs, pointing both hosts at the local test
        // service.
        QVERIFY(userWrites(config(), "[Config]\nWebHost=" + service.host().toUtf8() +
                                         "\nApiHost=" + service.host().toUtf8() + "\n"));

        // The client's working folder holds its language file; the build's may be one the user
        // cannot reach.
        const QString workFolder = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_root->path()));
        takeRights();
        QStringList boxes;
        // Message boxes are collected instead of shown; the sign-in must raise none.
        MessageBox::setHook([&](const QString &text) { boxes << text; });
        // The guard also runs when a QVERIFY returns early, so windows, the hook and the working
        // folder are always restored.
        const auto done = qScopeGuard([workFolder] {
            destroyWindows();
            MessageBox::setHook({});
            QDir::setCurrent(workFolder);
        });
        createWindows();
        LoginForm->setHttpClient(std::make_unique<HttpClient>(service.caFile()));
        LoginForm->show();
        QTest::keyClicks(LoginForm->Username, u"code-1"_s);
        QTest::mouseClick(LoginForm->LoginBtn, Qt::LeftButton);
        QVERIFY(ConnectForm->isVisible());
        ConnectForm->ServersList->setCurrentIndex(1); // remembers the choice in "config.ini"
        QVERIFY(LoginForm->close());
        // An empty list shows no step of the sign-in reported an error.
        QCOMPARE(boxes, QStringList());
        restoreRights();

        QStringList names;
        for (const QString &path : everythingInHome()) {
            names << QFileInfo(path).fileName();
            QCOMPARE(ownerOf(path)->uid, uint(userId));
            QCOMPARE(ownerOf(path)->gid, uint(userGroup));
        }
        names.sort();
        // Exactly these nine names, so the sign-in left no stray or temporary file in the home.
        QCOMPARE(names,
                 (QStringList{u".local"_s, u"Application Support"_s, u"config.ini"_s, u"config.ovpn"_s,
                              u"countries.ini"_s, u"home"_s, u"quorly"_s, u"servers.ini"_s, u"share"_s}));
        // The server chosen in the list reached config.ini as the user's own file.
        QVERIFY(TestFiles::read(config()).contains("Server=de"));
    }

    void settingsLinkedToRootOnlyFileStayUnread()
    {
        REQUIRE_ROOT();
        userMakesDataFolder();
        QVERIFY(userLinks(m_secret, config()));
        takeRights();
        // Opening follows the user's link under the user's rights, so root's 0600 file gives this
        // error.
        const QString denied = config() + u": Permission denied"_s;
        // Constructing the settings alone is enough to be refused, and reading and saving the
        // position fail with the same message.
        QCOMPARE(errorOf([&] { IniFile settings(config()); }), denied);
        QCOMPARE(errorOf([&] { DataFolder::restoredPosition(QPoint()); }), denied);
        QCOMPARE(errorOf([&] { DataFolder::savePosition(QPoint()); }), denied);
        restoreRights();
        verifySecretUntouched();
        // The link is left in place, neither followed for writing nor replaced.
        QVERIFY(QFileInfo(config()).isSymLink());
    }

    void clientStartEndsOnSettingsItCannotRead()
    {
        REQUIRE_ROOT();
        userMakesDataFolder();
        QVERIFY(userLinks(m_secret, config()));
        // QProcess passes on the environment init set, so the client started as root finds the
        // user's home.
        QProcess client;
        client.setWorkingDirectory(m_root->path()); // no "lang/strings.ini" there
        client.start(QStringLiteral(VELMORA_BIN_DIR "/Velmora"), {});
        QVERIFY(client.waitForFinished(60000));
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        // Exit code 1 within the wait, with the refusal on standard error, shows the client stops
        // instead of reading or hanging.
        QCOMPARE(client.exitCode(), 1);
        const QByteArray error = client.readAllStandardError();
        QVERIFY2(error.contains(encoded(config()) + ": Permission denied"), error.constData());
        verifySecretUntouched();
    }

    void dataFolderLinkedIntoRootsFolder_data()
    {
        QTest::addColumn<QString>("link");   // under the data home
        QTest::addColumn<QString>("target"); // under root's folder
        // An empty target means the link points at root's folder itself; "quorly" names nothing
        // there, so that link dangles.
        QTest::newRow("Application Support, to root's folder") << u"Application Support"_s << QString();
        QTest::newRow("the data folder, to root's folder") << u"Application Support/quorly"_s << QString();
        QTest::newRow("the data folder, dangling into root's folder")
            << u"Application Support/quorly"_s << u"quorly"_s;
    }
    void dataFolderLinkedIntoRootsFolder()
    {
        REQUIRE_ROOT();
        QFETCH(QString, link);
        QFETCH(QString, target);
        const QString dataHome = m_home + u"/.local/share"_s;
        QVERIFY(userMakesFolders({m_home + u"/.local"_s, dataHome, dataHome + u"/Application Support"_s}));
        if (link == u"Application Support"_s)
            QVERIFY(asUser([p = encoded(dataHome + u'/' + link)] { return ::rmdir(p.constData()) == 0; }));
        QVERIFY(userLinks(target.isEmpty() ? m_rootFolder : m_rootFolder + u'/' + target,
                          dataHome + u'/' + link));

        takeRights();
        DataFolder::create();
        // Saving through the link must fail with some message.
        QVERIFY(!errorOf([&] { DataFolder::savePosition(QPoint()); }).isEmpty());
        const QString profile = DataFolder::filePath(u"config.ovpn"_s);
        QVERIFY(errorOf([&] {
                    DataFolder::writeTextFile(profile, u"client\n"_s);
                }).startsWith(profile + u": "_s));
        restoreRights();
        // root-folder stays empty, so nothing was created through any of the links.
        QCOMPARE(QDir(m_rootFolder)
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void specialFilesAreRefusedWithoutWaiting_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        // Three plants for each of three files make nine rows.
        for (const QString &name : {u"config.ini"_s, u"countries.ini"_s, u"servers.ini"_s}) {
            QTest::addRow("%s, FIFO", qPrintable(name)) << name << u"fifo"_s << u"not a regular file"_s;
            QTest::addRow("%s, link to /dev/zero", qPrintable(name))
                << name << u"zero"_s << u"not a regular file"_s;
            QTest::addRow("%s, over 64 MiB", qPrintable(name)) << name << u"large"_s << u"file too large"_s;
        }
    }
    void specialFilesAreRefusedWithoutWaiting()
    {
        REQUIRE_ROOT();
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        userMakesDataFolder();
        const QString path = DataFolder::filePath(name);
        QVERIFY(userPlants(kind, path));
        takeRights();
        // The test finishes only if the file is refused before anything is read: reading a FIFO
        // would wait and /dev/zero never ends.
        QCOMPARE(errorOf([&] { IniFile list(path); }), path + u": "_s + message);
    }

    void downloadsReplaceWhatWasPlanted_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        for (const QString &name : {u"config.ovpn"_s, u"countries.ini"_s, u"servers.ini"_s}) {
            QTest::addRow("%s, FIFO", qPrintable(name)) << name << u"fifo"_s;
            QTest::addRow("%s, link to /dev/zero", qPrintable(name)) << name << u"zero"_s;
            QTest::addRow("%s, link to root's file", qPrintable(name)) << name << u"secret"_s;
        }
    }
    void downloadsReplaceWhatWasPlanted()
    {
        REQUIRE_ROOT();
        QFETCH(QString, name);
        QFETCH(QString, kind);
        userMakesDataFolder();
        const QString path = DataFolder::filePath(name);
        QVERIFY(userPlants(kind, path));
        takeRights();
        // Planted between the discard and the write, it makes the write fail at once.
        const QString refused = errorOf([&] { DataFolder::writeTextFile(path, u"body"_s); });
        // A FIFO or device link gives "not a regular file"; a planted link can be reported with
        // the text of ELOOP instead.
        QVERIFY2(refused == path + u": not a regular file"_s ||
                     refused == path + u": Too many levels of symbolic links"_s,
                 qPrintable(refused));
        // The download's file-replacement rule removes what was planted and writes a file of the user's.
        DataFolder::discardFile(path);
        DataFolder::writeTextFile(path, u"body"_s);
        restoreRights();
        // The body was written into a new file of the user's, and root's secret behind a planted
        // link kept its content.
        QCOMPARE(TestFiles::read(path), QByteArray("body"));
        QCOMPARE(ownerOf(path)->uid, uint(userId));
        verifySecretUntouched();
    }

    void failedSavesLeaveNoDescriptorOrFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"config.ini"_s);
        rlimit old;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        // Only the soft limit drops to 16 bytes; with SIGXFSZ ignored, a longer write fails with
        // EFBIG, "File too large".
        small.rlim_cur = 16;
        // Counted before the limit is set, so only descriptors the failed saves leave open can
        // change the count.
        const int before = openDescriptors();
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        QStringList errors;
        // Five rounds of two failures each, so a descriptor leaked per failure adds ten.
        for (int i = 0; i < 5; ++i) {
            errors << errorOf([&] {
                IniFile settings(path);
                settings.writeString(u"Config"_s, u"Server"_s, u"a value longer than the limit"_s);
                settings.release();
            });
            errors << errorOf([&] { FileIo::createFile(path + u".new"_s, "a body longer than the limit"); });
        }
        ::setrlimit(RLIMIT_FSIZE, &old);
        QCOMPARE(openDescriptors(), before);
        for (const QString &e : std::as_const(errors))
            QVERIFY2(e.endsWith(u": File too large"_s), qPrintable(e));
        // The failed IniFile saves leave neither config.ini nor a hidden file beside it;
        // config.ini.new is the only entry allowed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"config.ini.new"_s});
    }
};

QTEST_MAIN(TestUserFolder)
#include "tst_userfolder.moc"
