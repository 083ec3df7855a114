// The disconnect routine: the NotConnected display from every state, and what it leaves alone.
#include "application.h"
#include "connect.h"
#include "login.h"
#include "notconnected.h"
#include "ui/messagebox.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;

class TestStates : public QObject
{
    Q_OBJECT
    QTemporaryDir m_cwd;

    // Adds checks to the shared expectNotConnected: the status tooltip is cleared, the IP shows
    // "--", and Timer2 is running.
    void expectNotConnected(const QString &text = u"Not connected"_s)
    {
        ::expectNotConnected(text);
        QCOMPARE(ConnectForm->StatusLabel->toolTip(), QString());
        QCOMPARE(ConnectForm->IPLabel->text(), u"--"_s);
        QVERIFY(ConnectForm->Timer2->isActive());
    }

private slots:
    void initTestCase()
    {
        // A fresh working folder, so a relative lang/strings.ini exists only where a test writes
        // one.
        QDir::setCurrent(m_cwd.path());
        // Any message box fails the test.
        MessageBox::setHook([](const QString &text) { QFAIL(qPrintable(u"unexpected box: "_s + text)); });
    }
    void init() { createWindows(); }
    void cleanup() { destroyWindows(); }

    void fromEveryState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("layout look") << u"layout"_s;
        QTest::newRow("connecting") << u"connecting"_s;
        QTest::newRow("connected") << u"connected"_s;
    }
    void fromEveryState()
    {
        QFETCH(QString, state);
        // Puts the window into the connecting look: buttons swapped, lists disabled, Timer1
        // running, tooltip, status and IP set.
        if (state != u"layout"_s) {
            ConnectForm->ConnectBtn->hide();
            ConnectForm->ConnectingBtn->show();
            ConnectForm->ServersList->setEnabled(false);
            ConnectForm->LocationsList->setEnabled(false);
            ConnectForm->Timer1->start();
            ConnectForm->StatusLabel->setToolTip(u"hint"_s);
            ConnectForm->StatusLabel->setText(u"Connecting..."_s);
            ConnectForm->IPLabel->setText(u"198.51.100.7"_s);
        }
        // The connected case differs from connecting only by the rectangle's fill.
        if (state == u"connected"_s)
            ConnectForm->Rectangle->setFill(QColor::fromRgba(0xFF8BC34A));
        // Calls the disconnect handler directly, without a click event.
        ConnectForm->ConnectingBtnClick(ConnectForm->ConnectingBtn);
        expectNotConnected();
        // A second run gives the same display.
        ConnectForm->ConnectingBtnClick(ConnectForm->ConnectingBtn);
        expectNotConnected();
    }

    // Disconnecting must keep both lists, their selections, and Timer2's running countdown.
    void leavesListsAndRunningTimer2Alone()
    {
        appendListRow(*ConnectForm->ServersList, {u"     Europe"_s, QString(), {}, -1, 34, 18, true});
        appendListRow(*ConnectForm->ServersList, {u"  Germany"_s, u"de"_s, {}, 1, 24, 16, false});
        appendListRow(*ConnectForm->LocationsList,
                      {u"Berlin [de1]"_s, u"de1 443"_s, {}, std::nullopt, 24, 16, false});
        {
            // Blocks the combo's signals so the change of country does not refill LocationsList,
            // which keeps the one server row added above.
            const QSignalBlocker blocker(ConnectForm->ServersList);
            ConnectForm->ServersList->setCurrentIndex(1);
        }
        ConnectForm->LocationsList->setCurrentIndex(0);
        ConnectForm->Timer2->start();
        // Waiting half a second leaves less than the full interval remaining on Timer2.
        QTest::qWait(500);
        const int left = ConnectForm->Timer2->remainingTime();
        ConnectForm->ConnectingBtnClick(ConnectForm->ConnectingBtn);
        // A restart would set the remaining time back to the full interval. A value no larger than
        // before shows the timer was left running.
        QVERIFY(ConnectForm->Timer2->remainingTime() <= left);
        QCOMPARE(ConnectForm->ServersList->count(), 2);
        QCOMPARE(ConnectForm->ServersList->currentIndex(), 1);
        QCOMPARE(ConnectForm->LocationsList->count(), 1);
        QCOMPARE(ConnectForm->LocationsList->currentIndex(), 0);
    }

    void textFromLanguageFile()
    {
        // The windows are rebuilt after the file is written, so the new window reads the language
        // file.
        destroyWindows();
        QDir().mkpath(m_cwd.path() + u"/lang"_s);
        QFile file(m_cwd.path() + u"/lang/strings.ini"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The NotConnected key in the [English] section supplies the not-connected text.
        file.write(u"[English]\nNotConnected=Нет соединения\n"_s.toUtf8());
        file.close();
        createWindows();
        ConnectForm->ConnectingBtnClick(ConnectForm->ConnectingBtn);
        expectNotConnected(u"Нет соединения"_s);
        // Removes the file so later tests see the default texts.
        QFile::remove(file.fileName());
    }
};

QTEST_MAIN(TestStates)
#include "tst_states.moc"
