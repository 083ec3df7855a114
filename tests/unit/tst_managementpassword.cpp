#include "platform/error.h"
#include "platform/managementpassword.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

class TestManagementPassword : public QObject
{
    Q_OBJECT
private slots:
    void passwordsAreFreshHex()
    {
        const QByteArray a = makePassword(), b = makePassword();
        QCOMPARE(a.size(), 32);
        QVERIFY(QByteArray::fromHex(a).toHex() == a);
        QVERIFY(a != b);
    }

    // Whatever stood at the path before, the result is a new owner-only file with the password.
    void fileIsOwnerOnly_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("nothing") << QString();
        QTest::newRow("old world-readable file") << u"file"_s;
        QTest::newRow("symlink to another file") << u"link"_s;
    }
    void fileIsOwnerOnly()
    {
        QFETCH(QString, before);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(u"management.pw"_s), other = dir.filePath(u"other"_s);
        if (before == u"file"_s) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old password and more\n");
            old.close();
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        } else if (before == u"link"_s) {
            QFile target(other);
            QVERIFY(target.open(QIODevice::WriteOnly));
            target.write("untouched");
            target.close();
            QVERIFY(QFile::link(other, path));
        }

        const QByteArray password = makePassword();
        writePasswordFile(path, password);

        struct stat st = {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), password + '\n');
        if (before == u"link"_s) {
            QFile target(other);
            QVERIFY(target.open(QIODevice::ReadOnly));
            QCOMPARE(target.readAll(), QByteArray("untouched"));
        }
    }

    void unwritableFolderRaises()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        try {
            writePasswordFile(dir.filePath(u"missing/management.pw"_s), makePassword());
            QFAIL("no error");
        } catch (const AppError &e) {
            QCOMPARE(e.message(), u"management.pw: No such file or directory"_s);
        }
    }
};

QTEST_GUILESS_MAIN(TestManagementPassword)
#include "tst_managementpassword.moc"
