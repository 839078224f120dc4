#pragma once

// A move the server made without saying the message's new UID leaves the message's later changes
// without a place to go: the old UID may already name another message. They wait until a sync
// finds the message in its new folder by its Message-ID; no UID is ever guessed. Pure functions.

#include "core/model/MailModels.h"
#include "core/model/MailMutation.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

namespace tavix::HeldMoves {

struct HeldMove {
    QUuid accountId{};
    MailFolder folder = MailFolder::inbox; // where the server put it
    QString internetMessageId{};

    friend bool operator==(const HeldMove &, const HeldMove &) = default;
};

// The ids (as the replay knew them) of the messages a replay moved without a new UID, each with
// its destination. `sent` is the group in the order it was sent.
QHash<QString, MailFolder> movedWithoutNewId(const QList<MailMutation> &sent, const MutationFlushResult &result);

// Old id -> new id of the held messages that `cache` now holds in their destination: a message of
// the same account whose server id names that folder and whose Message-ID is the held one. When
// several match, the highest UID wins: the moved message arrived there last.
QHash<QString, QString> findNewIds(const QHash<QString, HeldMove> &held, const QList<MailMessage> &cache);

} // namespace tavix::HeldMoves
