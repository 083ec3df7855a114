// The profile check on any profile the service can send.
#include "fuzzsupport.h"
#include "platform/daemon.h"

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The check reads the profile from its file, as the client hands it over.
    static const QString path = Fuzz::privateHome() + u"/config.ovpn"_s;
    Fuzz::writeFile(path, Fuzz::bytes(data, size));
    (void)Daemon::refusedProfileDirective(path);
    return 0;
}
