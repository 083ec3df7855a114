// The telnet link's receive path: commands stripped out of any two chunks a peer can send.
#include "fuzzsupport.h"
#include "platform/telnetlink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte splits the rest into two reads, so a command cut between reads is covered.
    const QByteArray input = Fuzz::bytes(data + 1, size - 1);
    const qsizetype cut = qMin(qsizetype(data[0]), input.size());
    TelnetLink link;
    const QByteArray first = link.strip(input.left(cut));
    const QByteArray second = link.strip(input.mid(cut));
    if (first.size() + second.size() > input.size())
        std::abort(); // stripping never adds bytes
    return 0;
}
