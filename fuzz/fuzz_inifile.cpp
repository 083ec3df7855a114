// The INI reader on any bytes (UTF-8, UTF-16 with either byte order), then a write back of one changed value.
#include "fuzzsupport.h"
#include "platform/error.h"
#include "platform/inifile.h"

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = Fuzz::privateHome() + u"/input.ini"_s;
    Fuzz::writeFile(path, Fuzz::bytes(data, size));
    try {
        IniFile ini(path);
        const QStringList sections = ini.sections();
        for (const QString &section : sections) {
            for (const QString &key : ini.keys(section)) {
                if (!ini.hasKey(section, key))
                    std::abort(); // a listed key must be found again under the same spelling
                (void)ini.readString(section, key, QString());
                (void)ini.readInteger(section, key, 0);
            }
        }
        // The encoder on whatever the decoder produced.
        const QString section = sections.isEmpty() ? u"Config"_s : sections.first();
        ini.writeString(section, u"Fuzz"_s, u"\u00e9\U0001F600"_s);
        ini.release();
        IniFile again(path);
        if (again.readString(section, u"Fuzz"_s, QString()) != u"\u00e9\U0001F600"_s)
            std::abort(); // a written value must read back
    } catch (const AppError &) {
    }
    return 0;
}
