// Timings of the built client, each beside a reference measured in the same run. scripts/bench runs it.
//   velmora_bench                      everything below, printed as a table
//   velmora_bench paint <start-ns>     one start-up up to the first paint of the sign-in window;
//                                      prints ns, w, h (velmora_bench_bare is the reference)
//   velmora_bench keyring <runs> <w> <h>
//                                      in a keyring session (tests/support/with-keyring): stores an
//                                      access code, then prints "client-ns bare-ns" for each run
//   velmora_bench countries <file>     in a process of its own: the first country-list build, then
//                                      the median of five more; prints both in ms
#include "application.h"
#include "connect.h"
#include "countrylist.h"
#include "firstpaint.h"
#include "login.h"
#include "platform/credentialstore.h"
#include "platform/daemon.h"
#include "platform/datafolder.h"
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
#include <QRegularExpression>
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

int paintRun(int argc, char **argv)
{
    const qint64 start = argc > 2 ? QByteArray(argv[2]).toLongLong() : monotonicNs();
    QApplication app(argc, argv);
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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void row(const char *what, double value, double reference, const char *unit, const char *referenceName)
{
    std::printf("%-52s %12.2f %-3s  %-26s %12.2f %-3s  ratio %7.2f\n", what, value, unit, referenceName,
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

// The words a child printed; the command's first word is the program.
QStringList childOutput(const QStringList &command)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(command.first(), command.mid(1));
    if (!child.waitForFinished(300000))
        child.kill();
    child.waitForFinished(5000);
    return QString::fromLatin1(child.readAllStandardOutput())
        .split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts);
}

// A start-up to the first paint: the client (no size) or the bare reference of that size, through
// the wrapper; its output "ns w h".
QStringList paintChild(const QStringList &size, const QStringList &wrapper = {})
{
    const QString start = QString::number(monotonicNs());
    if (size.isEmpty())
        return childOutput(wrapper + QStringList{QCoreApplication::applicationFilePath(), u"paint"_s, start});
    return childOutput(wrapper +
                       QStringList{QCoreApplication::applicationDirPath() + u"/velmora_bench_bare"_s, start} +
                       size);
}

// Instructions up to the first paint, from callgrind's totals; 0 where valgrind is not installed.
double instructions(const QStringList &size, const QString &folder)
{
    const QString valgrind = QStandardPaths::findExecutable(u"valgrind"_s);
    if (valgrind.isEmpty())
        return 0;
    const QString out = folder + u"/callgrind.out"_s;
    QFile::remove(out);
    paintChild(size, {valgrind, u"--tool=callgrind"_s, u"-q"_s, u"--callgrind-out-file="_s + out});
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

// Inside a keyring session: an access code stored as the client stores it, then start-ups that
// find it, each beside the bare reference in the same session.
int keyringRun(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 2 ? QByteArray(argv[2]).toInt() : 0;
    const QStringList size{QString::fromLatin1(argc > 4 ? argv[3] : "300"),
                           QString::fromLatin1(argc > 4 ? argv[4] : "200")};
    QDir().mkpath(DataFolder::path());
    IniFile config(DataFolder::filePath(u"config.ini"_s));
    CredentialStore::storeAccessCode(u"bench-access-code"_s, config);
    config.release();
    if (CredentialStore::readAccessCode() != u"bench-access-code"_s) {
        std::fprintf(stderr, "velmora_bench: the keyring session holds no access code\n");
        return 1;
    }
    for (int i = 0; i < runs; ++i) {
        const QStringList client = paintChild({});
        const QStringList bare = paintChild(size);
        std::printf("%s %s\n", qPrintable(client.value(0, u"0"_s)), qPrintable(bare.value(0, u"0"_s)));
    }
    return 0;
}

// In a process of its own, so that nothing (flags, fonts) is cached yet: the first build, then warm ones.
int countriesRun(int argc, char **argv)
{
    const QString path = QString::fromLocal8Bit(argc > 2 ? argv[2] : "");
    QApplication app(argc, argv);
    Daemon::setProgramPath(QCoreApplication::applicationFilePath());
    createWindows();
    const auto build = [&] {
        int index = -1;
        buildCountryList(*ConnectForm, path, u"de0"_s, index, [] {});
    };
    const double first = timeMs(1, build);
    const double warm = timeMs(5, build);
    std::printf("%.3f %.3f\n", first, warm);
    destroyWindows();
    return 0;
}

int fullRun(int argc, char **argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // The client's files in a folder of this run; no session bus (until the keyring rows), so no
    // keyring is reached.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + u"/.local/share"_s));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + u"/.config"_s));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path())); // the temporary folder is 0700
    qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName(u"unix:path="_s + home.path() + u"/no-bus"_s));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("%-52s %16s  %-26s %16s\n", "measure", "value", "reference", "value");

    // Start-up to the first paint, each process of its own: five runs of each, medians. The
    // reference is velmora_bench_bare, a Qt window with text and libcurl set up, of the same size.
    const char *bareName = "bare Qt+libcurl window";
    std::vector<double> client, bare;
    QStringList size{u"300"_s, u"200"_s};
    for (int i = 0; i < 5; ++i) {
        const QStringList c = paintChild({});
        if (c.size() == 3)
            size = c.mid(1);
        client.push_back(c.value(0).toDouble() / 1e6);
        bare.push_back(paintChild(size).value(0).toDouble() / 1e6);
    }
    row("start-up to sign-in first paint, no bus", median(client), median(bare), "ms", bareName);
    // The same in a session bus with an unlocked keyring that holds the access code, as on a desktop.
    const QStringList pairs =
        childOutput({QStringLiteral(VELMORA_WITH_KEYRING), QCoreApplication::applicationFilePath(),
                     u"keyring"_s, u"5"_s, size.value(0), size.value(1)});
    std::vector<double> keyringClient, keyringBare;
    for (qsizetype i = 0; i + 1 < pairs.size(); i += 2) {
        keyringClient.push_back(pairs.at(i).toDouble() / 1e6);
        keyringBare.push_back(pairs.at(i + 1).toDouble() / 1e6);
    }
    if (keyringClient.empty())
        std::printf("start-up with a keyring: the keyring session did not start\n");
    else
        row("  with session bus and keyring entry", median(keyringClient), median(keyringBare), "ms",
            bareName);
    const double clientIr = instructions({}, home.path());
    if (clientIr > 0)
        row("  instructions (callgrind), millions", clientIr / 1e6, instructions(size, home.path()) / 1e6,
            "M", bareName);
    else
        std::printf("  instructions: valgrind is not installed\n");

    for (const auto &[countries, sections] : {std::pair{242, 6}, std::pair{2000, 50}}) {
        const QString path = home.path() + u"/countries.ini"_s;
        write(path, countriesIni(countries, sections));
        const QStringList times =
            childOutput({QCoreApplication::applicationFilePath(), u"countries"_s, path});
        const QByteArray what = "country list, " + QByteArray::number(countries) + " countries in " +
                                QByteArray::number(sections) + " sections";
        row((what + ", first").constData(), times.value(0).toDouble(), times.value(1).toDouble(), "ms",
            "warm rebuild, same process");
        row((what + ", warm").constData(), times.value(1).toDouble(), plainRead(path), "ms",
            "plain read of the file");
    }

    Daemon::setProgramPath(QCoreApplication::applicationFilePath());
    createWindows();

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
    if (argc > 1 && qstrcmp(argv[1], "keyring") == 0)
        return keyringRun(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "countries") == 0)
        return countriesRun(argc, argv);
    return fullRun(argc, argv);
}
