// The profile check on any profile the service can send.
#include "fuzzsupport.h"
#include "platform/daemon.h"

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)Daemon::refusedProfileDirective(
        QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
