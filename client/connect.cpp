/*
 * Builds and drives the connection window: a coloured status panel with the public address, a
 * country list, a server list, Connect and Disconnect buttons, two timers and a telnet link to the
 * daemon's management port. Picking a country fills the server list from servers.ini and records
 * the country in config.ini. Connect checks the entry, profile and log, then RunAndConnect starts
 * the daemon, connects the link and starts Timer1, whose "state" polls bring replies that
 * IdTelnet1DataAvailable turns into status text and colour. Timer2 refreshes the address until one
 * is known. Disconnect bumps m_disconnects, which a pending Connect checks after letting events
 * run.
 */
#include "connect.h"

#include "application.h"
#include "login.h"
#include "platform/daemon.h"
#include "platform/datafolder.h"
#include "platform/error.h"
#include "platform/httpclient.h"
#include "platform/inifile.h"
#include "platform/managementpassword.h"
#include "platform/settings.h"
#include "platform/telnetlink.h"
#include "ui/guard.h"
#include "ui/pictures.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <cmath>
#include <thread>

using namespace Qt::StringLiterals;

// createWindows() sets this before FormCreate runs and destroyWindows() clears it; the benchmark
// and other windows reach the window through it.
TConnectForm *ConnectForm = nullptr;

namespace {

// From the start's return until the daemon's management port accepts, Debian's OpenVPN 2.6.14
// took 2-5 ms as a rule and 51 ms at the most with every core busy (40 starts each, with and
// without a password file). The one connect that follows must not come too early.
constexpr std::chrono::milliseconds StartWait{250};

// Each token is matched as a substring of one chunk the link delivers; the commas tie it to whole
// fields of a state line.
const QString ConnectedToken = u",CONNECTED,SUCCESS,"_s;
const QString ResetToken = u",RECONNECTING,connection-reset,"_s;
const QString TcpConnectToken = u",TCP_CONNECT,,"_s;

// A drop-down at a fixed geometry whose popup shows at most 20 rows.
QComboBox *list(QWidget *parent, QRect geometry)
{
    auto *combo = new QComboBox(parent);
    combo->setGeometry(geometry);
    // Rows carry their own font and height, which the styled delegate honours.
    combo->setItemDelegate(new QStyledItemDelegate(combo));
    // Fusion and other styles open a menu of every row and ignore the row limit; the list popup keeps it.
    combo->setStyleSheet(u"QComboBox { combobox-popup: 0; }"_s);
    combo->setMaxVisibleItems(20);
    return combo;
}

// Connect and Disconnect share this geometry and overlap, so callers keep exactly one of them
// shown.
QPushButton *button(QWidget *parent, const QString &text)
{
    auto *b = new QPushButton(text, parent);
    b->setGeometry(10, 232, 280, 49);
    b->setFont(fontOfSize(*b, 25));
    QPalette palette = b->palette();
    palette.setColor(QPalette::ButtonText, Qt::black);
    b->setPalette(palette);
    b->setAutoDefault(false);
    return b;
}

// Round half to even, as the window's height refit does.
int roundHalfEven(double value)
{
    // nearbyint uses the default round-to-nearest-even mode: 2.5 gives 2 and 3.5 gives 4.
    return static_cast<int>(std::nearbyint(value));
}

} // namespace

// The size hint's width of 1 leaves the width to the view, while its height sets the row height.
// The cast relies on the combo still having its default model. Restoring the index under the
// blocker keeps an empty list at -1 after its first append, with no currentIndexChanged handler
// running.
void appendListRow(QComboBox &combo, const ListRow &row)
{
    auto *item = new QStandardItem(row.text);
    if (!row.picture.isNull())
        item->setIcon(QIcon(row.picture));
    item->setData(row.detail, DetailRole);
    if (row.imageIndex)
        item->setData(*row.imageIndex, ImageIndexRole);
    QFont font = combo.font();
    font.setPixelSize(row.fontSize);
    if (row.regularFont)
        font.setWeight(QFont::Normal);
    item->setFont(font);
    item->setSizeHint(QSize(1, row.height));
    auto *model = static_cast<QStandardItemModel *>(combo.model());
    // A combo box selects its first row by itself; these lists select only when told to.
    const QSignalBlocker blocker(combo);
    const int before = combo.currentIndex();
    model->appendRow(item);
    combo.setCurrentIndex(before);
}

