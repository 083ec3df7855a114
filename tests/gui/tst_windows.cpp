// The two windows as a user meets them: captions, layout, placement, closing and start-up failure.
#include "application.h"
#include "connect.h"
#include "login.h"
#include "platform/datafolder.h"
#include "programrun.h"
#include "testfiles.h"
#include "ui/messagebox.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Finds the top-left point that centres a window on the primary screen's free area. For example,
// QRect(0,0,1920,1040) has centre (959,519), so a 300x300 window goes to (809,369).
QPoint centred(const QWidget &window)
{
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    return desktop.center() - QPoint(window.width() / 2, window.height() / 2);
}

} // namespace

class TestWindows : public QObject
{
    Q_OBJECT
    QTemporaryDir m_cwd;
    // Holds the texts of message boxes, caught by the hook instead of being shown.
    QStringList m_boxes;

private slots:
    void initTestCase()
    {
        QVERIFY(m_cwd.isValid());
        QDir::setCurrent(m_cwd.path());
        MessageBox::setHook([this](const QString &text) { m_boxes << text; });
    }

    // Deleting the data folder and the language folder gives every test a first start.
    void init()
    {
        m_boxes.clear();
        QDir(DataFolder::path()).removeRecursively();
        QDir(m_cwd.path() + u"/lang"_s).removeRecursively();
    }

    void cleanup() { destroyWindows(); }

    void firstStartCreatesDataFolderAndShowsDefaults()
    {
        QVERIFY(!QFileInfo::exists(DataFolder::path()));
        createWindows();
        // Making the windows creates the data folder.
        QVERIFY(QFileInfo(DataFolder::path()).isDir());
        QVERIFY(m_boxes.isEmpty());
        QCOMPARE(LoginForm->windowTitle(), u"Corvant VPN"_s);
        QCOMPARE(LoginForm->LoginBtn->text(), u"Login"_s);
        QCOMPARE(LoginForm->LoginLabel->text(), u"Access code"_s);
        QCOMPARE(LoginForm->Username->text(), QString());
        // The access code is typed hidden.
        QCOMPARE(LoginForm->Username->echoMode(), QLineEdit::Password);
        QCOMPARE(ConnectForm->ServerLabel->text(), u"Server"_s);
        QCOMPARE(ConnectForm->CountryLabel->text(), u"Country"_s);
        QCOMPARE(ConnectForm->ConnectBtn->text(), u"Connect"_s);
        QCOMPARE(ConnectForm->ConnectingBtn->text(), u"Disconnect"_s);
        QCOMPARE(ConnectForm->Status->text(), u"Not connected"_s);
        QCOMPARE(ConnectForm->IPLabel->text(), u"--"_s);
        // Neither timer runs until the windows are used.
        QVERIFY(!ConnectForm->Timer1->isActive());
        QVERIFY(!ConnectForm->Timer2->isActive());
        QVERIFY(!LoginForm->isVisible());
        QVERIFY(!ConnectForm->isVisible());

        // With no saved place, the sign-in window opens centred.
        LoginForm->show();
        QCOMPARE(LoginForm->pos(), centred(*LoginForm));
    }

    void captionsFromLanguageFile()
    {
        // The section name [english] matches regardless of case. Connect= sets an empty caption,
        // and a bare "Country" line with no '=' sets nothing.
        TestFiles::write(
            m_cwd.path() + u"/lang/strings.ini"_s,
            u"[english]\nLogin=Войти\nAccessCode=Código de acceso\nServer=Сервер\nConnect=\nCountry\n"_s
                .toUtf8());
        createWindows();
        QVERIFY(m_boxes.isEmpty());
        QCOMPARE(LoginForm->LoginBtn->text(), u"Войти"_s);
        QCOMPARE(LoginForm->LoginLabel->text(), u"Código de acceso"_s);
        QCOMPARE(ConnectForm->ServerLabel->text(), u"Сервер"_s);
        QCOMPARE(ConnectForm->ConnectBtn->text(), QString());      // an empty value is a text
        QCOMPARE(ConnectForm->CountryLabel->text(), u"Country"_s); // a key without "=" is not
        QCOMPARE(ConnectForm->ConnectingBtn->text(), u"Disconnect"_s);
    }

    void undecodableLanguageFileShowsIniErrorOnce()
    {
        // The byte 0xE9 alone is not valid UTF-8. That gives exactly one "INI Error" box, and the
        // default captions are used.
        TestFiles::write(m_cwd.path() + u"/lang/strings.ini"_s, "[English]\nLogin=Entr\xe9\n");
        createWindows();
        QCOMPARE(m_boxes, QStringList{u"INI Error"_s});
        QCOMPARE(LoginForm->LoginBtn->text(), u"Login"_s);
        QCOMPARE(ConnectForm->ConnectBtn->text(), u"Connect"_s);
    }

