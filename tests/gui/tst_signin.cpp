// The sign-in sequence against the tests' provisioning service: downloads, files, lists, hand-over.
#include "clientfixture.h"
#include "platform/credentialstore.h"
#include "programrun.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Every profile, country and server download goes to this one path, and the routes below tell them
// apart only by the get= value in the query.
const QString Endpoint = u"/modules/servers/openvpn2/client.php"_s;
// The sign-in turns this into a header row and two country rows (see signInHandsOver); each
// country line carries a code before the bar and the text after '=' as the row's data.
const QByteArray Countries = "[Europe]\nde|Germany=de\nfr|France=fr\n";
// Two country sections; choosing Germany turns the [de] section into one row per key, shown as
// "value [host]" with the whole key as the row's data.
const QByteArray Servers =
    "[de]\nde1.example 443=Berlin\nde2.example 1194=Frankfurt\n[fr]\nfr1.example 443=Paris\n";

// Shorthand for a file in the client's data folder, where every download and the settings land.
QString dataFile(const QString &name)
{
    return DataFolder::filePath(name);
}

} // namespace

class TestSignIn : public QObject
{
    Q_OBJECT
    ClientFixture m_client;

    // Sets the answer for requests to Endpoint whose query carries get=<get>. QVERIFY inside a
    // helper only returns from the helper, so a failed setRoute is reported but the calling test
    // goes on.
    void route(const QString &get, const HttpsAnswer &answer)
    {
        QVERIFY(m_client.service.setRoute(Endpoint, {answer}, u"get="_s + get));
    }

    // Answers everything one full sign-in asks for: the profile, the country list, every server
    // list and both ip.html pages. A test that needs one download to fail calls route again
    // afterwards.
    void serveAll(const QByteArray &countries = Countries, const QByteArray &servers = Servers)
    {
        route(u"ovpn"_s, HttpsAnswer::text(200, "client\ndev tun\n"));
        route(u"countries"_s, HttpsAnswer::text(200, countries));
        route(u"servers"_s, HttpsAnswer::text(200, servers));
        QVERIFY(m_client.service.setRoute(u"/speedtest/ip.html"_s, {HttpsAnswer::text(200, "203.0.113.5")}));
        QVERIFY(m_client.service.setRoute(u"/ip.html"_s, {HttpsAnswer::text(200, "198.51.100.7")}));
    }

    // Shows the sign-in window, types the code and clicks. The checks after each call run as soon
    // as click() returns, so the tests rely on the whole sequence having ended inside it.
    void signIn(const QString &code = u"code-1"_s)
    {
        LoginForm->show();
        LoginForm->Username->setText(code);
        LoginForm->LoginBtn->click();
    }

    // Lists each request the service saw, in order, as the path plus "?query" when there is one.
    // This lets a whole sequence be compared as one list.
    QStringList requestLines()
    {
        QStringList lines;
        for (const HttpsRequest &r : m_client.service.requests())
            lines << (r.query.isEmpty() ? r.path : r.path + u'?' + r.query);
        return lines;
    }

    // Collects the ImageIndexRole of each country row; group headers come out as -1 in the
    // expected lists.
    QList<int> imageIndexes()
    {
        QList<int> indexes;
        for (int i = 0; i < ConnectForm->ServersList->count(); ++i)
            indexes << ConnectForm->ServersList->itemData(i, ImageIndexRole).toInt();
        return indexes;
    }

private slots:
    // Without a running service every test would fail, so the service's own error text becomes the
    // message.
    void initTestCase() { QVERIFY2(m_client.service.isReady(), qPrintable(m_client.service.errorString())); }
    // Each test starts the client with Login=old-code in its settings. signInHandsOver expects to
    // find that code in the field and then to see it gone from config.ini.
    void init() { m_client.start("Login=old-code\n"); }
    void cleanup() { m_client.stop(); }

