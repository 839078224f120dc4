#pragma once

#include "core/imap/IMAPResponseParsers.h"
#include "core/model/MailModels.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QUuid>

namespace tavix {

// The header records (and flags) of a fetch, read and built on worker threads while the session
// goes on reading: cleaning a record's texts for display costs several times more than reading it
// off the wire, and even reading the records would slow the thread that takes the bytes in.
class PendingHeaderRecords {
public:
    // The UIDs a fetch asks header records for, each with the index of the command that asks.
    using Asked = QHash<qint64, qsizetype>;

    // Hands over a stretch of whole FETCH responses that arrived while the reply to command
    // `replying` was awaited. A response becomes a record when it carries the header-fields item's
    // literal and its UID was asked for by that command or a later one: a server may send a later
    // command's data early, but not an earlier one's late. With `keepFlags`, the other responses
    // with a UID give flags (an unsolicited update counts too). The builders read the literals in
    // `responses` itself, so no message's bytes are copied out of it.
    void add(QByteArray responses, const Asked &asked, qsizetype replying, const QUuid &accountId, MailFolder folder,
             bool keepFlags);
    // The flags read from the stretches, a later response for a UID winning; waits until every
    // stretch is read (not built).
    QHash<qint64, MessageFlags> flags();
    // How many messages results() gives; waits until every stretch is read.
    qsizetype size();
    // Waits for the building to end; the messages in the server's order, the first record for a
    // UID standing.
    QList<MailMessage> results();

    // What one stretch gave: the UIDs of its records in order, their builds (a few records each),
    // and its flag responses.
    struct Stretch {
        QList<qint64> uids;
        QList<QFuture<QList<MailMessage>>> builds;
        QList<std::pair<qint64, MessageFlags>> flags;
    };

private:
    QList<QFuture<Stretch>> m_stretches;
};

} // namespace tavix
