/*
 * Tests MessageBox::errorText and guarded. The rows show that errorText adds a dot to a message
 * unless it is empty or ends in a dot, bang, closing paren, blank or comma. guarded runs a
 * callable and returns true when it finishes; an AppError or std::runtime_error escaping it is
 * shown through MessageBox with that dot added, and guarded returns false.
 */
#include "ui/guard.h"
#include "ui/messagebox.h"

#include <QtTest>

using namespace Qt::StringLiterals;

class TestMessageBox : public QObject
{
    Q_OBJECT
private slots:
    void errorText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << u"Resource flag_gb not found"_s << u"Resource flag_gb not found."_s;
        QTest::newRow("digit") << u"Error 3"_s << u"Error 3."_s;
        // A question mark or slash does not count as an ending, so a dot still follows.
        QTest::newRow("question") << u"Why?"_s << u"Why?."_s;
        QTest::newRow("slash") << u"a/"_s << u"a/."_s;
        QTest::newRow("non-ASCII") << u"Ошибка"_s << u"Ошибка."_s;
        QTest::newRow("dot") << u"Done."_s << u"Done."_s;
        QTest::newRow("bang") << u"Stop!"_s << u"Stop!"_s;
        QTest::newRow("paren") << u"(x)"_s << u"(x)"_s;
        QTest::newRow("blank") << u"x "_s << u"x "_s;
        QTest::newRow("comma") << u"x,"_s << u"x,"_s;
        // An empty message stays empty instead of becoming a lone dot.
        QTest::newRow("empty") << QString() << QString();
    }
    void errorText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(MessageBox::errorText(message), shown);
    }

    void guardShowsEscapingErrorsAndGoesOn()
    {
        QStringList boxes;
        // The hook collects texts instead of showing boxes; the list order checks that each
        // failure was reported before the next call ran.
        MessageBox::setHook([&](const QString &text) { boxes << text; });
        bool reached = false;
        QVERIFY(!guarded([&] { throw AppError(u"config.ini: Permission denied"_s); }));
        // The runtime_error's what() text is shown and gets the dot too.
        QVERIFY(!guarded([] { throw std::runtime_error("bad_alloc"); }));
        // guarded returns true only when the callable ran without throwing, and a false result
        // earlier does not stop later calls.
        QVERIFY(guarded([&] { reached = true; }));
        MessageBox::setHook({});
        QVERIFY(reached);
        QCOMPARE(boxes, (QStringList{u"config.ini: Permission denied."_s, u"bad_alloc."_s}));
    }
};

QTEST_GUILESS_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
