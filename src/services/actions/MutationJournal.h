#pragma once

// The pure rules of the change journal: how a new change joins the pending ones, what a replay's
// answer does to them, and how ids the server changed are followed. The store calls these on its
// own journal; nothing here reads a file, a clock or the network.

#include "core/model/MailModels.h"
#include "core/model/MailMutation.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace tavix::MutationJournal {

// Moves and deletes change where a message lives; read and star changes only mark it.
bool isMoveOrDelete(const MailMutationKind &kind);

// What a new change needs to know of the journal without walking it: which messages have a read
// or star change pending, and how many moves and deletes wait. Kept beside the journal, so that
// queueing one change costs the same whatever the journal's length.
class Index {
public:
    Index() = default;
    explicit Index(const QList<MailMutation> &journal);

    bool hasPendingMoveOrDelete() const { return m_movesAndDeletes > 0; }
    bool hasSameKind(const QString &messageId, const MailMutationKind &kind) const;
    void added(const MailMutation &mutation);
    void removed(const MailMutation &mutation);

private:
    enum Flag : quint8 { seen = 1, flagged = 2 };
    static quint8 flagOf(const MailMutationKind &kind);
    QHash<QString, quint8> m_flags; // message id -> Flag bits of its pending read and star changes
    qsizetype m_movesAndDeletes = 0;
};

// Appends `mutation` after removing the pending change of the same message it supersedes: a read
// change replaces the message's earlier read change, a star change its star change; moves and
// deletes are always kept. The other entries keep their order.
void enqueue(QList<MailMutation> &journal, Index &index, MailMutation mutation);
// The same for a batch, as if each were queued in turn, in one pass over the journal.
void enqueueAll(QList<MailMutation> &journal, Index &index, QList<MailMutation> mutations);

// Which changes of a replayed group the server did not settle because it refused them (or the
// session broke while they were under way): only those count an attempt. The result lists the
// ids of the entries that reached `limit` attempts and were removed.
QList<MailMutation> countFailedAttempts(QList<MailMutation> &journal, const QSet<QUuid> &failed, qint64 limit);

// Removes the settled entries and re-points the remaining entries of moved messages at their ids
// at the end of each chain (a replay that moved a message twice reports both moves).
void applyReplay(QList<MailMutation> &journal, const MutationFlushResult &result);

// The id the message has now: old ids are followed through the map until one has no entry or the
// walk comes back to an id it passed.
QString resolve(const QHash<QString, QString> &remaps, const QString &messageId);

// The old ids whose server copies a sync must not bring back: the message they lead to is gone
// from the cache, or lies in Archive or Trash. `folderOf` gives a cached message's folder.
QSet<QString> stillRetired(const QHash<QString, QString> &remaps,
                           const std::function<std::optional<MailFolder>(const QString &)> &folderOf);

} // namespace tavix::MutationJournal
