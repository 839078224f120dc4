// The reading commands on the selected mailbox: searches, header records, flags and whole messages.
// None of them connects, selects or closes anything.

#include "core/imap/IMAPClient.h"

#include "core/imap/IMAPMessageRecords.h"
#include "core/mail/OlderMailWindow.h"
#include "core/model/AttachmentLimits.h"
#include "core/model/MailClientError.h"
#include "core/base/TextSemantics.h"

#include <QTimeZone>

#include <algorithm>

namespace tavix {

namespace {

constexpr qsizetype headerBatchSize = 50;
constexpr qsizetype flagBatchSize = 200;
// UIDs per flag refresh command: written as ranges, a few thousand stay a short line.
constexpr qsizetype refreshBatchSize = 5000;
// UIDs per existence query: an explicit list, never a range, keeps each command line short.
constexpr qsizetype existenceBatch = 80;
// Beyond this many UIDs the existence queries name runs of UIDs as ranges.
constexpr qsizetype longExistenceList = 1000;

QString headerRecordItems()
{
    return QStringLiteral("FLAGS INTERNALDATE BODYSTRUCTURE ") + QLatin1String(headerFieldsFetchItem)
        + QStringLiteral(" BODY.PEEK[]<0.8192>)");
}

// UID SEARCH with the character set that text outside ASCII needs: it travels as a literal, which a
// server reads in the declared character set only.
IMAPWire::Command searchCommand(QStringView text)
{
    IMAPWire::Command search(u"UID SEARCH");
    if (!std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; }))
        search.atom(u"CHARSET UTF-8");
    return search;
}

QString wholeMessageFetch(qint64 uid, const QString &bodyItem)
{
    // The PEEK forms leave the message's \Seen flag as it is.
    return QStringLiteral("UID FETCH ") + QString::number(uid) + QStringLiteral(" (FLAGS INTERNALDATE ")
        + QLatin1String(headerFieldsFetchItem) + QLatin1Char(' ') + bodyItem + QLatin1Char(')');
}

} // namespace

QList<qint64> IMAPClient::searchUIDs(std::optional<Date> since)
{
    return IMAPWire::parseUIDs(commandBinary(since ? QStringLiteral("UID SEARCH SINCE ")
                                                         + OlderMailWindow::imapSince(*since, QTimeZone::systemTimeZone())
                                                   : QStringLiteral("UID SEARCH ALL")),
                               readLimits());
}

QList<qint64> IMAPClient::searchGmail(const QString &query)
{
    return IMAPWire::parseUIDs(commandBinary(searchCommand(query).atom(u"X-GM-RAW").string(query)), readLimits());
}

QList<qint64> IMAPClient::searchText(const QString &text)
{
    return IMAPWire::parseUIDs(commandBinary(searchCommand(text)
                                                 .atom(u"OR OR SUBJECT")
                                                 .string(text)
                                                 .atom(u"FROM")
                                                 .string(text)
                                                 .atom(u"BODY")
                                                 .string(text)),
                               readLimits());
}

QList<qint64> IMAPClient::searchHeader(QStringView field, const QString &value)
{
    return IMAPWire::parseUIDs(commandBinary(searchCommand(value).atom(u"HEADER").string(field).string(value)),
                               readLimits());
}

QList<qint64> IMAPClient::existingUIDs(const QList<qint64> &uids)
{
    QList<qint64> asked = uids;
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());

    const IMAPWire::ReadLimits limits = readLimits();
    QList<qint64> found;
    // A cache of thousands goes as runs of ranges, a few thousand UIDs a command, still naming only
    // the UIDs asked about.
    const bool long_ = asked.size() > longExistenceList;
    const qsizetype step = long_ ? refreshBatchSize : existenceBatch;
    for (qsizetype start = 0; start < asked.size(); start += step) {
        const QList<qint64> batch = asked.mid(start, step);
        const QByteArray reply = commandBinary(QStringLiteral("UID SEARCH UID ")
                                               + (long_ ? IMAPWire::uidRanges(batch) : IMAPWire::uidList(batch)));
        // A reply without its SEARCH line says nothing about which UIDs exist.
        if (!text::uppercased(QString::fromUtf8(reply)).contains(QLatin1String("* SEARCH")))
            throw MailClientError::protocolError(QStringLiteral("Could not read mailbox search."));
        // Only the batch's own UIDs are kept, each once, so the list never outgrows what was asked
        // however many numbers a server sends back.
        found.append(IMAPWire::parseUIDsAmong(reply, QSet<qint64>(batch.cbegin(), batch.cend()), limits));
    }
    return found;
}