    void layoutFigures()
    {
        createWindows();
        QCOMPARE(LoginForm->size(), QSize(300, 300));
        QCOMPARE(LoginForm->Panel1->geometry(), QRect(0, 0, 300, 337));
        QCOMPARE(LoginForm->ImageControl1->geometry(), QRect(0, 0, 300, 113));
        // The image lets clicks through and never takes focus.
        QVERIFY(LoginForm->ImageControl1->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(LoginForm->ImageControl1->focusPolicy(), Qt::NoFocus);
        // Texts from files and from the service are shown as written, never as markup.
        for (const QLabel *label : {LoginForm->StatusLabel, ConnectForm->StatusLabel, ConnectForm->Status,
                                    ConnectForm->IPLabel, LoginForm->LoginLabel, ConnectForm->CountryLabel})
            QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(LoginForm->LoginLabel->geometry(), QRect(10, 128, 280, 25));
        QCOMPARE(LoginForm->Username->geometry(), QRect(10, 158, 280, 36));
        QCOMPARE(LoginForm->LoginBtn->geometry(), QRect(10, 209, 280, 49));
        QCOMPARE(LoginForm->StatusBar->geometry(), QRect(0, 273, 300, 30));
        QCOMPARE(LoginForm->LoginBtn->font().pixelSize(), 25);

        QCOMPARE(ConnectForm->size(), QSize(300, 327));
        QCOMPARE(ConnectForm->Panel2->geometry(), QRect(0, 0, 300, 73));
        QCOMPARE(ConnectForm->Status->geometry(), QRect(0, 5, 300, 30));
        QCOMPARE(ConnectForm->IPLabel->geometry(), QRect(0, 35, 300, 30));
        QCOMPARE(ConnectForm->RefreshIP->geometry(), QRect(272, 39, 24, 24));
        QCOMPARE(ConnectForm->RefreshIP->toolTip(), u"Refresh"_s);
        QCOMPARE(ConnectForm->ServersList->geometry(), QRect(10, 118, 280, 32));
        QCOMPARE(ConnectForm->LocationsList->geometry(), QRect(10, 185, 280, 32));
        QCOMPARE(ConnectForm->ConnectBtn->geometry(), QRect(10, 232, 280, 49));
        QCOMPARE(ConnectForm->ConnectingBtn->geometry(), ConnectForm->ConnectBtn->geometry());
        QVERIFY(ConnectForm->ConnectingBtn->isHidden());
        QCOMPARE(ConnectForm->StatusBar->geometry(), QRect(0, 297, 300, 30));
        // The connection window's rectangle starts with this fill.
        QCOMPARE(ConnectForm->Rectangle->fill(), QColor::fromRgba(0xFFFFC107));
        QCOMPARE(ConnectForm->ServersList->maxVisibleItems(), 20);
        // Timer1 fires every 2000 ms and Timer2 every 3000 ms, both as precise timers.
        QCOMPARE(ConnectForm->Timer1->interval(), 2000);
        QCOMPARE(ConnectForm->Timer2->interval(), 3000);
        QCOMPARE(ConnectForm->Timer1->timerType(), Qt::PreciseTimer);
        QCOMPARE(ConnectForm->Timer2->timerType(), Qt::PreciseTimer);

        // Showing refits the height to the foot of the buttons plus the status bar.
        ConnectForm->show();
        // Showing the window changes its height from 327 to 326 while the status bar keeps its
        // place.
        QCOMPARE(ConnectForm->Panel1->height(), 326);
        QCOMPARE(ConnectForm->size(), QSize(300, 326));
        QCOMPARE(ConnectForm->StatusBar->geometry(), QRect(0, 297, 300, 30));
    }

    void focusOrderAndReturnKey()
    {
        createWindows();
        // Tab order runs Username, Login, and in the connection window LocationsList, ServersList,
        // Connect.
        QCOMPARE(LoginForm->Username->nextInFocusChain(), LoginForm->LoginBtn);
        QCOMPARE(ConnectForm->LocationsList->nextInFocusChain(), ConnectForm->ServersList);
        QCOMPARE(ConnectForm->ServersList->nextInFocusChain(), ConnectForm->ConnectBtn);
        LoginForm->show();
        LoginForm->Username->setText(u"code"_s);
        QSignalSpy clicks(LoginForm->LoginBtn, &QPushButton::clicked);
        // Return in the code field neither clicks Login nor starts a sign-in.
        QTest::keyClick(LoginForm->Username, Qt::Key_Return);
        QCOMPARE(clicks.count(), 0);
        QCOMPARE(LoginForm->StatusLabel->text(), QString());
    }

    void openListShowsAtMostTwentyRows_data()
    {
        QTest::addColumn<bool>("countryList");
        QTest::newRow("country list") << true;
        QTest::newRow("server list") << false;
    }
    void openListShowsAtMostTwentyRows()
    {
        QFETCH(bool, countryList);
        // Debian's default style, which opens every row as a menu unless told otherwise.
        QApplication::setStyle(u"Fusion"_s);
        createWindows();
        ConnectForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(ConnectForm));
        QComboBox *list = countryList ? ConnectForm->ServersList : ConnectForm->LocationsList;
        // Rows low enough that all 40 fit on the screen: only the list's own limit holds them to 20.
        for (int i = 0; i < 40; ++i)
            appendListRow(*list, {u"Row %1"_s.arg(i), u"r%1"_s.arg(i), {}, std::nullopt, 10, 8, false});

        // Counts the rows whose rectangles meet the open list's viewport; the list's limit of 20
        // decides how many.
        QTest::mouseClick(list, Qt::LeftButton);
        QAbstractItemView *view = list->view();
        QTRY_VERIFY(view->isVisible());
        int shown = 0;
        for (int i = 0; i < list->count(); ++i)
            if (view->visualRect(view->model()->index(i, 0)).intersects(view->viewport()->rect()))
                ++shown;
        QCOMPARE(shown, 20);
        QTest::keyClick(view, Qt::Key_Escape);
        QTRY_VERIFY(!view->isVisible());
    }