// Blocked so that clearing the country list, which moves the index to -1, does not run
// ServersListChange.
void clearList(QComboBox &combo)
{
    const QSignalBlocker blocker(combo);
    combo.clear();
}

FillRectangle::FillRectangle(QWidget *parent)
    : QWidget(parent)
{
}

void FillRectangle::setFill(const QColor &color)
{
    m_fill = color;
}

// setFill only stores the colour, so callers call update() after it for the new colour to show.
void FillRectangle::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), m_fill);
}

// The window is laid out at a fixed 300 x 327. ServersList holds countries and LocationsList holds
// the servers of the chosen country.
TConnectForm::TConnectForm()
    : Form(300, 327, QPoint(0, 0))
{
    setWindowTitle(u"Corvant VPN"_s);

    Panel1 = new QWidget(this);
    Panel1->setGeometry(0, 0, 300, 327);

    Panel2 = new QWidget(Panel1);
    Panel2->setGeometry(0, 0, 300, 73);
    Rectangle = new FillRectangle(Panel2);
    Rectangle->setGeometry(0, 0, 300, 73);
    Status = makeLabel(Panel2, u"Not connected"_s, {0, 5, 300, 30}, 22, Qt::AlignHCenter | Qt::AlignTop);
    IPLabel = makeLabel(Panel2, u"--"_s, {0, 35, 300, 30}, 20, Qt::AlignHCenter | Qt::AlignTop);
    for (QLabel *l : {Status, IPLabel}) {
        QPalette palette = l->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        l->setPalette(palette);
    }

    IconsList = Pictures::refreshIcon();
    RefreshIP = new QToolButton(Panel2);
    RefreshIP->setGeometry(272, 39, 24, 24);
    RefreshIP->setAutoRaise(true);
    RefreshIP->setIcon(IconsList);
    RefreshIP->setIconSize(QSize(24, 24));
    RefreshIP->setToolTip(u"Refresh"_s);
    RefreshIP->setFocusPolicy(Qt::NoFocus);
    auto *opacity = new QGraphicsOpacityEffect(RefreshIP);
    opacity->setOpacity(0.6);
    RefreshIP->setGraphicsEffect(opacity);

    CountryLabel = makeLabel(Panel1, u"Country"_s, {10, 88, 280, 25}, 18, Qt::AlignLeft | Qt::AlignVCenter);
    ServersList = list(Panel1, {10, 118, 280, 32});
    ServersList->setIconSize(QSize(44, 30));
    ServerLabel = makeLabel(Panel1, u"Server"_s, {10, 155, 280, 25}, 18, Qt::AlignLeft | Qt::AlignVCenter);
    LocationsList = list(Panel1, {10, 185, 280, 32});

    ConnectBtn = button(Panel1, u"Connect"_s);
    ConnectingBtn = button(Panel1, u"Disconnect"_s);
    ConnectingBtn->hide();

    StatusBar = new QWidget(Panel1);
    StatusBar->setGeometry(0, 297, 300, 30);
    StatusLabel = makeLabel(StatusBar, QString(), {0, 0, 300, 30}, 0, Qt::AlignCenter);
    StatusLabel->setContentsMargins(5, 0, 5, 0);

    setTabOrder(LocationsList, ServersList);
    setTabOrder(ServersList, ConnectBtn);
    setTabOrder(ConnectBtn, ConnectingBtn);

    // Coarse timers may tick 5 % late; the poll and the refresh keep their intervals.
    Timer1 = new QTimer(this);
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(2000);
    Timer2 = new QTimer(this);
    Timer2->setTimerType(Qt::PreciseTimer);
    Timer2->setInterval(3000);
    IdTelnet1 = new TelnetLink(this);

    // Each handler is passed to guarded(), with the widget or timer that fired as the Sender.
    connect(ServersList, &QComboBox::currentIndexChanged, this,
            [this] { guarded([this] { ServersListChange(ServersList); }); });
    connect(ConnectBtn, &QPushButton::clicked, this,
            [this] { guarded([this] { ConnectBtnClick(ConnectBtn); }); });
    connect(ConnectingBtn, &QPushButton::clicked, this,
            [this] { guarded([this] { ConnectingBtnClick(ConnectingBtn); }); });
    connect(RefreshIP, &QToolButton::clicked, this,
            [this] { guarded([this] { RefreshIPClick(RefreshIP); }); });
    connect(Timer1, &QTimer::timeout, this, [this] { guarded([this] { Timer1Timer(Timer1); }); });
    connect(Timer2, &QTimer::timeout, this, [this] { guarded([this] { Timer2Timer(Timer2); }); });
    connect(IdTelnet1, &TelnetLink::DataAvailable, this, [this](const QByteArray &buffer) {
        guarded([&] { IdTelnet1DataAvailable(IdTelnet1, buffer); });
    });
}