QList<MailMessage> IMAPClient::fetchMessageHeaders(const QList<qint64> &uids, const QUuid &accountId,
                                                   MailFolder folder)
{
    return startMessageHeaders(uids, accountId, folder).results();
}

PendingHeaderRecords IMAPClient::startMessageHeaders(const QList<qint64> &uids, const QUuid &accountId,
                                                     MailFolder folder)
{
    PendingHeaderRecords headers;
    startHeadersAndFlags(uids, {}, accountId, folder, headers);
    return headers;
}

QHash<qint64, MessageFlags> IMAPClient::startHeadersAndFlags(const QList<qint64> &headerUIDs,
                                                             const QList<qint64> &flagUIDs, const QUuid &accountId,
                                                             MailFolder folder, PendingHeaderRecords &headers)
{
    QList<QString> commands;
    PendingHeaderRecords::Asked asked;
    for (qsizetype start = 0; start < headerUIDs.size(); start += headerBatchSize) {
        const QList<qint64> batch = headerUIDs.mid(start, headerBatchSize);
        for (const qint64 uid : batch)
            asked.insert(uid, commands.size());
        commands.append(QStringLiteral("UID FETCH ") + IMAPWire::uidList(batch) + QStringLiteral(" (UID ")
                        + headerRecordItems());
    }
    for (qsizetype start = 0; start < flagUIDs.size(); start += flagBatchSize)
        commands.append(QStringLiteral("UID FETCH ") + IMAPWire::uidList(flagUIDs.mid(start, flagBatchSize))
                        + QStringLiteral(" (UID FLAGS)"));

    // This thread only takes the bytes in: the responses are read, and the records built, on the
    // builders while the next ones arrive.
    commandsPipelined(commands, [&](qsizetype replying, QByteArrayView responses) {
        headers.add(responses.toByteArray(), asked, replying, accountId, folder, !flagUIDs.isEmpty());
    });
    // Waits for the stretches to be read, not for the records to be built.
    return flagUIDs.isEmpty() ? QHash<qint64, MessageFlags>() : headers.flags();
}

std::optional<MailMessage> IMAPClient::fetchMessageHeader(qint64 uid, const QUuid &accountId, MailFolder folder)
{
    const QByteArray reply
        = commandBinary(QStringLiteral("UID FETCH ") + QString::number(uid) + QStringLiteral(" (") + headerRecordItems());
    const IMAPWire::ReadLimits limits = readLimits();
    const QList<FetchRecord> records = IMAPWire::parseFetchRecords(reply, limits);
    if (!records.isEmpty()) {
        const FetchRecord &record = records.first();
        const auto header = record.literal(headerFieldsItemName);
        if (!header)
            return std::nullopt;
        const auto prefix = record.literal(messageBytesItemName);
        return makeHeaderMessage(uid, accountId, folder, record.meta, *header,
                                 prefix ? std::optional<QByteArrayView>(*prefix) : std::nullopt);
    }

    // No FETCH record at all, so no item names the literals: the shortest is taken for the header
    // block and the longest for the message's first bytes.
    const auto literals = IMAPWire::unnamedLiterals(reply, limits);
    if (!literals)
        return std::nullopt;
    return makeHeaderMessage(uid, accountId, folder, QString::fromUtf8(reply), literals->shortest,
                             literals->longest ? std::optional<QByteArrayView>(*literals->longest) : std::nullopt);
}

QHash<qint64, MessageFlags> IMAPClient::fetchFlags(const QList<qint64> &uids)
{
    // No header record is asked for, so none is made for an account or a folder.
    PendingHeaderRecords none;
    return startHeadersAndFlags({}, uids, QUuid(), MailFolder::inbox, none);
}