    void savedPosition_data()
    {
        QTest::addColumn<QByteArray>("saved");
        QTest::addColumn<bool>("centred");
        QTest::addColumn<QPoint>("position");
        // The expected points show how each saved value is read: $1F and 0x1F both give 31. A top
        // of 0 comes out as 26.
        QTest::newRow("top only") << QByteArray("LoginFormTop=300\nLoginFormLeft=0\n") << false
                                  << QPoint(0, 300);
        QTest::newRow("left only") << QByteArray("LoginFormTop=0\nLoginFormLeft=250\n") << false
                                   << QPoint(250, 26);
        QTest::newRow("both") << QByteArray("LoginFormTop=$1F\nLoginFormLeft=0x1F\n") << false
                              << QPoint(31, 31);
        // Neither abc nor -40 is taken, so the window stays centred.
        QTest::newRow("none valid") << QByteArray("LoginFormTop=abc\nLoginFormLeft=-40\n") << true
                                    << QPoint();
    }
    void savedPosition()
    {
        QFETCH(QByteArray, saved);
        QFETCH(bool, centred);
        QFETCH(QPoint, position);
        TestFiles::write(DataFolder::filePath(u"config.ini"_s), "[Config]\n" + saved);
        createWindows();
        LoginForm->show();
        QCOMPARE(LoginForm->pos(), centred ? ::centred(*LoginForm) : position);
    }

    // Closing saves the place as Top and Left after the byte order mark and [Config], followed by
    // a blank line.
    void closingSignInWindowSavesItsPlace()
    {
        createWindows();
        LoginForm->show();
        LoginForm->move(40, 60);
        QVERIFY(LoginForm->close());
        QCOMPARE(TestFiles::read(DataFolder::filePath(u"config.ini"_s)),
                 QByteArray("\xEF\xBB\xBF[Config]\nLoginFormTop=60\nLoginFormLeft=40\n\n"));
        // The language texts are released with the window.
        QCOMPARE(LoginForm->GetLangString(u"Login"_s, u"default"_s), u"default"_s);
    }

    void failedPositionSaveAbandonsTheClose()
    {
        createWindows();
        LoginForm->show();
        // A folder at the settings path makes the save fail.
        QVERIFY(QDir().mkpath(DataFolder::filePath(u"config.ini"_s))); // a folder where the file should be
        // When the save fails, close() returns false, the window stays open and exactly one box
        // appears.
        QVERIFY(!LoginForm->close());
        QVERIFY(LoginForm->isVisible());
        QCOMPARE(m_boxes.size(), 1);
    }

    // Closing the connection window resets it and shows the sign-in window at the connection
    // window's place. The status is cleared, the lists are emptied, Timer2 keeps running, and the
    // place is saved.
    void closingConnectionWindowHandsBack()
    {
        createWindows();
        LoginForm->show();
        LoginForm->StatusLabel->setText(u"Getting servers list..."_s);
        LoginForm->hide();
        ConnectForm->move(70, 90);
        ConnectForm->show();
        QVERIFY(ConnectForm->close());
        QVERIFY(!ConnectForm->isVisible());
        QVERIFY(LoginForm->isVisible());
        QCOMPARE(LoginForm->pos(), QPoint(70, 90));
        QCOMPARE(LoginForm->StatusLabel->text(), QString());
        QCOMPARE(ConnectForm->ServersList->count(), 0);
        QCOMPARE(ConnectForm->Status->text(), u"Not connected"_s);
        QVERIFY(ConnectForm->Timer2->isActive());
        const QByteArray config = TestFiles::read(DataFolder::filePath(u"config.ini"_s));
        QVERIFY(config.contains("LoginFormTop=90\nLoginFormLeft=70\n"));
    }

