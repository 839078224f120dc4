#include "core/imap/PendingHeaderRecords.h"

#include "core/imap/IMAPMessageRecords.h"

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tavix {

namespace {

// One core is left to the rest of the application. Nothing in this pool waits on anything, so a
// fetch waiting for it can never starve it: a reply's reading hands its records on to the pool and
// ends.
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

QList<HeaderRecord> headerRecords(QList<FetchRecord> records, QSet<qint64> asked)
{
    QList<HeaderRecord> kept;
    for (FetchRecord &record : records) {
        // A server may answer with records for messages nobody asked about, as many as a reply
        // holds: they would become mail the user never had, each one cleaned for display and
        // later downloaded. So may it repeat a record; the first one stands.
        if (!record.uid || !asked.contains(*record.uid))
            continue;
        // The header block is the literal of the header-fields item, whatever else the record
        // carries as literals (a file name inside BODYSTRUCTURE, say).
        auto header = record.literal(headerFieldsItemName);
        if (!header)
            continue;
        asked.remove(*record.uid);
        kept.append({*record.uid, std::move(record.meta), std::move(*header), record.literal(messageBytesItemName)});
    }
    return kept;
}

} // namespace

void PendingHeaderRecords::add(QByteArray reply, QSet<qint64> asked, const QUuid &accountId, MailFolder folder)
{
    // The reply is whole by now: its reading needs no abandon flag, which belongs to a session
    // that may be gone before the reading ends.
    m_batches.append(QtConcurrent::run(&recordPool(), [reply = std::move(reply), asked = std::move(asked), accountId,
                                                       folder]() {
        QList<HeaderRecord> records = headerRecords(IMAPWire::parseFetchRecords(reply), asked);
        const auto build = [accountId, folder](const HeaderRecord &record) {
            return makeHeaderMessage(record.uid, accountId, folder, record.meta, record.header,
                                     record.prefix ? std::optional<QByteArrayView>(*record.prefix) : std::nullopt);
        };
        const qsizetype count = records.size();
        return Batch{QtConcurrent::mapped(&recordPool(), std::move(records), build), count};
    }));
}

void PendingHeaderRecords::finishReading()
{
    m_count = 0;
    for (QFuture<Batch> &batch : m_batches)
        m_count += batch.result().count;
}

QList<MailMessage> PendingHeaderRecords::results()
{
    QList<MailMessage> messages;
    messages.reserve(m_count);
    for (QFuture<Batch> &batch : m_batches)
        messages.append(batch.result().building.results());
    return messages;
}

} // namespace tavix