QHash<qint64, MessageFlags> IMAPClient::fetchFlagsOf(const QList<qint64> &uids, std::optional<qint64> changedSince)
{
    QList<qint64> asked = uids;
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    QList<QString> commands;
    for (qsizetype start = 0; start < asked.size(); start += refreshBatchSize) {
        QString text = QStringLiteral("UID FETCH ") + IMAPWire::uidRanges(asked.mid(start, refreshBatchSize))
            + QStringLiteral(" (UID FLAGS)");
        if (changedSince)
            text += QStringLiteral(" (CHANGEDSINCE ") + QString::number(*changedSince) + QLatin1Char(')');
        commands.append(text);
    }
    // Tens of thousands of responses: read on the builders as they arrive, as the header fetch's are.
    PendingHeaderRecords read;
    commandsPipelined(commands, [&](qsizetype replying, QByteArrayView responses) {
        read.add(responses.toByteArray(), {}, replying, QUuid(), MailFolder::inbox, true);
    });
    QHash<qint64, MessageFlags> flags = read.flags();
    // Only UIDs of the list count: anything else (an unsolicited update) was not asked for.
    const QSet<qint64> listed(asked.cbegin(), asked.cend());
    flags.removeIf([&listed](const QHash<qint64, MessageFlags>::iterator &entry) { return !listed.contains(entry.key()); });
    return flags;
}

BodyPrefix IMAPClient::fetchBodyPrefix(qint64 uid, const QUuid &accountId, MailFolder folder, qint64 maxBytes)
{
    const QByteArray reply = commandBinary(
        wholeMessageFetch(uid, QStringLiteral("BODY.PEEK[]<0.") + QString::number(maxBytes) + QLatin1Char('>')));
    for (const FetchRecord &record : IMAPWire::parseFetchRecords(reply, readLimits())) {
        const auto body = record.literal(messageBytesItemName);
        if (!body)
            continue;
        const auto header = record.literal(headerFieldsItemName);
        if (!header)
            return {};
        // A message of maxBytes or more may have been cut; the on-demand download takes it whole.
        if (body->size() >= maxBytes)
            return {.message = std::nullopt, .tooLarge = true};
        return {.message = makeFullMessage(uid, accountId, folder, record.meta, QByteArrayView(*header), *body, true)};
    }
    return {};
}

std::optional<MailMessage> IMAPClient::fetchMessage(qint64 uid, const QUuid &accountId, MailFolder folder,
                                                    bool persistAttachments)
{
    const QByteArray reply = commandBinary(wholeMessageFetch(uid, QStringLiteral("BODY.PEEK[]")));
    const IMAPWire::ReadLimits limits = readLimits();
    const QList<FetchRecord> records = IMAPWire::parseFetchRecords(reply, limits);
    // A server may slip an unsolicited FETCH (a flag change made elsewhere) in before the record
    // asked for, so a record naming the UID wins over the first one.
    const auto named = std::find_if(records.cbegin(), records.cend(),
                                    [uid](const FetchRecord &record) { return record.uid == uid; });
    const FetchRecord *record = records.isEmpty() ? nullptr : named != records.cend() ? &*named : &records.first();
    std::optional<QByteArray> body;
    std::optional<QByteArray> headerFields; // without them the fields are read from the message itself
    if (record) {
        body = record->literal(messageBytesItemName);
        headerFields = record->literal(headerFieldsItemName);
    } else if (auto literals = IMAPWire::unnamedLiterals(reply, limits)) {
        body = literals->longest.value_or(literals->shortest);
        if (literals->longest)
            headerFields = std::move(literals->shortest);
    }
    if (!body)
        return std::nullopt;

    // The channel's reply ceiling lies a little above the download cap, so a message somewhat larger
    // still arrives and is cut here; only the cap's worth is ever handed to the MIME parser.
    const qsizetype cap = AttachmentLimits::messageDownloadCap;
    const QByteArrayView kept = QByteArrayView(*body).first(std::min(body->size(), cap));
    const QString meta = record ? record->meta : QString::fromUtf8(reply);

    MailMessage message = makeFullMessage(uid, accountId, folder, meta,
                                          headerFields ? std::optional<QByteArrayView>(*headerFields) : std::nullopt,
                                          kept, persistAttachments);
    if (body->size() > cap)
        message.bodyText = message.bodyText.value_or(QString()) + AttachmentLimits::downloadCapNote();
    return message;
}

} // namespace tavix
