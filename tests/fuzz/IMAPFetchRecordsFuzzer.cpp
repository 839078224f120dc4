// FETCH replies as a server may send them, through the record parser and the readers that take
// literals, flags and UIDs from its records.

#include "core/imap/IMAPResponseParsers.h"
#include "core/model/MailClientError.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView reply(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    using namespace tavix;
    // A small cap, so that running past it is explored too.
    const IMAPWire::ReadLimits limits{.maxEntries = 64};
    try {
        qsizetype literalBytes = 0;
        for (const FetchRecord &record : IMAPWire::parseFetchRecords(reply, limits)) {
            // Every literal is named, and none is larger than the reply that carried it.
            if (record.literals.size() != record.literalItems.size())
                std::abort();
            for (const QByteArray &literal : record.literals)
                literalBytes += literal.size();
            (void)record.literal(u"BODY[HEADER.FIELDS");
            (void)record.literal(u"BODY[]");
            (void)IMAPWire::flags(record.meta);
        }
        if (literalBytes > reply.size())
            std::abort();
    } catch (const MailClientError &) {
        // Past the record cap: the sentence the user sees, never a crash.
    }
    if (const auto literals = IMAPWire::unnamedLiterals(reply, limits)) {
        if (literals->longest && literals->longest->size() < literals->shortest.size())
            std::abort();
    }
    (void)IMAPWire::parseUIDs(reply, limits);
    try {
        // Only asked UIDs come back, each once.
        const QSet<qint64> asked{1, 2, 3};
        const QList<qint64> found = IMAPWire::parseUIDsAmong(reply, asked, limits);
        if (found.size() > asked.size() || QSet<qint64>(found.cbegin(), found.cend()).size() != found.size()
            || !std::all_of(found.cbegin(), found.cend(), [&](qint64 uid) { return asked.contains(uid); }))
            std::abort();
    } catch (const MailClientError &) {
        // Past the entry cap.
    }
    return 0;
}
