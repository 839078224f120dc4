// The reading commands of an account fetch on the selected mailbox: UID listing, header records
// and flags. None of them connects, selects or closes anything.

#include "core/imap/IMAPClient.h"

#include "core/imap/IMAPMessageRecords.h"
#include "core/mail/OlderMailWindow.h"

#include <QFuture>
#include <QThread>
#include <QThreadPool>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>

namespace tavix {

namespace {

constexpr qsizetype headerBatchSize = 50;
constexpr qsizetype flagBatchSize = 200;

const QString gmailArchiveQuery = QStringLiteral("in:all -in:inbox -in:spam -in:trash -in:drafts");

// UIDs are always spelled out, never as ranges.
QString uidList(const QList<qint64> &uids)
{
    QStringList numbers;
    numbers.reserve(uids.size());
    for (const qint64 uid : uids)
        numbers.append(QString::number(uid));
    return numbers.join(QLatin1Char(','));
}

QString headerRecordItems()
{
    return QStringLiteral("FLAGS INTERNALDATE BODYSTRUCTURE ") + QLatin1String(headerFieldsFetchItem)
        + QStringLiteral(" BODY.PEEK[]<0.8192>)");
}

// Building a header record cleans its texts for display, which costs several times more than
// reading it off the wire; the records of one batch are built here while the next command is on
// its way. One core is left to the rest of the application. Nothing in this pool waits on
// anything, so a fetch waiting for it can never starve it.
Q_GLOBAL_STATIC(QThreadPool, recordBuilders)

QThreadPool &recordPool()
{
    static const bool sized = [] {
        recordBuilders->setMaxThreadCount(std::max(2, QThread::idealThreadCount() - 1));
        return true;
    }();
    Q_UNUSED(sized);
    return *recordBuilders;
}

struct HeaderRecord {
    qint64 uid = 0;
    QString meta;
    QByteArray header;
    std::optional<QByteArray> prefix;
};

QList<qint64> lastOf(QList<qint64> uids, qint64 limit)
{
    std::sort(uids.begin(), uids.end());
    const qsizetype keep = std::clamp<qint64>(limit, 0, uids.size());
    return uids.sliced(uids.size() - keep);
}

} // namespace

QList<qint64> IMAPClient::searchGmailArchive(qint64 limit)
{
    return lastOf(IMAPWire::parseUIDs(commandBinary(QStringLiteral("UID SEARCH X-GM-RAW \"") + gmailArchiveQuery
                                                   + QLatin1Char('"')),
                                      {.abandoned = &m_connection.abandonedFlag()}),
                  limit);
}

ServerUIDWindow IMAPClient::listMessageUIDs(MailFolder folder, MailProvider provider, qint64 limit,
                                            std::optional<Date> since)
{
    const bool gmailArchive = folder == MailFolder::archive && provider == MailProvider::gmail;
    const QList<qint64> newest = gmailArchive
        ? searchGmailArchive(limit)
        : lastOf(IMAPWire::parseUIDs(commandBinary(QStringLiteral("UID SEARCH ALL")),
                                     {.abandoned = &m_connection.abandonedFlag()}),
                 limit);
    if (!since)
        return ServerUIDWindow::searched(newest, {});

    const QTimeZone here = QTimeZone::systemTimeZone();
    const QString search = gmailArchive
        ? QString(QStringLiteral("UID SEARCH X-GM-RAW \"") + gmailArchiveQuery + QStringLiteral(" after:")
                  + OlderMailWindow::gmailAfter(*since, here) + QLatin1Char('"'))
        : QString(QStringLiteral("UID SEARCH SINCE ") + OlderMailWindow::imapSince(*since, here));
    return ServerUIDWindow::searched(newest, IMAPWire::parseUIDs(commandBinary(search),
                                                                 {.abandoned = &m_connection.abandonedFlag()}));
}

QList<MailMessage> PendingHeaderRecords::results()
{
    QList<MailMessage> messages;
    messages.reserve(m_count);
    for (QFuture<MailMessage> &batch : m_batches)
        messages.append(batch.results());
    return messages;
}

QList<MailMessage> IMAPClient::fetchMessageHeaders(const QList<qint64> &uids, const QUuid &accountId,
                                                   MailFolder folder)
{
    return startMessageHeaders(uids, accountId, folder).results();
}

PendingHeaderRecords IMAPClient::startMessageHeaders(const QList<qint64> &uids, const QUuid &accountId,
                                                     MailFolder folder)
{
    const auto build = [accountId, folder](const HeaderRecord &record) {
        return makeHeaderMessage(record.uid, accountId, folder, record.meta, record.header,
                                 record.prefix ? std::optional<QByteArrayView>(*record.prefix) : std::nullopt);
    };
    const IMAPWire::ReadLimits limits{.abandoned = &m_connection.abandonedFlag()};
    PendingHeaderRecords pending;
    for (qsizetype start = 0; start < uids.size(); start += headerBatchSize) {
        const QByteArray reply = commandBinary(QStringLiteral("UID FETCH ") + uidList(uids.mid(start, headerBatchSize))
                                               + QStringLiteral(" (UID ") + headerRecordItems());
        QList<HeaderRecord> records;
        for (FetchRecord &record : IMAPWire::parseFetchRecords(reply, limits)) {
            // The header block is the literal of the header-fields item, whatever else the record
            // carries as literals (a file name inside BODYSTRUCTURE, say).
            auto header = record.literal(headerFieldsItemName);
            if (!record.uid || !header)
                continue;
            records.append({*record.uid, std::move(record.meta), std::move(*header), record.literal(messageBytesItemName)});
        }
        pending.m_count += records.size();
        pending.m_batches.append(QtConcurrent::mapped(&recordPool(), std::move(records), build));
    }
    return pending;
}

std::optional<MailMessage> IMAPClient::fetchMessageHeader(qint64 uid, const QUuid &accountId, MailFolder folder)
{
    const QByteArray reply
        = commandBinary(QStringLiteral("UID FETCH ") + QString::number(uid) + QStringLiteral(" (") + headerRecordItems());
    const IMAPWire::ReadLimits limits{.abandoned = &m_connection.abandonedFlag()};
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
    const IMAPWire::ReadLimits limits{.abandoned = &m_connection.abandonedFlag()};
    QHash<qint64, MessageFlags> flags;
    for (qsizetype start = 0; start < uids.size(); start += flagBatchSize) {
        const QByteArray reply = commandBinary(QStringLiteral("UID FETCH ") + uidList(uids.mid(start, flagBatchSize))
                                               + QStringLiteral(" (UID FLAGS)"));
        // Records are not matched against the UIDs asked for: an unsolicited update counts too.
        for (const FetchRecord &record : IMAPWire::parseFetchRecords(reply, limits)) {
            if (record.uid)
                flags.insert(*record.uid, {record.meta.contains(QLatin1String("\\Seen")),
                                           record.meta.contains(QLatin1String("\\Flagged"))});
        }
    }
    return flags;
}

} // namespace tavix
