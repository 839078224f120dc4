#pragma once

// Who each cached message is from and to, by normalized address: the sender and the To recipients
// of every message, parsed once per version of the message. Counting the contacts' mail and
// finding one person's messages are then look-ups rather than passes that parse every To header
// again. Immutable once built, so a worker and the main thread may read one index together.

#include "core/base/Date.h"
#include "core/model/MailModels.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

namespace tavix {

class PeopleMailIndex {
public:
    // What the index reads of a message: cheap to gather from a large cache.
    struct Source {
        QString id{};
        QUuid accountId{};
        QString fromName{};
        QString fromEmail{};
        QString to{};
        Date date{};

        static Source of(const MailMessage &message)
        {
            return {message.id, message.accountId, message.fromName, message.fromEmail, message.to, message.date};
        }
    };

    // One party of one message: the sender, or an entry of the To header.
    struct Party {
        qint32 message = 0; // position of the message in the array indexed
        QString name{};     // as the message gives it, not cleaned
    };

    PeopleMailIndex() = default;

    // Messages whose id, sender and To are the same in `previous` (an index of an earlier version
    // of the array, in any order) take its parse instead of parsing again.
    static PeopleMailIndex build(QList<Source> messages, const PeopleMailIndex *previous = nullptr);
    static PeopleMailIndex build(const QList<MailMessage> &messages);

    qsizetype size() const { return m_messages.size(); }
    const Source &message(qsizetype position) const { return m_messages[position]; }

    // The parties with that address, normalized (trimmed and lower-cased) as given, in message
    // order and, within a message, sender first, then To in header order. A message naming the
    // address twice has two parties. Empty for an empty address.
    QList<Party> partiesOf(const QString &normalizedEmail) const;
    // The positions of the messages sent by the address (taken as typed) or addressed to it in To,
    // each once, newest first; equal dates keep their order in the array.
    QList<qsizetype> positionsNewestFirst(const QString &email) const;

private:
    struct ParsedParty {
        QString key; // the normalized address; may be empty
        QString name;
    };

    QList<Source> m_messages;
    // The parties of message i are m_parties[m_partyStart[i] .. m_partyStart[i + 1]).
    QList<qint32> m_partyStart;
    QList<ParsedParty> m_parties;
    // Every non-empty address to the parties holding it, ascending.
    QHash<QString, QList<qint32>> m_byAddress;
    // Which message each party belongs to.
    QList<qint32> m_partyMessage;
};

} // namespace tavix
