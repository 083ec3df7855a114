/*
 * Signs in with the access code and prepares the connection window before showing it.
 * LoginBtnClick runs the whole sequence in one handler: the tunnel profile, the public address,
 * the country list and, after each country group, the server list. It writes the profile and lists
 * under the data folder and fills ConnectForm's widgets as it goes. Between steps it runs pending
 * events once and stops as soon as the program is ending.
 */
#include "login.h"

#include "application.h"
#include "connect.h"
#include "countrylist.h"
#include "language.h"
#include "platform/credentialstore.h"
#include "platform/datafolder.h"
#include "platform/fileio.h"
#include "platform/httpclient.h"
#include "platform/inifile.h"
#include "platform/settings.h"
#include "ui/guard.h"
#include "ui/pictures.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QUrl>

using namespace Qt::StringLiterals;

TLoginForm *LoginForm = nullptr;

namespace {

// Row of the country whose value matched the saved server in a build; left as it was when no row
// matched.
int server_index = 0;

const QString ClientPath = u"/modules/servers/openvpn2/client.php"_s;

QString encoded(const QString &text)
{
    // RFC 3986: everything but the unreserved characters is percent-encoded.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

// The request is built from the client it is bound to, so NetHTTPClient must stay declared before
// NetHTTPRequest.
TLoginForm::TLoginForm()
    : Form(300, 300, QPoint(0, 26))
    , NetHTTPClient(std::make_unique<HttpClient>())
    , NetHTTPRequest(std::make_unique<HttpRequest>(*NetHTTPClient))
{
    setWindowTitle(u"Corvant VPN"_s);

    Panel1 = new QWidget(this);
    Panel1->setGeometry(0, 0, 300, 337);

    ImageControl1 = new QLabel(Panel1);
    ImageControl1->setGeometry(0, 0, 300, 113);
    ImageControl1->setAlignment(Qt::AlignCenter);
    ImageControl1->setPixmap(
        Pictures::logo().scaled(300, 113, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Takes no clicks and no focus, like a disabled control, but keeps its colours.
    ImageControl1->setAttribute(Qt::WA_TransparentForMouseEvents);
    ImageControl1->setFocusPolicy(Qt::NoFocus);
    auto *opacity = new QGraphicsOpacityEffect(ImageControl1);
    opacity->setOpacity(0.6);
    ImageControl1->setGraphicsEffect(opacity);

    LoginLabel =
        makeLabel(Panel1, u"Access code"_s, {10, 128, 280, 25}, 18, Qt::AlignLeft | Qt::AlignVCenter);

    Username = new QLineEdit(Panel1);
    Username->setGeometry(10, 158, 280, 36);
    Username->setFont(fontOfSize(*Username, 20));
    Username->setAlignment(Qt::AlignCenter);
    Username->setEchoMode(QLineEdit::Password);

    LoginBtn = new QPushButton(u"Login"_s, Panel1);
    LoginBtn->setGeometry(10, 209, 280, 49);
    LoginBtn->setFont(fontOfSize(*LoginBtn, 25));
    LoginBtn->setAutoDefault(false);

    StatusBar = new QWidget(Panel1);
    StatusBar->setGeometry(0, 273, 300, 30);
    StatusLabel = makeLabel(StatusBar, QString(), {0, 0, 300, 30}, 0, Qt::AlignCenter);

    setTabOrder(Username, LoginBtn);
    connect(LoginBtn, &QPushButton::clicked, this, [this] { guarded([this] { LoginBtnClick(LoginBtn); }); });
}

TLoginForm::~TLoginForm() = default;

void TLoginForm::setHttpClient(std::unique_ptr<HttpClient> client)
{
    // The request is dropped before its client is replaced, because it is bound to the old client;
    // it is then rebuilt on the new one.
    NetHTTPRequest.reset();
    NetHTTPClient = std::move(client);
    NetHTTPRequest = std::make_unique<HttpRequest>(*NetHTTPClient);
}

QString TLoginForm::GetLangString(const QString &Name, const QString &Default) const
{
    return Language::get(Name, Default);
}

int TLoginForm::get_server_index() const
{
    return server_index;
}

void TLoginForm::FormCreate(QObject *)
{
    Language::load();
    LoginBtn->setText(GetLangString(u"Login"_s, u"Login"_s));
    LoginLabel->setText(GetLangString(u"AccessCode"_s, u"Access code"_s));
    DataFolder::create();
    Username->setText(CredentialStore::readAccessCode());
    restorePosition();
}

void TLoginForm::FormCloseQuery(QObject *, bool &CanClose)
{
    // The position is saved on every close request, and closing is never refused.
    DataFolder::savePosition(pos());
    CanClose = true;
}

void TLoginForm::FormClose(QObject *)
{
    Language::release();
}

void TLoginForm::closeQuery(bool &canClose)
{
    FormCloseQuery(this, canClose);
}

void TLoginForm::closed()
{
    FormClose(this);
    // The sign-in window is the main window: closing it ends the program.
    endProgram();
}

bool TLoginForm::progressStep(const QString &key, const QString &defaultText)
{
    StatusLabel->setText(GetLangString(key, defaultText));
    // Repainted at once because the handler keeps the event loop busy; the following event pass is
    // where Quit or a window close can run before the next blocking request.
    StatusLabel->repaint();
    processPendingEvents();
    return !programEnding();
}

void TLoginForm::failureStep()
{
    // Only re-enables the button so another code can be tried; files already written in this run
    // stay where they are.
    StatusLabel->setText(GetLangString(u"IncorrectData"_s, u"Incorrect Data"_s));
    LoginBtn->setEnabled(true);
    processPendingEvents();
}

void TLoginForm::LoginBtnClick(QObject *Sender)
{
    // A failed server list enables the button while the build goes on; a click then waits for the end.
    if (Username->text().isEmpty() || m_signingIn)
        return;
    // m_signingIn stops a second run when a click arrives during one of the event passes; the
    // scope guard clears it on every return, early ones included.
    m_signingIn = true;
    const auto done = qScopeGuard([this] { m_signingIn = false; });

    StatusLabel->setText(GetLangString(u"Entering"_s, u"Logging in..."_s));
    StatusLabel->repaint();
    LoginBtn->setEnabled(false);
    processPendingEvents();
    // The window closed or Quit in an event pass ends the program: the sequence goes no further.
    if (programEnding())
        return;

    const QString ovpnPath = DataFolder::filePath(u"config.ovpn"_s);
    const QString configPath = DataFolder::filePath(u"config.ini"_s);
    const QString serversPath = DataFolder::filePath(u"servers.ini"_s);
    const QString countriesPath = DataFolder::filePath(u"countries.ini"_s);
    const QString service = u"https://"_s + Settings::webHost();
    // The code is taken from the field at the moment each request is made.
    const auto listUrl = [&](const QString &list) {
        // Example: the code "a b" and the list "countries" give
        // ...?get=countries&out=ini&ver=20191212&user=a%20b&lang=English.
        return service + ClientPath + u"?get="_s + list + u"&out=ini&ver=20191212&user="_s +
               encoded(Username->text()) + u"&lang="_s + Language::LangName;
    };
    const auto replaceFile = [](const QString &path, const QString &text,
                                FileIo::Access access = FileIo::Access::Shared) {
        DataFolder::discardFile(path);
        DataFolder::writeTextFile(path, text, access);
    };

    if (!progressStep(u"GettingCerts"_s, u"Getting certiticates..."_s))
        return;
    HttpResponse answer = NetHTTPRequest->get(service + ClientPath + u"?get=ovpn&ver=20191212&user="_s +
                                              encoded(Username->text()));
    // Only a 200 counts: a failed profile request stops the sequence before any file is touched.
    if (answer.statusCode != 200) {
        failureStep();
        return;
    }
    // The profile holds the tunnel's private key.
    replaceFile(ovpnPath, answer.contentAsString, FileIo::Access::OwnerOnly);

    if (!progressStep(u"GettingServers"_s, u"Determining IP Address..."_s))
        return;
    answer = NetHTTPRequest->get(service + u"/speedtest/ip.html"_s);
    if (answer.statusCode == 200)
        ConnectForm->IPLabel->setText(answer.contentAsString);

    if (!progressStep(u"GettingServers"_s, u"Getting servers list..."_s))
        return;
    answer = NetHTTPRequest->get(listUrl(u"countries"_s));
    if (answer.statusCode != 200) {
        failureStep();
        return;
    }
    DataFolder::discardFile(countriesPath);
    QString savedServer;
    {
        IniFile config(configPath);
        savedServer = config.readString(u"Config"_s, u"Server"_s, QString());
        CredentialStore::storeAccessCode(Username->text(), config);
        DataFolder::writePosition(config, pos());
        config.release();
    }
    DataFolder::writeTextFile(countriesPath, answer.contentAsString);
    // After each country group the server list is fetched again and written over servers.ini, so
    // the file holds the last successful answer; no request is made once the program is ending.
    buildCountryList(*ConnectForm, countriesPath, savedServer, server_index, [&] {
        if (programEnding())
            return;
        const HttpResponse servers = NetHTTPRequest->get(listUrl(u"servers"_s));
        if (servers.statusCode == 200)
            replaceFile(serversPath, servers.contentAsString);
        else
            failureStep();
    });
    // Checked again because failureStep, called in the callbacks, runs event passes in which the
    // program may have started ending.
    if (programEnding())
        return;

    ConnectForm->RefreshIPClick(Sender);
    if (programEnding())
        return;
    LoginBtn->setEnabled(true);
    // Hiding does not quit, since main turns off quitting on the last window closed; the
    // connection window then takes the sign-in window's position.
    hide();
    ConnectForm->move(x(), y());
    ConnectForm->ConnectBtn->setText(GetLangString(u"Connect"_s, u"Connect"_s));
    ConnectForm->ConnectingBtn->setText(GetLangString(u"Disconnect"_s, u"Disconnect"_s));
    // No country row is selected and Connect starts disabled. ConnectingBtnClick is then called as
    // a click on that button would be, before the window shows.
    ConnectForm->ServersList->setCurrentIndex(-1);
    ConnectForm->ConnectBtn->setEnabled(false);
    ConnectForm->ConnectingBtnClick(Sender);
    ConnectForm->show();
}
