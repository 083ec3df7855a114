// The per-user data folder, the window-position rules and the file-replacement rule.
#pragma once

#include <QString>

class IniFile;
class QWidget;

namespace DataFolder {

// <XDG data home>/Application Support/quorly, worked out afresh at every call.
QString path();
// path() + "/" + name
QString filePath(const QString &name);
// Creates the folder with its parents when missing; reports nothing.
void create();

// LoginFormTop / LoginFormLeft of "config.ini", each applied only when greater than 0.
void restorePosition(QWidget &window);
// Writes the window's top and left into an open "config.ini" object.
void writePosition(IniFile &config, const QWidget &window);
// Opens "config.ini", writes the position and releases it.
void savePosition(const QWidget &window);

// Deletes the file (or link) when it exists; raises AppError with the system's message on failure.
void discardFile(const QString &path);
// Creates the file anew with the text as UTF-8, no byte-order mark, nothing added.
void writeTextFile(const QString &path, const QString &text);

} // namespace DataFolder

namespace Settings {
// WebHost / ApiHost of section Config in "config.ini" ("host" or "host:port"), else the built-in default.
QString webHost();
QString apiHost();
} // namespace Settings
