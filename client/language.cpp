/*
 * Keeps the loaded language file in a global that load replaces, after release has freed the old
 * one. get reads from the LangName section and falls back to the caller's default when no file is
 * loaded or the read throws.
 */
#include "language.h"

#include "platform/error.h"
#include "platform/inifile.h"
#include "ui/messagebox.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace Language {

QString LangName;
IniFile *LangIni = nullptr;

void load()
{
    LangName = u"English"_s;
    release();
    try {
        const QString cwd = QDir::currentPath();
        if (cwd.isEmpty())
            throw AppError(u"No working directory"_s);
        LangIni = new IniFile(cwd + u"/lang/strings.ini"_s);
    } catch (...) {
        MessageBox::show(u"INI Error"_s);
    }
}

QString get(const QString &name, const QString &defaultText)
{
    if (!LangIni)
        return defaultText;
    try {
        return LangIni->readString(LangName, name, defaultText);
    } catch (...) {
        return defaultText;
    }
}

void release()
{
    delete LangIni;
    LangIni = nullptr;
}

} // namespace Language
