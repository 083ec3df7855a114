// Timings of the built client, each beside a reference measured in the same run. scripts/bench runs it.
//   velmora_bench                 everything below, printed as a table
//   velmora_bench paint client|bare <start-ns> [<w> <h>]
//                                 one start-up up to the first paint of the sign-in window (client)
//                                 or of a bare window of the given size (bare); prints ns, w, h
#include "application.h"
#include "connect.h"
#include "countrylist.h"
#include "login.h"
#include "platform/daemon.h"
#include "platform/inifile.h"
#include "platform/telnetlink.h"
#include "platform/userrights.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Ends the process at the first paint of the watched window, printing the time since start.
class FirstPaint final : public QObject
{
public:
    FirstPaint(QWidget &window, qint64 startNs)
        : m_window(window)
        , m_start(startNs)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &m_window && event->type() == QEvent::Paint) {
            const qint64 ns = monotonicNs() - m_start;
            std::printf("%lld %d %d\n", static_cast<long long>(ns), m_window.width(), m_window.height());
            std::fflush(stdout);
            _exit(0); // instructions up to the paint only, no teardown
        }
        return false;
    }

private:
    QWidget &m_window;
    qint64 m_start;
};

int paintRun(int argc, char **argv)
{
    const bool client = argc > 2 && qstrcmp(argv[2], "client") == 0;
    const qint64 start = argc > 3 ? QByteArray(argv[3]).toLongLong() : monotonicNs();
    QApplication app(argc, argv);
    if (client) {
        // As main() does.
        QApplication::setApplicationDisplayName(u"Corvant VPN"_s);
        QApplication::setQuitOnLastWindowClosed(false);
        Daemon::setProgramPath(QString::fromLocal8Bit(argv[0]));
        UserRights::adoptFileRights();
        createWindows();
        FirstPaint watch(*LoginForm, start);
        LoginForm->installEventFilter(&watch);
        LoginForm->show();
        return QApplication::exec();
    }
    QWidget window;
    window.resize(argc > 5 ? QByteArray(argv[4]).toInt() : 300, argc > 5 ? QByteArray(argv[5]).toInt() : 200);
    FirstPaint watch(window, start);
    window.installEventFilter(&watch);
    window.show();
    return QApplication::exec();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void row(const char *what, double value, double reference, const char *unit, const char *referenceName)
{
    std::printf("%-44s %12.2f %-3s  %-28s %12.2f %-3s  ratio %7.2f\n", what, value, unit, referenceName,
                reference, unit, reference > 0 ? value / reference : 0.0);
    std::fflush(stdout);
}

// Median wall time in ms of runs of work().
template <typename Work> double timeMs(int runs, Work work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

QStringList paintChild(const QStringList &args, const QStringList &wrapper = {})
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList all = wrapper + QStringList{QCoreApplication::applicationFilePath(), u"paint"_s} + args;
    const qint64 start = monotonicNs();
    QStringList withStart = all;
    withStart.insert(wrapper.size() + 3, QString::number(start));
    child.start(withStart.first(), withStart.mid(1));
    if (!child.waitForFinished(300000))
        child.kill();
    child.waitForFinished(5000);
    return QString::fromLatin1(child.readAllStandardOutput()).split(u' ', Qt::SkipEmptyParts);
}

// Instructions up to the first paint, from callgrind's totals; 0 where valgrind is not installed.
double instructions(const QStringList &args, const QString &folder)
{
    const QString valgrind = QStandardPaths::findExecutable(u"valgrind"_s);
    if (valgrind.isEmpty())
        return 0;
    const QString out = folder + u"/callgrind.out"_s;
    QFile::remove(out);
    paintChild(args, {valgrind, u"--tool=callgrind"_s, u"-q"_s, u"--callgrind-out-file="_s + out});
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("summary:") || line.startsWith("totals:"))
            return line.mid(line.indexOf(':') + 1).trimmed().split(' ').first().toDouble();
    }
    return 0;
}