    void signInHandsOver()
    {
        serveAll();
        // The saved code fills the field when the window is made.
        QCOMPARE(LoginForm->Username->text(), u"old-code"_s); // left by an older run
        // The sign-in window's place becomes the connection window's place and is saved to
        // config.ini.
        LoginForm->move(40, 60);
        signIn();
        // No message box may appear during a good sign-in.
        QVERIFY(m_client.boxes.isEmpty());

        // Every download carries this after get=; the two list requests put out=ini before it and
        // lang=English after it.
        const QString query = u"&ver=20191212&user=code-1"_s;
        // The expected order is profile, first IP page, country list, one server list for the
        // single group, and second IP page.
        QCOMPARE(requestLines(), (QStringList{
                                     Endpoint + u"?get=ovpn"_s + query,
                                     u"/speedtest/ip.html"_s,
                                     Endpoint + u"?get=countries&out=ini"_s + query + u"&lang=English"_s,
                                     Endpoint + u"?get=servers&out=ini"_s + query + u"&lang=English"_s,
                                     u"/ip.html"_s,
                                 }));
        // The profile is stored as served, byte for byte.
        QCOMPARE(TestFiles::read(dataFile(u"config.ovpn"_s)), QByteArray("client\ndev tun\n"));
        // The profile holds the tunnel's private key.
        struct stat st;
        // The mask 07777 keeps only the permission bits, so 0600 means owner read/write and
        // nothing for anyone else.
        QCOMPARE(::stat(QFile::encodeName(dataFile(u"config.ovpn"_s)).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        // Both lists are stored exactly as received.
        QCOMPARE(TestFiles::read(dataFile(u"countries.ini"_s)), Countries);
        QCOMPARE(TestFiles::read(dataFile(u"servers.ini"_s)), Servers);
        const QByteArray config = TestFiles::read(dataFile(u"config.ini"_s));
        // The settings file begins with the UTF-8 byte order mark before the [Config] section.
        QVERIFY(config.startsWith("\xEF\xBB\xBF[Config]\n"));
        QVERIFY(config.contains("LoginFormTop=60\nLoginFormLeft=40\n"));
        // The access code leaves the settings file and is kept in the credential store instead, as
        // the next line checks.
        QVERIFY(!config.contains("Login="));
        QCOMPARE(CredentialStore::readAccessCode(), u"code-1"_s);

        // The hand-over.
        QVERIFY(!LoginForm->isVisible());
        // The sign-in button is enabled again even though its window is hidden, and the status
        // text stays at the last step.
        QVERIFY(LoginForm->LoginBtn->isEnabled());
        QCOMPARE(LoginForm->StatusLabel->text(), u"Getting servers list..."_s);
        QVERIFY(ConnectForm->isVisible());
        // The connection window opens where the sign-in window stood.
        QCOMPARE(ConnectForm->pos(), QPoint(40, 60));
        // The connection window starts showing the not-connected state: status text, empty IP, and
        // Timer2 running.
        QCOMPARE(ConnectForm->Status->text(), u"Not connected"_s);
        QCOMPARE(ConnectForm->IPLabel->text(), u"--"_s);
        QVERIFY(ConnectForm->Timer2->isActive());
        // Rows read as text|data. The header has five leading spaces and no data; countries have
        // two leading spaces and their code.
        QCOMPARE(ClientFixture::rows(*ConnectForm->ServersList),
                 (QStringList{u"     Europe|"_s, u"  Germany|de"_s, u"  France|fr"_s}));
        // Each country row's image index equals its own row number, so the list of flags lines up
        // with the rows.
        QCOMPARE(imageIndexes(), (QList<int>{-1, 1, 2}));
        // FlagList has one entry per row. The header's entry is a 1x1 placeholder and a country's
        // flag is 44x30.
        QCOMPARE(ConnectForm->FlagList.size(), 3);
        QCOMPARE(ConnectForm->FlagList[1].size(), QSize(44, 30));
        QCOMPARE(ConnectForm->FlagList[0].size(), QSize(1, 1));
        // Nothing was chosen before: the first row, a group header, is preselected.
        QCOMPARE(ConnectForm->ServersList->currentIndex(), 0);
        // While a header row is selected there is nothing to connect to, so Connect and the server
        // list are disabled.
        QVERIFY(!ConnectForm->ConnectBtn->isEnabled());
        QVERIFY(!ConnectForm->LocationsList->isEnabled());

        // Choosing a country fills the server list and remembers the choice.
        ConnectForm->ServersList->setCurrentIndex(1);
        // Germany's two servers come after a first row of " |de", a blank name carrying the
        // country code; the blank row is selected first.
        QCOMPARE(ClientFixture::rows(*ConnectForm->LocationsList),
                 (QStringList{u" |de"_s, u"Berlin [de1.example]|de1.example 443"_s,
                              u"Frankfurt [de2.example]|de2.example 1194"_s}));
        QCOMPARE(ConnectForm->LocationsList->currentIndex(), 0);
        QVERIFY(ConnectForm->ConnectBtn->isEnabled());
        // The choice is saved straight away as Server=de, right after the position keys.
        QVERIFY(TestFiles::read(dataFile(u"config.ini"_s)).contains("LoginFormLeft=40\nServer=de\n"));

        // The next sign-in preselects that country.
        QVERIFY(ConnectForm->close());
        QVERIFY(LoginForm->isVisible());
        signIn();
        // Server=de preselects row 1 on the next sign-in and fills its three server rows again.
        QCOMPARE(ConnectForm->ServersList->currentIndex(), 1);
        QCOMPARE(ConnectForm->LocationsList->count(), 3);
    }

    // Minimising and restoring the connection window must keep its country choice and its place.
    void restoringTheMinimisedWindowKeepsTheChoice()
    {
        serveAll();
        signIn();
        ConnectForm->ServersList->setCurrentIndex(2);
        ConnectForm->move(120, 130);
        ConnectForm->showMinimized();
        ConnectForm->showNormal();
        // Lets the window-state events be handled before the checks.
        QCoreApplication::processEvents();
        QCOMPARE(ConnectForm->ServersList->currentIndex(), 2);
        QCOMPARE(ConnectForm->pos(), QPoint(120, 130));
    }

    void unreadableServerListEndsTheShowing()
    {
        // Only one country is served, and the server list download fails with 500, so the
        // servers.ini written below is what the client reads.
        serveAll("[Europe]\nde|Germany=de\n");
        route(u"servers"_s, HttpsAnswer::text(500, "down")); // the old, undecodable list stays
        // The byte 0xFF cannot start a UTF-8 sequence, so this list cannot be decoded.
        TestFiles::write(dataFile(u"servers.ini"_s), "[de]\nx 1=\xff\n");
        TestFiles::write(dataFile(u"config.ini"_s),
                         TestFiles::read(dataFile(u"config.ini"_s)) + "Server=de\n");
        signIn();
        // Exactly one box appears, and it names servers.ini.
        QCOMPARE(m_client.boxes.size(), 1);
        QVERIFY(m_client.boxes.first().contains(u"servers.ini"_s));
        // Germany is still selected from Server=de.
        QCOMPARE(ConnectForm->ServersList->currentIndex(), 1);
    }

    void accessCodeArrivesIntact()
    {
        serveAll();
        // A code containing every character that means something in a query, plus spaces, a
        // non-ASCII letter, a slash and a tilde.
        const QString code = u"a&b=c+d%e#f g ü/~"_s;
        signIn(code);
        const QList<HttpsRequest> requests = m_client.service.requests();
        QVERIFY(!requests.isEmpty());
        // Every special character is percent-encoded. The ü becomes its two UTF-8 bytes %C3%BC,
        // and ~ is left as it is.
        QCOMPARE(requests.first().query,
                 u"get=ovpn&ver=20191212&user=a%26b%3Dc%2Bd%25e%23f%20g%20%C3%BC%2F~"_s);
        // Decoding everything after user= gives back the exact code.
        QCOMPARE(QUrl::fromPercentEncoding(requests.first().query.section(u"user="_s, 1).toLatin1()), code);
    }

    void emptyCodeDoesNothing()
    {
        serveAll();
        // An empty code sends nothing, sets no status text and leaves the button usable.
        signIn(QString());
        QVERIFY(m_client.service.requests().isEmpty());
        QCOMPARE(LoginForm->StatusLabel->text(), QString());
        QVERIFY(LoginForm->LoginBtn->isEnabled());
    }

    // A 204 counts as a failure just like an error status. A failing country list comes after the
    // profile was already saved, so only that row expects config.ovpn to exist.
    void failedDownloads_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("profileWritten");
        QTest::newRow("profile 500") << u"ovpn"_s << 500 << false;
        QTest::newRow("profile 204") << u"ovpn"_s << 204 << false;
        QTest::newRow("countries 404") << u"countries"_s << 404 << true;
    }
    void failedDownloads()
    {
        QFETCH(QString, failing);
        QFETCH(int, status);
        QFETCH(bool, profileWritten);
        // Old content that a failed download must not replace.
        TestFiles::write(dataFile(u"countries.ini"_s), "[Old]\n");
        serveAll();
        // The body is a valid list, so the failure comes from the status code alone.
        route(failing, HttpsAnswer::text(status, "[x]\nde|Germany=de\n"));
        signIn();
        // Every failure ends with "Incorrect Data" and keeps the sign-in window open. The position
        // is not saved and no country rows are left behind.
        QCOMPARE(LoginForm->StatusLabel->text(), u"Incorrect Data"_s);
        QVERIFY(LoginForm->LoginBtn->isEnabled());
        QVERIFY(LoginForm->isVisible());
        QVERIFY(!ConnectForm->isVisible());
        QCOMPARE(QFileInfo::exists(dataFile(u"config.ovpn"_s)), profileWritten);
        QCOMPARE(TestFiles::read(dataFile(u"countries.ini"_s)), QByteArray("[Old]\n"));
        QVERIFY(!TestFiles::read(dataFile(u"config.ini"_s)).contains("LoginFormTop"));
        QCOMPARE(ConnectForm->ServersList->count(), 0);
    }

    void threeGroupsThreeServerRequests()
    {
        // Three groups of two countries each give nine rows. Each group leads to one server-list
        // request.
        serveAll("[A]\nde|D=1\nfr|F=2\n[B]\nit|I=3\nes|E=4\n[C]\nat|A=5\nbe|B=6\n");
        // The three server requests are answered in turn: the first fails, the next two succeed.
        QVERIFY(m_client.service.setRoute(Endpoint,
                                          {HttpsAnswer::text(500, "down"),
                                           HttpsAnswer::text(200, "[1]\nfirst=F\n"),
                                           HttpsAnswer::text(200, "[2]\nlast=L\n")},
                                          u"get=servers"_s));
        signIn();
        // Headers sit at rows 0, 3 and 6 with image index -1. Each country row's index is its row
        // number.
        QCOMPARE(imageIndexes(), (QList<int>{-1, 1, 2, -1, 4, 5, -1, 7, 8}));
        QCOMPARE(ConnectForm->FlagList.size(), 9);
        // The failed first list does not stop the other two requests.
        QCOMPARE(requestLines().filter(u"get=servers"_s).size(), 3);
        // The first list failed and the sign-in went on; the last good answer stays.
        QCOMPARE(TestFiles::read(dataFile(u"servers.ini"_s)), QByteArray("[2]\nlast=L\n"));
        QVERIFY(ConnectForm->isVisible());
        // The window is handed over, but the status still reports the failed list.
        QCOMPARE(LoginForm->StatusLabel->text(), u"Incorrect Data"_s);
    }

    // A second click made while the sign-in is running must not start a second sequence.
    void clickDuringSignInWaitsForItsEnd()
    {
        serveAll();
        // Runs inside the sequence's first event-loop pass.
        QTimer::singleShot(0, LoginForm, [] { LoginForm->LoginBtnClick(LoginForm->LoginBtn); });
        signIn();
        // Only one profile request is made, and the hand-over still happens.
        QCOMPARE(requestLines().filter(u"get=ovpn"_s).size(), 1);
        QVERIFY(ConnectForm->isVisible());
    }

    void closingInTheFirstEventPassEndsTheSignIn_data()
    {
        // The sign-in is ended either by the window's close shortcut or by Ctrl+Q.
        QTest::addColumn<bool>("quit");
        QTest::newRow("window closed") << false;
        QTest::newRow("Quit") << true;
    }
    void closingInTheFirstEventPassEndsTheSignIn()
    {
        QFETCH(bool, quit);
        serveAll();
        LoginForm->show();
        LoginForm->activateWindow();
        // The key events below need the sign-in window to be the active window.
        QVERIFY(QTest::qWaitForWindowActive(LoginForm));
        LoginForm->Username->setText(u"code-1"_s);
        QVERIFY(runProgram([quit] {
            // Queued now, handled in the sequence's first event pass.
            QTimer::singleShot(0, LoginForm, [quit] {
                if (quit)
                    QTest::keyClick(LoginForm, Qt::Key_Q, Qt::ControlModifier);
                else
                    QTest::keySequence(LoginForm, QKeySequence(QKeySequence::Close));
            });
            QTest::mouseClick(LoginForm->LoginBtn, Qt::LeftButton);
        }));
        // The close is handled before the first download is sent, so no request and no profile
        // file exist. Both windows end up hidden.
        QVERIFY(m_client.service.requests().isEmpty());
        QVERIFY(!QFileInfo::exists(dataFile(u"config.ovpn"_s)));
        QVERIFY(!LoginForm->isVisible());
        QVERIFY(!ConnectForm->isVisible());
    }

    void emptyCountryListStillHandsOver()
    {
        // A server list from earlier that must survive.
        TestFiles::write(dataFile(u"servers.ini"_s), "[kept]\n");
        // With an empty country list there are no groups, so no server list is requested and
        // servers.ini stays untouched. The connection window is still shown, with no rows.
        serveAll(QByteArray());
        signIn();
        QVERIFY(ConnectForm->isVisible());
        QCOMPARE(ConnectForm->ServersList->count(), 0);
        QCOMPARE(requestLines().filter(u"get=servers"_s).size(), 0);
        QCOMPARE(TestFiles::read(dataFile(u"servers.ini"_s)), QByteArray("[kept]\n"));
    }

    void unmatchedSecondSignInKeepsThePreselection()
    {
        // Server=fr preselects France, the third row after the header and Germany.
        TestFiles::write(dataFile(u"config.ini"_s),
                         TestFiles::read(dataFile(u"config.ini"_s)) + "Server=fr\n");
        serveAll();
        signIn();
        QCOMPARE(LoginForm->get_server_index(), 2);
        QVERIFY(ConnectForm->close());
        // The second country list has only a header and Japan, so there is no row 2.
        serveAll("[Asia]\njp|Japan=JP\n");
        signIn();
        // The saved index stays 2. The list selects nothing, because that index is now out of
        // range.
        QCOMPARE(LoginForm->get_server_index(), 2);
        QCOMPARE(ConnectForm->ServersList->currentIndex(), -1); // row 2 is no longer there
    }

    void unknownFlagEndsTheSignIn()
    {
        // There is no flag resource for gb, so that row stops the sign-in.
        serveAll("[Europe]\nde|Germany=de\ngb|Britain=gb\nfr|France=fr\n");
        signIn();
        // The box names the missing resource.
        QCOMPARE(m_client.boxes, QStringList{u"Resource flag_gb not found."_s});
        // Rows added before the failing one stay. The connection window is not shown, and the
        // sign-in button stays disabled.
        QCOMPARE(ClientFixture::rows(*ConnectForm->ServersList),
                 (QStringList{u"     Europe|"_s, u"  Germany|de"_s}));
        QVERIFY(!ConnectForm->isVisible());
        QVERIFY(!LoginForm->LoginBtn->isEnabled());
    }

    void badCertificateReplacesNothing()
    {
        // A service whose certificate the client does not trust, set as the web host through
        // WebHost in config.ini.
        HttpsService untrusted(HttpsService::Certificate::Untrusted);
        QVERIFY(untrusted.isReady());
        TestFiles::write(dataFile(u"config.ovpn"_s), "old");
        TestFiles::write(dataFile(u"config.ini"_s), "[Config]\nWebHost=" + untrusted.host().toUtf8() + "\n");
        signIn();
        // One box reports the failed download. The old profile is kept, and the status stays at
        // the step that failed.
        QCOMPARE(m_client.boxes.size(), 1);
        QCOMPARE(TestFiles::read(dataFile(u"config.ovpn"_s)), QByteArray("old"));
        QCOMPARE(LoginForm->StatusLabel->text(), u"Getting certiticates..."_s);
    }

    void serverList_data()
    {
        QTest::addColumn<QByteArray>("servers");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QStringList>("rows");
        // A single server gets no leading blank row. Two or more servers get a " |country" row
        // first.
        QTest::newRow("one key") << QByteArray("[de]\nde1 443=Berlin\n") << u"de"_s
                                 << QStringList{u"Berlin [de1]|de1 443"_s};
        // The host shown in brackets is the key up to its first space or tab. The row's data keeps
        // the whole key, blanks included.
        QTest::newRow("no blank, several blanks")
            << QByteArray("[de]\nsolo=One\na  b\tc=Two\n") << u"de"_s
            << QStringList{u" |de"_s, u"One [solo]|solo"_s, u"Two [a]|a  b\tc"_s};
        QTest::newRow("tab after the host") << QByteArray("[de]\nhost\t1194=Frankfurt\n") << u"de"_s
                                            << QStringList{u"Frankfurt [host]|host\t1194"_s};
        // A key with no '=' shows the country code as its name, and an empty value shows a blank
        // name.
        QTest::newRow("no = and empty value")
            << QByteArray("[de]\nhost 1\nhost 2=\n") << u"de"_s
            << QStringList{u" |de"_s, u"de [host]|host 1"_s, u" [host]|host 2"_s};
        // The section name matches regardless of case.
        QTest::newRow("section in other case")
            << QByteArray("[DE]\nx 1=X\n") << u"de"_s << QStringList{u"X [x]|x 1"_s};
        // Both rows of a repeated key show the later value.
        QTest::newRow("duplicate key") << QByteArray("[de]\nx 1=A\nx 1=B\n") << u"de"_s
                                       << QStringList{u" |de"_s, u"B [x]|x 1"_s, u"B [x]|x 1"_s};
        // A country with no section gives an empty server list.
        QTest::newRow("no section") << QByteArray("[fr]\nx 1=X\n") << u"de"_s << QStringList{};
        QTest::newRow("non-ASCII") << QByteArray("[de]\nmünchen.example 1=München\n") << u"de"_s
                                   << QStringList{u"München [münchen.example]|münchen.example 1"_s};
    }
    void serverList()
    {
        QFETCH(QByteArray, servers);
        QFETCH(QString, country);
        QFETCH(QStringList, rows);
        TestFiles::write(dataFile(u"servers.ini"_s), servers);
        // A group header and one country row are added directly; the country column names the
        // section looked up in servers.ini.
        appendListRow(*ConnectForm->ServersList, {u"     Europe"_s, QString(), {}, -1, 34, 18, true});
        appendListRow(*ConnectForm->ServersList, {u"  Germany"_s, country, {}, 1, 24, 16, false});
        // Selecting the country builds LocationsList from servers.ini and saves Server=<country>.
        ConnectForm->ServersList->setCurrentIndex(1);
        QCOMPARE(ClientFixture::rows(*ConnectForm->LocationsList), rows);
        // With no servers nothing is selected, yet Connect and the list are still enabled.
        QCOMPARE(ConnectForm->LocationsList->currentIndex(), rows.isEmpty() ? -1 : 0);
        QVERIFY(ConnectForm->ConnectBtn->isEnabled());
        QVERIFY(ConnectForm->LocationsList->isEnabled());
        QVERIFY(TestFiles::read(dataFile(u"config.ini"_s)).contains("Server=" + country.toUtf8() + "\n"));

        // A group header empties and disables the server list and leaves the settings alone.
        const QByteArray settings = TestFiles::read(dataFile(u"config.ini"_s));
        ConnectForm->ServersList->setCurrentIndex(0);
        QCOMPARE(ConnectForm->LocationsList->count(), 0);
        QVERIFY(!ConnectForm->ConnectBtn->isEnabled());
        QVERIFY(!ConnectForm->LocationsList->isEnabled());
        QCOMPARE(TestFiles::read(dataFile(u"config.ini"_s)), settings);
    }
};

QTEST_MAIN(TestSignIn)
#include "tst_signin.moc"
