// Date header values and the repair of damaged date separators in display text.

#include "core/text/MIMEDates.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);
    (void)tavix::MIMEDates::parseEmailDate(text);
    (void)tavix::MIMEDates::repairCorruptedDatePatterns(text);
    // Latin-1 reaches the damaged-separator forms ("â", U+0080) that UTF-8 input rarely builds.
    (void)tavix::MIMEDates::repairCorruptedDatePatterns(QString::fromLatin1(bytes));
    return 0;
}
