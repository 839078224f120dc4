// The sanitiser every sender's markup passes before it joins a document with our scripts. What it
// writes is read again by a tokenizer of the test's own, in the body of a page and as plain
// markup: nothing that runs, frames, submits or navigates may be found, both readings must see the
// same tags, and a second pass must change nothing. Bare addresses are linked in one pass and left
// as text in the other, as the reading pane and the other callers do.

#include "core/text/MailMarkupSanitizer.h"

#include "../support/MarkupOracle.h"

#include <cstdint>
#include <cstdlib>

using tavix::MailMarkupSanitizer::BareAddresses;

namespace {

void check(const QString &markup, BareAddresses bareAddresses)
{
    const QString once = tavix::MailMarkupSanitizer::sanitized(markup, bareAddresses);
    if (tavix::test::MarkupOracle::forbiddenIn(once))
        std::abort();
    if (tavix::MailMarkupSanitizer::sanitized(once, bareAddresses) != once)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString markup = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    check(markup, BareAddresses::asText);
    check(markup, BareAddresses::linked);
    return 0;
}
