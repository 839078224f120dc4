#include "core/imap/PendingHeaderRecords.h"

#include "core/imap/IMAPMessageRecords.h"

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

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

struct HeaderRecord {
    // The reply the literals below are views of.
    QByteArray reply;
    qint64 uid = 0;
    QString meta;
    QByteArray header;
    std::optional<QByteArray> prefix;
};

} // namespace

void PendingHeaderRecords::add(const QByteArray &reply, const IMAPWire::ReadLimits &limits, QSet<qint64> asked,
                               const QUuid &accountId, MailFolder folder)
{
    QList<FetchRecord> records = IMAPWire::parseFetchRecordsSharing(reply, limits);
    QList<HeaderRecord> built;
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
        built.append(
            {reply, *record.uid, std::move(record.meta), std::move(*header), record.literal(messageBytesItemName)});
    }
    const auto build = [accountId, folder](const HeaderRecord &record) {
        return makeHeaderMessage(record.uid, accountId, folder, record.meta, record.header,
                                 record.prefix ? std::optional<QByteArrayView>(*record.prefix) : std::nullopt);
    };
    m_count += built.size();
    m_batches.append(QtConcurrent::mapped(&recordPool(), std::move(built), build));
}

QList<MailMessage> PendingHeaderRecords::results()
{
    QList<MailMessage> messages;
    messages.reserve(m_count);
    for (QFuture<MailMessage> &batch : m_batches)
        messages.append(batch.results());
    return messages;
}

} // namespace tavix
