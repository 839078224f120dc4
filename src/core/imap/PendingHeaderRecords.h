#pragma once

#include "core/imap/IMAPResponseParsers.h"
#include "core/model/MailModels.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QSet>
#include <QUuid>

namespace tavix {

// The header records of a fetch, read and built on worker threads while the session goes on with
// its next command: reading a reply's FETCH responses and cleaning each record's texts for display
// cost more than receiving them.
class PendingHeaderRecords {
public:
    // Starts reading one reply to a fetch of `asked`, then building the records of its FETCH
    // responses: the first response for each asked UID that carries the header-fields item's
    // literal. Responses for other UIDs, or without a UID, are skipped.
    void add(QByteArray reply, QSet<qint64> asked, const QUuid &accountId, MailFolder folder);
    // Waits for every reply to be read; throws what reading one threw (a reply with far more in it
    // than was asked for).
    void finishReading();
    // How many records are being built: the number of messages results() gives. Known once
    // finishReading() has returned.
    qsizetype size() const { return m_count; }
    // Waits for the building to end; the messages in the server's order.
    QList<MailMessage> results();

private:
    // One reply's records, built on the pool once the reply has been read.
    struct Batch {
        QFuture<MailMessage> building;
        qsizetype count = 0;
    };

    QList<QFuture<Batch>> m_batches;
    qsizetype m_count = 0;
};

} // namespace tavix
