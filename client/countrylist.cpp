/*
 * Rebuilds the connection window's country list from an INI file of groups. Each section adds a
 * header row and each key adds a country row. FlagList grows in step with the rows, so image
 * always equals FlagList's size and a country row's image index names its own flag.
 */
#include "countrylist.h"

#include "connect.h"
#include "platform/inifile.h"
#include "ui/pictures.h"

#include <QComboBox>

using namespace Qt::StringLiterals;

void buildCountryList(TConnectForm &form, const QString &path, const QString &savedServer, int &serverIndex,
                      const std::function<void()> &afterSection)
{
    clearList(*form.ServersList);
    form.FlagList.clear();
    int image = 0;

    const IniFile countries(path);
    for (const QString &section : countries.sections()) {
        const QStringList keys = countries.keys(section);
        const QPixmap empty = Pictures::load(u"empty"_s);
        form.FlagList.append(empty);
        appendListRow(*form.ServersList, {u"     "_s + section, QString(), empty, -1, 34, 18, true});
        ++image;

        for (const QString &key : keys) {
            const QString value = countries.readString(section, key, QString());
            // A key such as "de|Germany" shows as "  Germany" with the picture flag_de; a key
            // without '|' shows as itself with flag_no_flag.
            const QStringList parts = key.split(u'|');
            const bool hasCode = parts.size() >= 2;
            const QPixmap flag = Pictures::load(hasCode ? u"flag_"_s + parts[0] : u"flag_no_flag"_s);
            form.FlagList.append(flag);
            appendListRow(*form.ServersList,
                          {u"  "_s + (hasCode ? parts[1] : key), value, flag, image, 24, 16, false});
            ++image;
            if (value == savedServer)
                serverIndex = form.ServersList->count() - 1;
        }
        afterSection();
    }
}