QByteArray countriesIni(int countries, int sections)
{
    QStringList codes;
    for (const QString &name : QDir(u":/pictures"_s).entryList({u"flag_??.png"_s}))
        codes << name.mid(5, 2);
    QByteArray ini;
    for (int i = 0; i < countries; ++i) {
        if (i % ((countries + sections - 1) / sections) == 0)
            ini += "[Region " + QByteArray::number(i) + "]\n";
        const QByteArray code = codes.at(i % codes.size()).toLatin1();
        ini += code + '|' + "Country " + QByteArray::number(i) + '=' + code + QByteArray::number(i) + '\n';
    }
    return ini;
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

double plainRead(const QString &path)
{
    return timeMs(5, [&] {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            (void)file.readAll();
    });
}

int fullRun(int argc, char **argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // The client's files in a folder of this run; no session bus, so no keyring is reached.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + u"/.local/share"_s));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + u"/.config"_s));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path())); // the temporary folder is 0700
    qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName(u"unix:path="_s + home.path() + u"/no-bus"_s));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("%-44s %16s  %-28s %16s\n", "measure", "value", "reference", "value");

    // Start-up to the first paint: five runs of each, medians.
    std::vector<double> client, bare;
    QStringList size{u"300"_s, u"200"_s};
    for (int i = 0; i < 5; ++i) {
        const QStringList c = paintChild({u"client"_s});
        if (c.size() == 3)
            size = c.mid(1);
        client.push_back(c.isEmpty() ? 0 : c.first().toDouble() / 1e6);
        const QStringList b = paintChild(QStringList{u"bare"_s} + size);
        bare.push_back(b.isEmpty() ? 0 : b.first().toDouble() / 1e6);
    }
    row("start-up to sign-in first paint", median(client), median(bare), "ms", "bare window, same size");
    const double clientIr = instructions({u"client"_s}, home.path());
    if (clientIr > 0)
        row("  instructions (callgrind), millions", clientIr / 1e6,
            instructions(QStringList{u"bare"_s} + size, home.path()) / 1e6, "M", "bare window, same size");
    else
        std::printf("  instructions: valgrind is not installed\n");

    Daemon::setProgramPath(QCoreApplication::applicationFilePath());
    createWindows();
    for (const auto &[countries, sections] : {std::pair{242, 6}, std::pair{2000, 50}}) {
        const QString path = home.path() + u"/countries.ini"_s;
        write(path, countriesIni(countries, sections));
        const double build = timeMs(5, [&] {
            int index = -1;
            buildCountryList(*ConnectForm, path, u"de0"_s, index, [] {});
        });
        const QByteArray what = "country list, " + QByteArray::number(countries) + " countries in " +
                                QByteArray::number(sections) + " sections";
        row(what.constData(), build, plainRead(path), "ms", "plain read of the file");
    }

    // servers.ini of about 5 MB: a section per country, servers as "host port=name".
    QByteArray servers;
    for (int c = 0; servers.size() < 5 * 1024 * 1024; ++c) {
        servers += "[c" + QByteArray::number(c) + "]\n";
        for (int s = 0; s < 200; ++s)
            servers += "vpn" + QByteArray::number(s) + ".c" + QByteArray::number(c) +
                       ".example.net 1194=Location " + QByteArray::number(s) + '\n';
    }
    const QString serversPath = home.path() + u"/servers.ini"_s;
    write(serversPath, servers);
    const double ini = timeMs(5, [&] {
        const IniFile file(serversPath);
        (void)file.keys(u"c0"_s);
    });
    row("INI read of a 5 MB servers.ini", ini, plainRead(serversPath), "ms", "plain read of the file");

    // Timer1's polls as a management peer sees them, beside a bare timer of the same interval.
    QTcpServer peer;
    if (!peer.listen(QHostAddress::LocalHost))
        return 1;
    QTcpSocket *accepted = nullptr;
    std::vector<qint64> polls, ticks;
    QElapsedTimer clock;
    clock.start();
    QByteArray received;
    QObject::connect(&peer, &QTcpServer::newConnection, &peer, [&] {
        accepted = peer.nextPendingConnection();
        // The link writes a byte at a time: a poll counts once its whole command is in.
        QObject::connect(accepted, &QTcpSocket::readyRead, accepted, [&] {
            received += accepted->readAll();
            for (qsizetype at; (at = received.indexOf("state\r")) >= 0; received.remove(0, at + 6))
                polls.push_back(clock.nsecsElapsed());
        });
    });
    ConnectForm->IdTelnet1->Port = peer.serverPort();
    ConnectForm->IdTelnet1->Connect();
    QTimer bareTimer;
    bareTimer.setInterval(ConnectForm->Timer1->interval());
    QObject::connect(&bareTimer, &QTimer::timeout, &bareTimer,
                     [&] { ticks.push_back(clock.nsecsElapsed()); });
    ConnectForm->Timer1->start();
    bareTimer.start();
    const size_t wanted = 5;
    QElapsedTimer limit;
    limit.start();
    while ((polls.size() < wanted || ticks.size() < wanted) &&
           limit.elapsed() < 8 * bareTimer.interval() * qint64(wanted))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    ConnectForm->Timer1->stop();
    const auto spacing = [](const std::vector<qint64> &at) {
        std::vector<double> gaps;
        for (size_t i = 1; i < at.size(); ++i)
            gaps.push_back(double(at[i] - at[i - 1]) / 1e6);
        return median(gaps);
    };
    row("Timer1 poll spacing (median of 4 gaps)", spacing(polls), spacing(ticks), "ms",
        "bare timer, same interval");
    ConnectForm->IdTelnet1->Disconnect();
    destroyWindows();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "paint") == 0)
        return paintRun(argc, argv);
    return fullRun(argc, argv);
}
