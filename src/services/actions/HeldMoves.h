#pragma once

// A move the server made without saying the message's new UID leaves the message's later changes
// without a place to go: the old UID may already name another message. The move stays in the
// journal, held (MailMutation::held), and the changes wait behind it until the next replay searches
// its new folder for its Message-ID, or a sync brings it from there first; no UID is ever guessed.
// Pure functions.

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

// Old id -> new id of the held messages that `cache` now holds: a message of the same account
// whose server id names the folder it is shown in and whose Message-ID is the held one. A copy in
// the held move's destination comes first (the move was made); elsewhere, the message may have
// moved on (a later move of ours made before a kill, or another client's). Among equals the highest
// UID wins: the message arrived there last.
QHash<QString, QString> findNewIds(const QHash<QString, HeldMove> &held, const QList<MailMessage> &cache);

// Whether the message of journal[index], a move that was sent from sourceId, lies in `folder` by
// our own doing: the move left it there (it was there when the user moved it), or an earlier entry
// of the same message, by id or Message-ID, moved it there. A message found anywhere else was moved
// by another client.
bool placedByOwnChanges(const QList<MailMutation> &journal, qsizetype index, const QString &sourceId,
                        MailFolder folder);

// Whether a later entry of the message of journal[index], by id or Message-ID, moves it on.
bool movedOnLater(const QList<MailMutation> &journal, qsizetype index);

} // namespace tavix::HeldMoves