TConnectForm::~TConnectForm() = default;

void TConnectForm::FormCreate(QObject *)
{
    ServerLabel->setText(LoginForm->GetLangString(u"Server"_s, u"Server"_s));
    CountryLabel->setText(LoginForm->GetLangString(u"Country"_s, u"Country"_s));
    ConnectBtn->setText(LoginForm->GetLangString(u"Connect"_s, u"Connect"_s));
    ConnectingBtn->setText(LoginForm->GetLangString(u"Disconnect"_s, u"Disconnect"_s));
    restorePosition();
}

void TConnectForm::showEvent(QShowEvent *event)
{
    Form::showEvent(event);
    // A window restored from the task bar is shown by the desktop, not by the program.
    if (!event->spontaneous())
        guarded([this] { FormShow(this); });
}

void TConnectForm::FormShow(QObject *)
{
    // Worked example: status bar 30, button 232 + 49 + 15 = 296, so the panel and window become
    // 326 high instead of the constructed 327.
    const int topMargin = 15;
    const int panelHeight = roundHalfEven(StatusBar->height()) +
                            roundHalfEven(double(ConnectBtn->y()) + ConnectBtn->height() + topMargin);
    Panel1->resize(Panel1->width(), panelHeight);
    setFixedSize(width(), roundHalfEven(Panel1->height()));
    // Runs ServersListChange at most once, directly, and only when the index actually moves.
    selectCountry(LoginForm->get_server_index());
    restorePosition();
}

void TConnectForm::closeQuery(bool &canClose)
{
    FormCloseQuery(this, canClose);
}

void TConnectForm::closed()
{
    FormClose(this);
}

void TConnectForm::FormCloseQuery(QObject *Sender, bool &CanClose)
{
    // Disconnects exactly as the Disconnect button does, then returns to the sign-in window. The
    // window's position is saved, and the sign-in window takes its y and then its x. Closing is
    // never refused.
    clearList(*ServersList);
    ConnectingBtnClick(Sender);
    LoginForm->StatusLabel->clear();
    hide();
    LoginForm->show();
    DataFolder::savePosition(pos());
    LoginForm->move(LoginForm->x(), y());
    LoginForm->move(x(), LoginForm->y());
    CanClose = true;
}

void TConnectForm::FormClose(QObject *)
{
    // Stops the daemon once more after the close query has already stopped it through
    // ConnectingBtnClick.
    Daemon::StopDaemon();
}

void TConnectForm::selectCountry(int row)
{
    const int before = ServersList->currentIndex();
    {
        // The signal is blocked so the change handler runs once, synchronously, and outside
        // guarded().
        const QSignalBlocker blocker(ServersList);
        ServersList->setCurrentIndex(row);
    }
    if (ServersList->currentIndex() != before)
        ServersListChange(ServersList);
}

