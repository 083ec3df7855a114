// The country and server list build on any "countries.ini" the service can send.
#include "connect.h"
#include "countrylist.h"
#include "fuzzsupport.h"
#include "platform/error.h"

#include <QComboBox>

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::windows();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = Fuzz::privateHome() + u"/countries.ini"_s;
    Fuzz::writeFile(path, Fuzz::bytes(data, size));
    int serverIndex = -1;
    try {
        buildCountryList(*ConnectForm, path, u"de"_s, serverIndex, [] {});
    } catch (const AppError &) {
    }
    // Every row has its picture, and the saved server points at a row.
    if (ConnectForm->FlagList.size() != ConnectForm->ServersList->count() ||
        serverIndex >= ConnectForm->ServersList->count())
        std::abort();
    return 0;
}
