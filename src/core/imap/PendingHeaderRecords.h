#pragma once

#include "core/imap/IMAPResponseParsers.h"
#include "core/model/MailModels.h"

#include <QFuture>
#include <QList>
#include <QSet>
#include <QUuid>

namespace tavix {

// The header records of a fetch, built on worker threads while the session goes on with its next
// command: cleaning a record's texts for display costs several times more than reading it off the
// wire.
class PendingHeaderRecords {
public:
    // Starts building the records of one reply's FETCH responses to a fetch of `asked`: the first
    // response for each asked UID that carries the header-fields item's literal. Responses for
    // other UIDs, or without a UID, are skipped. The builders read the literals in the reply's own
    // bytes, which they keep until they are done, so no message's bytes are copied out of it.
    void add(const QByteArray &reply, const IMAPWire::ReadLimits &limits, QSet<qint64> asked, const QUuid &accountId,
             MailFolder folder);
    // How many records are being built: the number of messages results() gives.
    qsizetype size() const { return m_count; }
    // Waits for the building to end; the messages in the server's order.
    QList<MailMessage> results();

private:
    QList<QFuture<MailMessage>> m_batches;
    qsizetype m_count = 0;
};

} // namespace tavix
