// The sanitiser every sender's markup passes before it joins a document with our scripts. Its
// output is made only of checked tags and escaped text, so a second pass must change nothing.

#include "core/text/MailMarkupSanitizer.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString markup = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString once = tavix::MailMarkupSanitizer::sanitized(markup);
    if (tavix::MailMarkupSanitizer::sanitized(once) != once)
        std::abort();
    return 0;
}
