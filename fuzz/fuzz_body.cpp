// The body charset decoding on any content type and body a server can send.
#include "fuzzsupport.h"
#include "platform/httpclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Up to the first line feed: the content type (as curl hands it over, NUL-terminated); then the body.
    const QByteArray input = Fuzz::bytes(data, size);
    const qsizetype eol = input.indexOf('\n');
    const QByteArray contentType = eol < 0 ? input : input.left(eol);
    const QByteArray body = eol < 0 ? QByteArray() : input.mid(eol + 1);
    (void)decodeHttpBody(body, contentType.constData());
    return 0;
}
