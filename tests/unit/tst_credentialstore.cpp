// Runs against a real Secret Service (gnome-keyring in a private D-Bus session).
#include <libsecret/secret.h>

#include "platform/credentialstore.h"
#include "platform/datafolder.h"
#include "platform/inifile.h"
#include "testfiles.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QByteArray bom = "\xEF\xBB\xBF";

// Finds the entry by its service and account names alone, as any other Secret Service client would.
const SecretSchema *byNames()
{
    static const SecretSchema *const s =
        secret_schema_new("any", SECRET_SCHEMA_DONT_MATCH_NAME, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                          "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return s;
}

int entryCount()
{
    GError *error = nullptr;
    GList *items = secret_password_search_sync(byNames(), SECRET_SEARCH_ALL, nullptr, &error, "service",
                                               "Corvant VPN", "account", "access-code", nullptr);
    if (error) {
        qWarning("%s", error->message);
        g_error_free(error);
        return -1;
    }
    const int n = int(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return n;
}

} // namespace

class TestCredentialStore : public QObject
{
    Q_OBJECT

    QString config() const { return DataFolder::filePath(u"config.ini"_s); }

private slots:
    void init()
    {
        DataFolder::create();
        QFile::remove(config());
        GError *error = nullptr;
        secret_password_clear_sync(byNames(), nullptr, &error, "service", "Corvant VPN", "account",
                                   "access-code", nullptr);
        QVERIFY2(!error, error ? error->message : "");
    }

    void storeThenRead_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("plain") << u"A1B2C3D4"_s;
        QTest::newRow("shell and INI characters") << u"a b;c=d$(x)'\"[e]\\"_s;
        QTest::newRow("non-ASCII") << u"ключ-Ä-𝄞"_s;
    }
    void storeThenRead()
    {
        QFETCH(QString, code);
        QCOMPARE(CredentialStore::readAccessCode(), QString());
        IniFile ini(config());
        CredentialStore::storeAccessCode(code, ini);
        QVERIFY(!ini.isChanged());
        ini.release();
        QVERIFY(!QFileInfo::exists(config()));
        QCOMPARE(entryCount(), 1);
        QCOMPARE(CredentialStore::readAccessCode(), code);
    }

    void secondStoreReplaces()
    {
        IniFile ini(config());
        CredentialStore::storeAccessCode(u"first"_s, ini);
        CredentialStore::storeAccessCode(u"second"_s, ini);
        QCOMPARE(entryCount(), 1);
        QCOMPARE(CredentialStore::readAccessCode(), u"second"_s);
    }

    void storeWinsOverOldLogin()
    {
        TestFiles::write(config(), "[Config]\nLogin=old\n");
        {
            IniFile ini(u"/nonexistent/other.ini"_s);
            CredentialStore::storeAccessCode(u"new"_s, ini);
        }
        QCOMPARE(CredentialStore::readAccessCode(), u"new"_s);
    }

    void oldLoginMovesIntoTheStore()
    {
        TestFiles::write(config(), "[config]\nServer=de\nlogin=OLD-CODE\nLoginFormTop=5\n");
        QCOMPARE(CredentialStore::readAccessCode(), u"OLD-CODE"_s);
        QCOMPARE(TestFiles::read(config()),
                 QByteArray("[config]\nServer=de\nlogin=OLD-CODE\nLoginFormTop=5\n"));

        IniFile ini(config());
        CredentialStore::storeAccessCode(u"OLD-CODE"_s, ini);
        QVERIFY(ini.isChanged());
        ini.release();
        QCOMPARE(TestFiles::read(config()), bom + "[config]\nServer=de\nLoginFormTop=5\n\n");
        QCOMPARE(entryCount(), 1);
        QCOMPARE(CredentialStore::readAccessCode(), u"OLD-CODE"_s);
    }
};

QTEST_GUILESS_MAIN(TestCredentialStore)
#include "tst_credentialstore.moc"
