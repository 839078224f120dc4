// The one cleaning routine for every shown header and body text, in every role.

#include "core/text/DisplayText.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data) + 1, static_cast<qsizetype>(size - 1));
    // The first byte chooses how the bytes become text: UTF-8, or one character per byte as
    // mojibake arrives (Latin-1 range, C1 controls).
    const QString text = (data[0] & 1) ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
    (void)tavix::DisplayText::displayText(text, tavix::DisplayTextRole::header);
    (void)tavix::DisplayText::displayText(text, tavix::DisplayTextRole::body);
    (void)tavix::DisplayText::displayText(text, tavix::DisplayTextRole::plainText);
    return 0;
}