void TConnectForm::ServersListChange(QObject *)
{
    const int row = ServersList->currentIndex();
    if (row < 0)
        return;
    const QString country = ServersList->itemData(row, DetailRole).toString();
    // A row with no country in its detail disables Connect and leaves the server list empty.
    if (country.isEmpty()) {
        ConnectBtn->setEnabled(false);
        LocationsList->clear();
        LocationsList->setEnabled(false);
        return;
    }
    ConnectBtn->setEnabled(true);
    LocationsList->setEnabled(true);
    LocationsList->clear();

    {
        const IniFile servers(DataFolder::filePath(u"servers.ini"_s));
        const QStringList keys = servers.keys(country);
        LocationsList->setUpdatesEnabled(false);
        // Updates are re-enabled even if reading servers.ini throws partway through.
        const auto resume = qScopeGuard([this] { LocationsList->setUpdatesEnabled(true); });
        // With two or more servers, a blank row carrying the country as its detail comes first and
        // is the one selected. A single server is selected directly.
        if (keys.size() >= 2)
            appendListRow(*LocationsList, {u" "_s, country, {}, std::nullopt, 24, 16, false});
        for (const QString &key : keys) {
            // A key with no name falls back to the country code as its name.
            const QString name = servers.readString(country, key, country);
            // The first of the words the daemon is given.
            const QString host = Daemon::entryWords(key).value(0);
            appendListRow(*LocationsList,
                          {name + u" ["_s + host + u"]"_s, key, {}, std::nullopt, 24, 16, false});
        }
        if (!keys.isEmpty())
            LocationsList->setCurrentIndex(0);
    }

    // Written only after servers.ini has been read, which happens inside the block above.
    IniFile config(DataFolder::filePath(u"config.ini"_s));
    config.writeString(u"Config"_s, u"Server"_s, country);
    config.release();
}

void TConnectForm::ConnectingBtnClick(QObject *)
{
    // Counts every disconnect so that ConnectBtnClick can tell one happened while events ran.
    // Timer2 is started to fetch the address seen without the tunnel.
    ++m_disconnects;
    Daemon::StopDaemon();
    Timer1->stop();
    if (IdTelnet1->Connected())
        IdTelnet1->Disconnect();
    ServersList->setEnabled(true);
    LocationsList->setEnabled(true);
    ConnectingBtn->hide();
    ConnectBtn->show();
    StatusLabel->setToolTip(QString());
    StatusLabel->setText(LoginForm->GetLangString(u"NotConnected"_s, u"Not connected"_s));
    Status->setText(StatusLabel->text());
    Rectangle->setFill(Amber);
    Rectangle->update();
    IPLabel->setText(u"--"_s);
    turnOn(*Timer2);
}

void TConnectForm::ConnectBtnClick(QObject *)
{
    // The checks run in order: entry words, profile read, profile directives, log open. Any
    // failure writes the status line and returns before the daemon is stopped or the buttons
    // change.
    const int row = LocationsList->currentIndex();
    if (row < 0)
        return;
    const QString entry = LocationsList->itemData(row, DetailRole).toString();

    // The entry and the profile come from the service, and the daemon runs as root: nothing in
    // them may become an option of the daemon's or a script it runs.
    if (const QString word = Daemon::refusedEntryWord(entry); !word.isEmpty()) {
        StatusLabel->setText(u"Server entry refused: "_s + word);
        return;
    }
    // The daemon gets the very bytes checked here and the log opened here: nothing in the user's
    // folder is opened by name again with root rights.
    Daemon::StartFiles files;
    try {
        files.profile = Daemon::readProfile(DataFolder::filePath(u"config.ovpn"_s));
    } catch (const AppError &e) {
        StatusLabel->setText(u"Profile refused: "_s + e.message());
        return;
    }
    // The directive check is skipped when readProfile yields no profile.
    const QString directive = files.profile ? Daemon::refusedProfileDirective(*files.profile) : QString();
    if (!directive.isEmpty()) {
        StatusLabel->setText(u"Profile refused: "_s + directive);
        return;
    }
    try {
        files.log = Daemon::openLog(DataFolder::filePath(u"connect.log"_s));
    } catch (const AppError &e) {
        StatusLabel->setText(u"Log refused: "_s + e.message());
        return;
    }

    IPLabel->setText(u"--"_s);
    Daemon::StopDaemon();
    ConnectBtn->hide();
    ConnectingBtn->show();
    StatusLabel->setText(LoginForm->GetLangString(u"Connecting"_s, u"Connecting..."_s));
    Status->setText(StatusLabel->text());
    ServersList->setEnabled(false);
    LocationsList->setEnabled(false);
    // Snapshot of the counter and visibility taken before events run, so they can be compared
    // afterwards.
    const int disconnects = m_disconnects;
    const bool shown = isVisible();
    processPendingEvents();
    // A Disconnect, a close or Quit in that pass (a double click, clicks queued while the window was
    // blocked) must not be undone by a tunnel that comes up after it.
    if (m_disconnects != disconnects || (shown && !isVisible()) || programEnding())
        return;
    RunAndConnect(entry, *IdTelnet1, files);
}

