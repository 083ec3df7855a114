// The server-entry check on any entry the service can send.
#include "fuzzsupport.h"
#include "platform/daemon.h"

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString entry = QString::fromUtf8(Fuzz::bytes(data, size));
    const QStringList words = Daemon::entryWords(entry);
    for (const QString &word : words) {
        if (word.isEmpty() || word.contains(u' ') || word.contains(u'\t'))
            std::abort();
    }
    const QString refused = Daemon::refusedEntryWord(entry);
    bool option = false;
    for (const QString &word : words)
        option = option || word.startsWith(u'-');
    // Whatever could reach the daemon as an option of its own is refused, and only that.
    if (option != !refused.isEmpty() || (option && !words.contains(refused)))
        std::abort();
    return 0;
}