    void quitClosesTheHiddenMainWindowOnly_data()
    {
        QTest::addColumn<bool>("settingsWritable");
        QTest::newRow("place saved") << true;
        QTest::newRow("place cannot be saved") << false;
    }
    // Ctrl+Q in the connection window ends the program through the hidden sign-in window. The
    // saved place is the sign-in window's (200,150), not the connection window's.
    void quitClosesTheHiddenMainWindowOnly()
    {
        QFETCH(bool, settingsWritable);
        TestFiles::write(m_cwd.path() + u"/lang/strings.ini"_s, "[English]\nLogin=Anmelden\n");
        createWindows();
        LoginForm->show();
        LoginForm->move(200, 150);
        LoginForm->hide();
        ConnectForm->move(400, 300);
        ConnectForm->show();
        appendListRow(*ConnectForm->ServersList, {u"  Germany"_s, u"de"_s, {}, 0, 24, 16, false});
        ConnectForm->StatusLabel->setText(u"Connected"_s);
        if (!settingsWritable)
            QVERIFY(QDir().mkpath(DataFolder::filePath(u"config.ini"_s)));
        ConnectForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(ConnectForm));

        // The shortcut has to reach the active connection window, so the test waits for it to
        // become active first.
        QVERIFY(runProgram([] { QTest::keyClick(ConnectForm, Qt::Key_Q, Qt::ControlModifier); }));

        // The connection window's handlers did not run: no reset, no hand-back, no place of its own.
        QCOMPARE(ConnectForm->StatusLabel->text(), u"Connected"_s);
        QCOMPARE(ConnectForm->ServersList->count(), 1);
        QVERIFY(!LoginForm->isVisible());
        if (settingsWritable) {
            QVERIFY(m_boxes.isEmpty());
            QCOMPARE(TestFiles::read(DataFolder::filePath(u"config.ini"_s)),
                     QByteArray("\xEF\xBB\xBF[Config]\nLoginFormTop=150\nLoginFormLeft=200\n\n"));
            QCOMPARE(LoginForm->GetLangString(u"Login"_s, u"-"_s), u"-"_s); // released by its close
        } else {
            // The close was abandoned, and the program ended all the same.
            QCOMPARE(m_boxes.size(), 1);
            // Because the save failed, the close was abandoned and the language texts were never
            // released.
            QCOMPARE(LoginForm->GetLangString(u"Login"_s, u"-"_s), u"Anmelden"_s);
        }
    }

    // The close shortcut acts on whichever window is active. Here it closes the connection window
    // and hands back to the sign-in window at (70,90).
    void closeShortcutClosesTheActiveWindow()
    {
        createWindows();
        ConnectForm->move(70, 90);
        ConnectForm->show();
        ConnectForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(ConnectForm));
        QTest::keySequence(ConnectForm, QKeySequence(QKeySequence::Close));
        QTRY_VERIFY(!ConnectForm->isVisible());
        QVERIFY(LoginForm->isVisible());
        QCOMPARE(LoginForm->pos(), QPoint(70, 90));
    }

    void toolkitOptionsAreNoOptions()
    {
        QProcess client;
        // A platform that does not exist would stop the start if the option reached the toolkit;
        // the client must ignore it.
        client.start(QStringLiteral(VELMORA_BIN_DIR) + u"/Velmora"_s, {u"-platform"_s, u"nonexistent"_s});
        QVERIFY(client.waitForStarted(20000));
        // The sign-in window's creation makes the data folder: the start got past the toolkit.
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(DataFolder::path()) || client.state() == QProcess::NotRunning, 20000);
        // The process must still be running, either once the folder exists or when the wait times
        // out. Its error output becomes the failure message otherwise.
        QVERIFY2(client.state() == QProcess::Running, client.readAllStandardError().constData());
        client.terminate();
        QVERIFY(client.waitForFinished(20000));
    }

    void unreadableSettingsEndTheStart()
    {
        // These bytes are not valid UTF-8, so the settings file cannot be decoded.
        TestFiles::write(DataFolder::filePath(u"config.ini"_s), "[Config]\nServer=\xff\xfe\xfd\n");
        QProcess client;
        client.start(QStringLiteral(VELMORA_BIN_DIR) + u"/Velmora"_s, {});
        QVERIFY(client.waitForFinished(20000));
        // The client exits normally with code 1 and names config.ini in its error output.
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 1);
        QVERIFY2(client.readAllStandardError().contains("config.ini"), "the report names the file");
    }
};

QTEST_MAIN(TestWindows)
#include "tst_windows.moc"
