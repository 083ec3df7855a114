// Start and stop of the OpenVPN daemon "tarnel".
#pragma once

#include "platform/uniquefd.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace Daemon {

// The path the client was started under (first element of its argument vector); main() sets it.
void setProgramPath(const QString &argv0);
QString programPath();

// Executable folder: programPath() + "::" with the first "/Velmora::" removed.
QString executableFolder();

// The words of a server entry: split at runs of blanks or tabs, no empty words.
QStringList entryWords(const QString &entry);
// The first word that would reach the daemon as an option of its own ("-..."), else empty.
QString refusedEntryWord(const QString &entry);
// Reads the profile once for the check and the start: a regular file only, no link at the path's last
// component followed, at most FileIo::maxFileSize bytes, never blocking; std::nullopt when there is
// none. Anything else at the path raises AppError naming the file.
std::optional<QByteArray> readProfile(const QString &path);
// The first directive of the profile's bytes, read as the daemon reads them (the directives inside a
// <connection> block included), that could make the daemon run a program, load a library, write a
// file or open a file by name ("up", "setenv LD_PRELOAD", "ca /path", ...), else empty.
QString refusedProfileDirective(QByteArrayView profile);
// The directive names that check refuses in every form, inline blocks included. It also refuses every
// name that begins with "management", and "setenv" / "setenv-safe" of a variable whose name begins
// with LD_ or DYLD_.
const QByteArrayList &refusedDirectiveNames();

// A directive whose word at fileWord names a file or folder the daemon opens. The check refuses it
// when that word is there and is none of noFileWords; its inline block (<ca>...</ca>) and its forms
// without that word pass.
struct FileDirective
{
    QByteArray name;
    qsizetype fileWord;
    QByteArrayList noFileWords;
};
const QList<FileDirective> &fileDirectives();

// Opens the daemon's log for it: created when missing (with this thread's file rights), never
// truncated here, no link at the path's last component followed, a regular file only, never
// blocking. Raises AppError naming the file otherwise.
UniqueFd openLog(const QString &path);

// The descriptors the daemon finds what the client hands it at (as /dev/fd/N); the daemon reads the
// password only after it has detached, and keeps the descriptors open.
inline constexpr int profileFd = 3;
inline constexpr int logFd = 4;
inline constexpr int passwordFd = 5;

// What a start hands the daemon besides its arguments. Nobody can change the profile and the password
// once handed (sealed memory files), and the log is the file that openLog() opened.
struct StartFiles
{
    // The checked bytes; without them nothing is at profileFd and the daemon fails as for a missing file.
    std::optional<QByteArray> profile;
    UniqueFd log;
    // Empty: no password, and --management gets no third argument.
    QByteArray password;
};

// The arguments after argument 0: --config, --log and the password name the handed descriptors.
QStringList arguments(const QString &entry, bool withPassword = false);

// Starts <folder>/openvpn/openvpn directly (no shell) with the files handed over and waits until
// that process has ended. Reports nothing when it cannot be started; raises AppError only when the
// sealed memory files cannot be made.
void StartDaemon(const QString &entry, const StartFiles &files);
// Runs the stop pipeline through system(); status and output ignored.
void StopDaemon();

} // namespace Daemon
