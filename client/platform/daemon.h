// Start and stop of the OpenVPN daemon "tarnel".
#pragma once

#include <QString>
#include <QStringList>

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
// The first directive of the profile, read as the daemon reads it, that could make the daemon run a
// program, load a library or write a file ("up", "setenv LD_PRELOAD", ...), else empty; also empty
// when the profile cannot be read.
QString refusedProfileDirective(const QString &profilePath);

// The arguments after argument 0. passwordFile, when given, is the third --management argument.
QStringList arguments(const QString &entry, const QString &dataFolder,
                      const QString &passwordFile = QString());

// Starts <folder>/openvpn/openvpn directly (no shell) and waits until that process has ended.
// Reports nothing, also when it cannot be started.
void StartDaemon(const QString &entry, const QString &passwordFile = QString());
// Runs the stop pipeline through system(); status and output ignored.
void StopDaemon();

} // namespace Daemon
