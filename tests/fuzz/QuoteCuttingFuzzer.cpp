// The cutting of quoted history from what senders write, plain and HTML: it may only ever take a
// tail away, so the plain result is the start of the normalised text and the HTML result is never
// longer than its input.

#include "core/text/HTMLText.h"
#include "core/text/MessagePreview.h"
#include "core/text/QuotedTail.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(u'\r', u'\n');
    const QString cut = tavix::MessagePreview::stripQuotedReplyTail(text);
    if (!normalized.trimmed().startsWith(cut.trimmed()))
        std::abort();

    if (tavix::HTMLText::stripQuotedHTML(text).size() > text.size())
        std::abort();
    for (qsizetype from : {qsizetype(0), text.size() / 2, text.size()})
        (void)tavix::QuotedTail::htmlReadingTextFrom(text, from);
    return 0;
}
