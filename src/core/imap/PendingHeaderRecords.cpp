#include "core/imap/PendingHeaderRecords.h"

#include "core/imap/IMAPMessageRecords.h"

#include <QThread>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tavix {

namespace {

// One core is left to the rest of the application. Nothing in this pool waits on anything, so a
// fetch waiting for it can never starve it.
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

constexpr qsizetype recordsPerTask = 4;

struct HeaderRecord {
    // The reply the literals below are views of.
    QByteArray reply;
    qint64 uid = 0;
    QString meta;
    QByteArray header;
    std::optional<QByteArray> prefix;
};

} // namespace

void PendingHeaderRecords::add(QByteArray responses, const Asked &asked, qsizetype replying, const QUuid &accountId,
                               MailFolder folder, bool keepFlags)
{
    // Everything the task needs is its own: a failed fetch may leave it running after this ends.
    m_stretches.append(QtConcurrent::run(&recordPool(), [responses = std::move(responses), asked, replying, accountId,
                                                         folder, keepFlags] {
        Stretch stretch;
        QList<HeaderRecord> built;
        QSet<qint64> taken;
        // Records are looked at one by one as the walk closes them: a stretch of empty lists or of
        // records nobody asked for leaves nothing behind.
        IMAPWire::forEachFetchRecordSharing(responses, {}, [&](FetchRecord &&record) {
            // The header block is the literal of the header-fields item, whatever else the record
            // carries as literals (a file name inside BODYSTRUCTURE, say).
            auto header = record.literal(headerFieldsItemName);
            if (!header) {
                if (keepFlags && record.uid)
                    stretch.flags.append({*record.uid, IMAPWire::flags(record.meta)});
                return;
            }
            // A server may answer with records for messages nobody asked about, as many as a reply
            // holds: they would become mail the user never had, each one cleaned for display and
            // later downloaded.
            const auto askedBy = record.uid ? asked.constFind(*record.uid) : asked.cend();
            if (askedBy == asked.cend() || *askedBy < replying)
                return;
            // Only the first record of a UID stands (results()), so a repeated one is never built:
            // a message costs far more than the few bytes that repeat its record.
            if (taken.contains(*record.uid))
                return;
            taken.insert(*record.uid);
            stretch.uids.append(*record.uid);
            built.append({responses, *record.uid, std::move(record.meta), std::move(*header),
                          record.literal(messageBytesItemName)});
        });
        // A few records a task, so the last responses of a fetch are built side by side.
        for (qsizetype start = 0; start < built.size(); start += recordsPerTask) {
            stretch.builds.append(
                QtConcurrent::run(&recordPool(), [accountId, folder, records = built.mid(start, recordsPerTask)] {
                    QList<MailMessage> messages;
                    messages.reserve(records.size());
                    for (const HeaderRecord &record : records)
                        messages.append(makeHeaderMessage(record.uid, accountId, folder, record.meta, record.header,
                                                          record.prefix ? std::optional<QByteArrayView>(*record.prefix)
                                                                        : std::nullopt));
                    return messages;
                }));
        }
        return stretch;
    }));
}

QHash<qint64, MessageFlags> PendingHeaderRecords::flags()
{
    QHash<qint64, MessageFlags> flags;
    for (QFuture<Stretch> &stretch : m_stretches) {
        for (const auto &[uid, found] : stretch.result().flags)
            flags.insert(uid, found);
    }
    return flags;
}

qsizetype PendingHeaderRecords::size()
{
    QSet<qint64> uids;
    for (QFuture<Stretch> &stretch : m_stretches) {
        for (const qint64 uid : stretch.result().uids)
            uids.insert(uid);
    }
    return uids.size();
}

QList<MailMessage> PendingHeaderRecords::results()
{
    QList<MailMessage> messages;
    // A server may repeat a record; the first one stands.
    QSet<qint64> taken;
    for (QFuture<Stretch> &future : m_stretches) {
        Stretch stretch = future.result();
        qsizetype next = 0;
        for (QFuture<QList<MailMessage>> &build : stretch.builds) {
            for (MailMessage &message : build.result()) {
                const qint64 uid = stretch.uids[next++];
                if (!taken.contains(uid)) {
                    taken.insert(uid);
                    messages.append(std::move(message));
                }
            }
        }
    }
    return messages;
}

} // namespace tavix
