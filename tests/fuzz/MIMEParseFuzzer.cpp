// Whole raw messages through the incoming parse, and their sender through the reading of From.

#include "core/mime/AddressList.h"
#include "core/mime/MIMEParser.h"

#include <array>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView raw(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const tavix::ParsedEmail parsed = tavix::MIMEParser::parse(raw);

    // Every kept attachment has its bytes, and the bytes are never larger than the message.
    for (const tavix::MailAttachment &attachment : parsed.attachments) {
        const auto found = parsed.attachmentData.constFind(attachment.id);
        if (found == parsed.attachmentData.constEnd() || found->size() != attachment.size
            || attachment.size > static_cast<qint64>(size))
            std::abort();
    }

    // The parse that hands back the named fields gives the same parse, and the fields it keeps read
    // as the header block reads them when the section ends.
    static constexpr std::array<QStringView, 2> names{u"from", u"subject"};
    std::optional<tavix::MIMEParser::HeaderMap> kept;
    const tavix::ParsedEmail again = tavix::MIMEParser::parse(raw, names, kept);
    if (again.textBody != parsed.textBody || again.htmlBody != parsed.htmlBody
        || again.attachments.size() != parsed.attachments.size())
        std::abort();
    const tavix::MIMEParser::HeaderMap block = tavix::MIMEParser::parseHeaderBlock(raw);
    if (kept) {
        for (const QStringView name : names) {
            if (kept->value(name.toString()) != block.value(name.toString()))
                std::abort();
        }
    }

    // The name and the address come out of the field, never longer than it.
    const QString from = block.value(QStringLiteral("from"));
    if (const auto sender = tavix::AddressList::receivedMailbox(from)) {
        if (sender->address.size() > from.size() || sender->displayName.size() > from.size())
            std::abort();
    }
    return 0;
}
