/*
 * Checks that makePassword returns 32 lower-case hex digits, shown by an unchanged fromHex/toHex
 * round trip, and that two calls differ.
 */
#include "platform/managementpassword.h"

#include <QtTest>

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
};

QTEST_GUILESS_MAIN(TestManagementPassword)
#include "tst_managementpassword.moc"
