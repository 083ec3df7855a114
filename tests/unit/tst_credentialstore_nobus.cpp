// The access-code store when there is no session bus: falls back to "config.ini", silently and at once.
#include <gio/gio.h>

#include "platform/credentialstore.h"
#include "platform/datafolder.h"
#include "platform/error.h"
#include "platform/inifile.h"
#include "testfiles.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Sends standard error to a file while it lives.
class StderrCapture final
{
public:
    // Stderr is flushed before the swap, so text buffered earlier still goes to the real stream. A
    // duplicate of descriptor 2 is kept so that restore() can put it back.
    StderrCapture()
    {
        m_file.open();
        fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    // The stream is restored first, which flushes what was written into the file. Only then is the
    // file read from its start, so nothing buffered is missed.
    QByteArray text()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    // Runs at most once, because m_saved becomes -1. The destructor after text() therefore does
    // nothing. Flushing before dup2 keeps the captured text in the file rather than on the
    // terminal.
    void restore()
    {
        if (m_saved < 0)
            return;
        fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace

class TestCredentialStoreNoBus : public QObject
{
    Q_OBJECT

    QString config() const { return DataFolder::filePath(u"config.ini"_s); }

    // The fallback must read Login and leave config.ini byte for byte as it was, with Login still
    // present. It must also print nothing to stderr, finish within five seconds, and read Login
    // the same way a second time.
    void readAndStore(const QString &expectedCode)
    {
        TestFiles::write(config(), "[Config]\nLogin=old-code\n");
        QElapsedTimer timer;
        timer.start();
        StderrCapture err;
        QCOMPARE(CredentialStore::readAccessCode(), expectedCode);
        IniFile ini(config());
        CredentialStore::storeAccessCode(u"new-code"_s, ini);
        QVERIFY(!ini.isChanged());
        QVERIFY(ini.hasKey(u"Config"_s, u"Login"_s));
        ini.release();
        QCOMPARE(err.text(), QByteArray());
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed()) + u" ms"_s));
        QCOMPARE(TestFiles::read(config()), QByteArray("[Config]\nLogin=old-code\n"));
        QCOMPARE(CredentialStore::readAccessCode(), expectedCode);
    }

private slots:
    void init()
    {
        DataFolder::create();
        QFile::remove(config());
    }

    void unreachableBus()
    {
        QVERIFY2(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").contains(u"no-bus"_s),
                 "the harness points the session bus at nothing");
        // init() removed config.ini, so with neither bus nor file the code reads as empty.
        QCOMPARE(CredentialStore::readAccessCode(), QString());
        readAndStore(u"old-code"_s);
    }

    void unreadableConfigRaises()
    {
        // A folder at the config path cannot be read as a file, and that failure must raise
        // AppError rather than count as "no code".
        QVERIFY(QDir().mkpath(config()));
        QVERIFY_THROWS_EXCEPTION(AppError, CredentialStore::readAccessCode());
        QDir(config()).removeRecursively();
    }

    // Without any bus address GLib would run "dbus-launch" to start a bus; the store must not.
    void noBusAtAllStartsNone()
    {
        // A fake dbus-launch comes first on PATH and leaves a marker when run, with DISPLAY set as
        // well; the real value of PATH is restored afterwards.
        QTemporaryDir bin;
        const QString marker = bin.filePath(u"launched"_s);
        TestFiles::write(bin.filePath(u"dbus-launch"_s),
                         "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\nexit 1\n");
        QVERIFY(QFile::setPermissions(bin.filePath(u"dbus-launch"_s), QFile::ReadOwner | QFile::ExeOwner));
        const QByteArray oldPath = qgetenv("PATH");
        const QByteArray oldAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("PATH", bin.path().toUtf8() + ':' + oldPath);
        qputenv("DISPLAY", ":97");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");

        readAndStore(u"old-code"_s);
        const bool launched = QFileInfo::exists(marker);

        // The trap itself works: GLib's own look-up runs it.
        GError *error = nullptr;
        // GLib's look-up runs only after the store's calls, so a marker seen before it can only
        // have come from the store.
        g_free(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        g_clear_error(&error);
        const bool trapWorks = QFileInfo::exists(marker);

        qputenv("PATH", oldPath);
        qputenv("DBUS_SESSION_BUS_ADDRESS", oldAddress);
        qunsetenv("DISPLAY");
        QVERIFY(!launched);
        QVERIFY(trapWorks);
    }
};

QTEST_GUILESS_MAIN(TestCredentialStoreNoBus)
#include "tst_credentialstore_nobus.moc"
