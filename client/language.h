// The language texts: "strings.ini" under the working directory, looked up with a default per text.
#pragma once

#include <QString>

class IniFile;

namespace Language {

// The current language name, "English" once loaded; the section of "strings.ini" that is read.
extern QString LangName;
// The loaded language file, or null.
extern IniFile *LangIni;

// Sets LangName and loads <cwd>/lang/strings.ini; shows "INI Error" when it exists but cannot be read.
void load();
// The text of the key in the current language's section, else the default. Never fails.
QString get(const QString &name, const QString &defaultText);
// Releases the loaded file; later look-ups give their defaults.
void release();

} // namespace Language
