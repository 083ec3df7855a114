// The connection window's data handler on any chunk the management link can deliver.
#include "connect.h"
#include "fuzzsupport.h"
#include "platform/telnetlink.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::windows();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Several chunks in a row, as one connection delivers them; a chunk ends at a line feed.
    const QByteArray input = Fuzz::bytes(data, size);
    for (const QByteArray &chunk : input.split('\n'))
        ConnectForm->IdTelnet1DataAvailable(ConnectForm->IdTelnet1, chunk);
    return 0;
}
