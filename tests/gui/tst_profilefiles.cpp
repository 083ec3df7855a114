// Connect clicked with a profile whose directives would make the root daemon open a root-only file by
// name: the window refuses the profile, the real daemon is never started, and nothing opens the file.
#include "application.h"
#include "connect.h"
#include "platform/daemon.h"
#include "platform/datafolder.h"
#include "platform/uniquefd.h"
#include "requires.h"
#include "testfiles.h"
#include "ui/messagebox.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString realDaemon = u"/usr/sbin/openvpn"_s;

// Watches files for being opened (running a program opens it too); reads what happened so far
// without waiting.
class OpenWatch final
{
public:
    explicit OpenWatch(const QStringList &paths)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const QString &path : paths)
            m_paths.insert(::inotify_add_watch(m_fd.get(), QFile::encodeName(path).constData(), IN_OPEN),
                           path);
    }
    Q_DISABLE_COPY_MOVE(OpenWatch)

    bool valid() const { return m_fd.valid() && !m_paths.contains(-1); }

    QStringList opened()
    {
        QStringList paths;
        alignas(inotify_event) char buffer[4096];
        for (int i = 0; i < 1000; ++i) {
            const ssize_t n = ::read(m_fd.get(), buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                paths << m_paths.value(event->wd);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return paths;
    }

private:
    UniqueFd m_fd;
    QHash<int, QString> m_paths;
};

} // namespace

class TestProfileFiles : public QObject
{
    Q_OBJECT
    QTemporaryDir m_bin;
    QTemporaryDir m_rootOnly;
    QString m_daemon;
    QString m_secret;

private slots:
    void initTestCase()
    {
        VELMORA_REQUIRE(::geteuid() == 0, "needs root, for a file only root can read");
        VELMORA_REQUIRE(QFileInfo(realDaemon).isExecutable(), "needs Debian's openvpn");
        MessageBox::setHook([](const QString &text) { QFAIL(qPrintable(u"unexpected box: "_s + text)); });
        // A copy of the real daemon where the client starts it from: opening the copy is a start of ours.
        QVERIFY(QDir().mkpath(m_bin.filePath(u"openvpn"_s)));
        m_daemon = m_bin.filePath(u"openvpn/openvpn"_s);
        QVERIFY(QFile::copy(realDaemon, m_daemon));
        Daemon::setProgramPath(m_bin.filePath(u"Velmora"_s));
        // A root-only file in a root-only folder.
        m_secret = m_rootOnly.filePath(u"secret.key"_s);
        TestFiles::write(m_secret, "root's own\n");
        QCOMPARE(::chmod(QFile::encodeName(m_secret).constData(), 0600), 0);
        QCOMPARE(::chmod(QFile::encodeName(m_rootOnly.path()).constData(), 0700), 0);
    }

    void init() { createWindows(); }
    void cleanup() { destroyWindows(); }

    // Without the check the daemon would open the file: each profile passes the daemon's own checks
    // (a fingerprint in place of a CA, inline credentials) and it reads the file as it starts.
    void connectWithAFileDirective_data()
    {
        QTest::addColumn<QByteArray>("directive"); // @ stands for the root-only file
        QTest::addColumn<QString>("statusLine");
        QTest::newRow("ca") << QByteArray("ca @") << u"Profile refused: ca"_s;
        QTest::newRow("tls-auth") << QByteArray("tls-auth @ 1") << u"Profile refused: tls-auth"_s;
        QTest::newRow("tls-crypt") << QByteArray("tls-crypt @") << u"Profile refused: tls-crypt"_s;
        QTest::newRow("crl-verify") << QByteArray("crl-verify @") << u"Profile refused: crl-verify"_s;
        QTest::newRow("askpass") << QByteArray("askpass @") << u"Profile refused: askpass"_s;
        QTest::newRow("auth-user-pass")
            << QByteArray("auth-user-pass @") << u"Profile refused: auth-user-pass"_s;
        QTest::newRow("socks-proxy") << QByteArray("socks-proxy 127.0.0.1 1080 @")
                                     << u"Profile refused: socks-proxy"_s;
        QTest::newRow("socks-proxy in a connection block")
            << QByteArray("<connection>\nremote 127.0.0.1 1194 tcp-client\nsocks-proxy 127.0.0.1 1080 @\n"
                          "</connection>")
            << u"Profile refused: socks-proxy"_s;
    }
    void connectWithAFileDirective()
    {
        QFETCH(QByteArray, directive);
        QFETCH(QString, statusLine);
        directive.replace('@', QFile::encodeName(m_secret));
        QVERIFY(QDir().mkpath(DataFolder::path()));
        TestFiles::write(DataFolder::filePath(u"config.ovpn"_s),
                         "client\ndev null\nremote 127.0.0.1 1194 udp\npeer-fingerprint " +
                             QByteArray("AB:").repeated(31) +
                             "AB\n<auth-user-pass>\nuser\npass\n</auth-user-pass>\n" + directive + '\n');
        appendListRow(*ConnectForm->LocationsList,
                      {u"Server [host]"_s, u"127.0.0.1 1194"_s, {}, std::nullopt, 24, 16, false});
        ConnectForm->LocationsList->setCurrentIndex(ConnectForm->LocationsList->count() - 1);
        ConnectForm->show();
        ConnectForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(ConnectForm));
        OpenWatch watch({m_secret, m_daemon});
        QVERIFY(watch.valid());

        QTest::mouseClick(ConnectForm->ConnectBtn, Qt::LeftButton);

        QCOMPARE(ConnectForm->StatusLabel->text(), statusLine);
        QVERIFY(!ConnectForm->ConnectBtn->isHidden());
        QVERIFY(!ConnectForm->Timer1->isActive());
        // The start would open the program before the click returns, and nothing else opens the file.
        QCOMPARE(watch.opened(), QStringList());
        QCOMPARE(TestFiles::read(m_secret), QByteArray("root's own\n"));
    }
};

QTEST_MAIN(TestProfileFiles)
#include "tst_profilefiles.moc"