void TConnectForm::showFailedStart(const QString &statusLine)
{
    ConnectBtn->show();
    ConnectingBtn->hide();
    ServersList->setEnabled(true);
    Status->setText(LoginForm->GetLangString(u"NotConnected"_s, u"Not connected"_s));
    StatusLabel->setText(statusLine);
}

// Errors from the link's connect show that error's message. Any other exception, from the password
// or the start, shows "Not connected #3". Timer1 is turned on in every case; its handler does
// nothing while the link is down.
void TConnectForm::RunAndConnect(const QString &entry, TelnetLink &link, Daemon::StartFiles &files)
{
    try {
        // A fresh password for every daemon keeps other local users off its control channel.
        files.password = makePassword();
        Daemon::StartDaemon(entry, files);
        // StartWait / 3 truncates to 83 ms, so the three steps block this thread for 249 ms in all
        // while the dots advance.
        for (const QString &dots : {u"."_s, u".."_s, u"..."_s}) {
            StatusLabel->setText(LoginForm->GetLangString(u"Connecting"_s, u"Connecting..."_s) + dots);
            Status->setText(StatusLabel->text());
            std::this_thread::sleep_for(StartWait / 3);
        }
        if (link.Connected())
            link.Disconnect();
        try {
            link.Connect(files.password);
        } catch (const AppError &e) {
            if (link.Connected())
                link.Disconnect();
            showFailedStart(e.message());
        }
    } catch (...) {
        showFailedStart(LoginForm->GetLangString(u"NotConnected"_s, u"Not connected"_s) + u" #3"_s);
    }
    turnOn(*Timer1);
}

void TConnectForm::Timer1Timer(QObject *Sender)
{
    if (!IdTelnet1->Connected())
        return;
    try {
        // The poll is "state" followed by a carriage return, sent as one command; the benchmark
        // counts polls by that sequence. Any throw here is handled as a Disconnect.
        IdTelnet1->SendString(u"state"_s);
        IdTelnet1->SendCh(u'\r');
        processPendingEvents();
    } catch (...) {
        ConnectingBtnClick(Sender);
    }
}

void TConnectForm::switchToConnecting()
{
    StatusLabel->setText(LoginForm->GetLangString(u"Connecting"_s, u"Connecting..."_s));
    Status->setText(StatusLabel->text());
    Rectangle->setFill(Amber);
    Rectangle->update();
    IPLabel->setText(u"--"_s);
}

void TConnectForm::IdTelnet1DataAvailable(QObject *, const QByteArray &Buffer)
{
    // Latin-1 maps each byte to one character, so the tokens match whatever the bytes are. A chunk
    // that holds the connected token sets Connected and skips the other checks.
    const QString text = QString::fromLatin1(Buffer);
    if (text.isEmpty())
        return;
    if (text.contains(ConnectedToken)) {
        StatusLabel->setText(LoginForm->GetLangString(u"Connected"_s, u"Connected"_s));
        Status->setText(StatusLabel->text());
        Rectangle->setFill(Green);
        turnOn(*Timer2);
        Rectangle->update();
        update();
        return;
    }
    // A connection reset and a new TCP connect both put the window back to Connecting.
    if (text.contains(ResetToken))
        switchToConnecting();
    if (text.contains(TcpConnectToken))
        switchToConnecting();
}

// Tries at most twice. A reply other than 200 leaves the label as it was, and only two throws in a
// row reset it to "--".
void TConnectForm::RefreshIPClick(QObject *)
{
    // The host setting is read inside the attempt: an unreadable "config.ini" is a failed attempt.
    const auto attempt = [this] {
        const HttpResponse answer =
            LoginForm->NetHTTPRequest->get(u"https://"_s + Settings::apiHost() + u"/ip.html"_s);
        processPendingEvents();
        if (answer.statusCode == 200)
            IPLabel->setText(answer.contentAsString);
    };
    try {
        attempt();
    } catch (...) {
        try {
            attempt();
        } catch (...) {
            IPLabel->setText(u"--"_s);
        }
    }
}

void TConnectForm::Timer2Timer(QObject *Sender)
{
    RefreshIPClick(Sender);
    // Keeps polling every 3 s until the label differs from "--".
    if (IPLabel->text() != u"--"_s)
        Timer2->stop();
}
