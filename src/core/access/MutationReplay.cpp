#include "core/access/MutationReplay.h"

#include "core/imap/MailboxRoles.h"
#include "core/mail/MailThreadKey.h"
#include "core/model/MailClientError.h"
#include "core/model/StoredMessageRef.h"
#include "core/store/MailboxValidityStore.h"

#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <utility>

#include <variant>

namespace tavix::MutationReplay {
namespace {

using Case = MailClientError::Case;

// What one replayed change did to its message.
struct MutationOutcome {
    std::optional<MailFolder> movedTo{}; // set for a move and a delete into the trash
    std::optional<qint64> newUID{};      // the message's UID there, when the server reported it
};

bool isRefusal(const MailClientError &error)
{
    return error.errorCase() == Case::protocolError;
}

// Replays one change on the selected mailbox.
struct ApplyOne {
    IMAPClient &client;
    qint64 uid;
    const MailAccount &account;
    const QList<ListedMailbox> &boxes;

    MutationOutcome operator()(const MailMutationKind::Seen &seen) const { return store(seen.value, u"\\Seen"); }
    MutationOutcome operator()(const MailMutationKind::Flagged &flagged) const
    {
        return store(flagged.value, u"\\Flagged");
    }
    MutationOutcome operator()(const MailMutationKind::Move &move) const
    {
        return moveTo(move.folder, QStringLiteral("No ") + rawValue(move.folder)
                                       + QStringLiteral(" mailbox is available on the server."));
    }
    MutationOutcome operator()(const MailMutationKind::Delete &deletion) const
    {
        if (!deletion.permanent)
            return moveTo(MailFolder::trash, QStringLiteral("No trash mailbox is available on the server."));
        client.deleteMessage(uid);
        return {};
    }

    MutationOutcome store(bool set, QStringView flag) const
    {
        client.storeFlag(uid, flag, set);
        return {};
    }
    MutationOutcome moveTo(MailFolder folder, const QString &noMailbox) const
    {
        const auto mailbox = MailboxRoles::mailboxName(folder, account.provider, boxes);
        if (!mailbox)
            throw MailClientError::protocolError(noMailbox);
        return {folder, client.moveMessage(uid, *mailbox)};
    }
};

// Read and star changes wait in batches, one per mailbox, flag and value, and go out as one UID
// STORE per batch. A message's changes still reach the server in the user's order: a change joins
// a batch only when no earlier change of its message sits in a later batch, and every move or
// delete sends the batches first.
class Replay {
public:
    Replay(IMAPClient &client, const MailAccount &account, const QList<MailMutation> &mutations,
           const QHash<QString, QString> &internetMessageIds)
        : m_client(client), m_account(account), m_mutations(mutations), m_internetMessageIds(internetMessageIds),
          m_boxes(client.mailboxes(account))
    {
        m_workingIds.reserve(mutations.size());
        m_messageKeys.reserve(mutations.size());
        for (const MailMutation &mutation : mutations) {
            m_workingIds.append(mutation.messageId);
            const QString internetMessageId =
                mutation.held ? mutation.held->internetMessageId : internetMessageIds.value(mutation.messageId);
            m_messageKeys.append(MailThreadKey::normalizeMessageId(internetMessageId).value_or(QString()));
        }
    }

    MutationFlushResult run()
    {
        confirmFlagTargets();
        for (qsizetype i = 0; i < m_mutations.size() && !m_broken; ++i)
            take(i);
        if (!m_broken)
            sendBatches();
        return std::move(m_result);
    }

private:
    struct Entry {
        qsizetype index; // into the mutations
        qint64 uid;
    };
    struct Batch {
        QString mailbox;
        MailFolder folder;
        QStringView flag;
        bool set;
        QList<Entry> entries;
    };

    // UIDs per STORE, so that a command line stays well inside what servers accept.
    static constexpr qsizetype uidsPerStore = 500;

    void take(qsizetype i)
    {
        const MailMutation &mutation = m_mutations[i];
        const QString &workingId = m_workingIds[i];
        if (isHeldBack(i)) {
            holdBack(i);
            return;
        }
        const auto ref = StoredMessageRef::fromMessageId(workingId);
        if (!ref || ref->accountId != m_account.id) {
            m_result.settled.insert(mutation.id);
            return;
        }
        if (mutation.held) {
            findHeld(i);
            return;
        }
        if (m_resetFolders.contains(ref->folder)) {
            m_result.settled.insert(mutation.id);
            m_result.invalidatedFolders.insert(ref->folder);
            return;
        }
        // A move to where the message already is has nothing to do (a move made twice, the
        // first one's answer lost).
        if (movesWithin(mutation.kind, ref->folder)) {
            m_result.settled.insert(mutation.id);
            return;
        }
        const auto mailbox = MailboxRoles::mailboxName(ref->folder, m_account.provider, m_boxes);
        if (!mailbox) {
            // The source mailbox is gone: this change waits, the rest go on. Nothing was tried, so
            // no attempt is counted against it.
            holdBack(i);
            return;
        }
        // Likewise a move to a mailbox the server does not have: nothing is sent, so nothing is
        // counted, and the folder is named to the user.
        if (const auto destination = mutation.kind.destination();
            destination && !MailboxRoles::mailboxName(*destination, m_account.provider, m_boxes)) {
            holdBack(i);
            m_result.missingMailboxes.insert(*destination);
            return;
        }
        if (const auto flag = flagChange(mutation.kind)) {
            batch(i, *mailbox, ref->folder, ref->uid, flag->first, flag->second);
            return;
        }
        sendBatches();
        if (!m_broken)
            applySingle(i, *mailbox, ref->folder, ref->uid);
    }

    // Change i waits for the next replay, and so do the later changes of its message: those under
    // the same id, and those under another id of the same Message-ID (after a kill the journal may
    // name one message by two ids, the store having listed it before and after a move). The
    // earlier changes under another id go on: they come before i.
    void holdBack(qsizetype i)
    {
        m_heldBack.insert(m_workingIds[i]);
        const QString &key = m_messageKeys[i];
        if (!key.isEmpty() && !m_heldBackFrom.contains(key))
            m_heldBackFrom.insert(key, i);
    }
    bool isHeldBack(qsizetype i) const
    {
        if (m_heldBack.contains(m_workingIds[i]))
            return true;
        const auto from = m_heldBackFrom.constFind(m_messageKeys[i]);
        return !m_messageKeys[i].isEmpty() && from != m_heldBackFrom.cend() && *from < i;
    }

    static bool movesWithin(const MailMutationKind &kind, MailFolder folder) { return kind.destination() == folder; }

    // A held move: the server moved the message without naming its new UID. Its Message-ID is
    // looked for in the whole destination, then where the message's later moves, or another
    // client, may have taken it; once found, its later changes follow it there in this call.
    // Only when every mailbox searched answered without it is it lost. A refused or broken search
    // leaves it held with no attempt counted: dropped, it would let the changes behind it go to
    // the old UID.
    void findHeld(qsizetype i)
    {
        const MailMutation &mutation = m_mutations[i];
        const QString workingId = m_workingIds[i];
        QList<MailFolder> folders{mutation.held->folder};
        addLaterDestinations(i, folders);
        const Located located = locate(mutation.held->internetMessageId, folders);
        if (located.broken) {
            m_broken = true;
            return;
        }
        if (!located.found && !located.everyAnswered) {
            holdBack(i);
            return;
        }
        if (!located.found) {
            m_result.settled.insert(mutation.id);
            m_result.heldLost.insert(mutation.id);
            holdBack(i);
            return;
        }
        const auto [folder, uid] = *located.found;
        const QString newId = StoredMessageRef::makeId(m_account.id, folder, uid);
        if (newId != workingId)
            remapFrom(i, workingId, newId);
        // A move the server made nothing of still has to be made when the message lies where our
        // own changes left it: where the user saw it when moving it, or where an earlier change of
        // ours sent it (a replay whose answer a kill took away moved it on and back). Found
        // anywhere else, another client moved it, and that move stands.
        const bool stillToMake = !mutation.held->moved && folder != mutation.held->folder
            && placedByUs(i, workingId, folder) && !movedOnLater(i, newId);
        if (!stillToMake)
            m_result.settled.insert(mutation.id);
        followOtherIds(i, newId);
        if (stillToMake && !m_broken) {
            m_workingIds[i] = newId;
            sendAgain(i, folder, uid);
        }
    }

    // Whether the journal put the message of change i, known as workingId when its move went
    // out, in this folder: it lay there when the move was made, or an earlier change of this call
    // of the same message (by id or Message-ID) moved it there.
    bool placedByUs(qsizetype i, const QString &workingId, MailFolder folder) const
    {
        if (const auto ref = StoredMessageRef::fromMessageId(workingId); ref && ref->folder == folder)
            return true;
        const QString &key = m_messageKeys[i];
        for (qsizetype earlier = 0; earlier < i; ++earlier) {
            const bool sameMessage = m_mutations[earlier].messageId == m_mutations[i].messageId
                || (!key.isEmpty() && m_messageKeys[earlier] == key);
            if (sameMessage && m_mutations[earlier].kind.destination() == folder)
                return true;
        }
        return false;
    }

    // Whether a later move of this call takes the message of change i, now under id, on anyway:
    // under that id, the one it left, or another of its Message-ID.
    bool movedOnLater(qsizetype i, const QString &id) const
    {
        const QString &key = m_messageKeys[i];
        for (qsizetype later = i + 1; later < m_mutations.size(); ++later) {
            const bool sameMessage = m_workingIds[later] == id || m_workingIds[later] == m_workingIds[i]
                || (!key.isEmpty() && m_messageKeys[later] == key);
            if (sameMessage && m_mutations[later].kind.destination())
                return true;
        }
        return false;
    }

    // Held move i, its message found in folder under uid, goes again from there.
    void sendAgain(qsizetype i, MailFolder folder, qint64 uid)
    {
        const auto mailbox = MailboxRoles::mailboxName(folder, m_account.provider, m_boxes);
        const auto destination = m_mutations[i].kind.destination();
        if (!mailbox || (destination && !MailboxRoles::mailboxName(*destination, m_account.provider, m_boxes))) {
            holdBack(i);
            if (mailbox && destination)
                m_result.missingMailboxes.insert(*destination);
            return;
        }
        sendBatches();
        if (!m_broken)
            applySingle(i, *mailbox, folder, uid);
    }

    // The message of held move i, found under newId: its later changes under another id of the
    // same Message-ID (the journal naming it by two ids) follow it there when that id's UID is
    // gone. One still there is another copy of the message, and keeps its changes.
    void followOtherIds(qsizetype i, const QString &newId)
    {
        const QString &key = m_messageKeys[i];
        if (key.isEmpty())
            return;
        QStringList others;
        for (qsizetype later = i + 1; later < m_mutations.size(); ++later) {
            if (m_messageKeys[later] == key && m_workingIds[later] != newId && !others.contains(m_workingIds[later]))
                others.append(m_workingIds[later]);
        }
        for (const QString &other : std::as_const(others)) {
            const auto ref = StoredMessageRef::fromMessageId(other);
            if (!ref || ref->accountId != m_account.id)
                continue;
            const auto mailbox = MailboxRoles::mailboxName(ref->folder, m_account.provider, m_boxes);
            if (!mailbox)
                continue;
            try {
                if (!select(*mailbox, ref->folder) || !m_client.existingUIDs({ref->uid}).isEmpty())
                    continue;
            } catch (const MailClientError &error) {
                if (error.errorCase() == Case::authenticationFailed)
                    throw;
                m_selected.reset();
                if (!isRefusal(error)) {
                    m_broken = true;
                    return;
                }
                continue;
            }
            remapFrom(i, other, newId);
        }
    }

    // Where the message's later moves of this call take it, after the folders given.
    void addLaterDestinations(qsizetype i, QList<MailFolder> &folders) const
    {
        for (qsizetype later = i + 1; later < m_mutations.size(); ++later) {
            if (m_workingIds[later] != m_workingIds[i])
                continue;
            if (const auto destination = m_mutations[later].kind.destination(); destination && !folders.contains(*destination))
                folders.append(*destination);
        }
    }

    struct Located {
        std::optional<std::pair<MailFolder, qint64>> found{};
        bool everyAnswered = true; // false: a search was refused, so not finding it proves nothing
        bool broken = false;       // the session failed
    };

    // The message of this Message-ID: looked for in the folders given, then in the Inbox, Archive
    // and Trash; in the first that has it, its copy that arrived last.
    Located locate(const QString &internetMessageId, QList<MailFolder> folders)
    {
        for (const MailFolder folder : {MailFolder::inbox, MailFolder::archive, MailFolder::trash}) {
            if (!folders.contains(folder))
                folders.append(folder);
        }
        Located located;
        const std::optional<QString> bare = MailThreadKey::bareMessageId(internetMessageId);
        // Without a Message-ID, or with one no command can carry, there is nothing to look for.
        if (!bare || !IMAPWire::isSendable(*bare))
            return located;
        const QString wanted = QLatin1Char('<') + *bare + QLatin1Char('>');
        for (const MailFolder folder : std::as_const(folders)) {
            const auto mailbox = MailboxRoles::mailboxName(folder, m_account.provider, m_boxes);
            if (!mailbox)
                continue;
            try {
                // A reset mailbox is searched all the same: its UIDs are today's; the changes
                // that follow the message there are settled unsent as the reset's are.
                select(*mailbox, folder);
                const QList<qint64> uids = m_client.searchHeader(u"Message-ID", wanted);
                if (!uids.isEmpty()) {
                    located.found.emplace(folder, *std::max_element(uids.cbegin(), uids.cend()));
                    return located;
                }
            } catch (const MailClientError &error) {
                if (error.errorCase() == Case::authenticationFailed)
                    throw;
                m_selected.reset();
                if (!isRefusal(error)) {
                    located.broken = true;
                    return located;
                }
                located.everyAnswered = false;
            }
        }
        return located;
    }

    // A read or star change goes to the UID its message had when the change was made, and the
    // server answers OK to a STORE on a UID it no longer has. After a kill took away a replay's
    // answer, the journal may name a message by a UID an earlier move left behind (its changes
    // made under two ids, as the store listed it before and after the move, or the cache saved
    // before it heard of the move). So before anything is sent, each message whose first change
    // here is a read or star change, or a move to the folder its id names (which would settle as
    // done), is asked for in its folder; one that has left it is looked for by its Message-ID,
    // and its changes follow it where it is. One that is nowhere is gone, and its changes settle
    // as those of a message that no longer exists. Any other move that comes first is left alone:
    // its own answer tells whether the message had left, and it is then held until found.
    void confirmFlagTargets()
    {
        QSet<QString> firstSeen;
        QHash<MailFolder, QList<std::pair<qint64, qsizetype>>> byFolder; // folder -> (UID, first change)
        for (qsizetype i = 0; i < m_mutations.size(); ++i) {
            const QString &workingId = m_workingIds[i];
            if (firstSeen.contains(workingId))
                continue;
            firstSeen.insert(workingId);
            if (m_mutations[i].held || m_internetMessageIds.value(m_mutations[i].messageId).isEmpty())
                continue;
            const auto ref = StoredMessageRef::fromMessageId(workingId);
            if (!ref || ref->accountId != m_account.id)
                continue;
            if (!flagChange(m_mutations[i].kind) && !movesWithin(m_mutations[i].kind, ref->folder))
                continue;
            byFolder[ref->folder].append({ref->uid, i});
        }
        for (auto folder = byFolder.cbegin(); folder != byFolder.cend() && !m_broken; ++folder) {
            const auto mailbox = MailboxRoles::mailboxName(folder.key(), m_account.provider, m_boxes);
            if (!mailbox)
                continue;
            QList<qint64> uids;
            for (const auto &[uid, index] : folder.value())
                uids.append(uid);
            QSet<qint64> existing;
            try {
                // A reset folder's changes are settled unsent as they come.
                if (!select(*mailbox, folder.key()))
                    continue;
                const QList<qint64> found = m_client.existingUIDs(uids);
                existing = QSet<qint64>(found.cbegin(), found.cend());
            } catch (const MailClientError &error) {
                if (error.errorCase() == Case::authenticationFailed)
                    throw;
                m_selected.reset();
                if (!isRefusal(error)) {
                    m_broken = true;
                    return;
                }
                continue; // the changes go as they would have
            }
            for (const auto &[uid, index] : folder.value()) {
                if (!existing.contains(uid))
                    followMessage(index, folder.key());
                if (m_broken)
                    return;
            }
        }
    }

    void followMessage(qsizetype i, MailFolder folder)
    {
        const QString workingId = m_workingIds[i];
        QList<MailFolder> folders{folder};
        addLaterDestinations(i, folders);
        const Located located = locate(m_internetMessageIds.value(m_mutations[i].messageId), folders);
        if (located.broken) {
            m_broken = true;
            return;
        }
        if (!located.found) {
            // Not found where a search was refused: it waits, rather than go to the old UID.
            if (!located.everyAnswered)
                holdBack(i);
            return;
        }
        const QString newId = StoredMessageRef::makeId(m_account.id, located.found->first, located.found->second);
        if (newId == workingId)
            return;
        m_workingIds[i] = newId;
        remapFrom(i, workingId, newId);
    }

    static std::optional<std::pair<QStringView, bool>> flagChange(const MailMutationKind &kind)
    {
        if (const auto *seen = std::get_if<MailMutationKind::Seen>(&kind.value))
            return std::pair<QStringView, bool>(u"\\Seen", seen->value);
        if (const auto *flagged = std::get_if<MailMutationKind::Flagged>(&kind.value))
            return std::pair<QStringView, bool>(u"\\Flagged", flagged->value);
        return std::nullopt;
    }

    void batch(qsizetype i, const QString &mailbox, MailFolder folder, qint64 uid, QStringView flag, bool set)
    {
        const QString &workingId = m_workingIds[i];
        const auto fits = [&](const Batch &candidate) {
            return candidate.mailbox == mailbox && candidate.flag == flag && candidate.set == set;
        };
        auto found = std::find_if(m_batches.begin(), m_batches.end(), fits);
        const qsizetype at = found == m_batches.end() ? m_batches.size() : found - m_batches.begin();
        const auto last = m_lastBatchOf.constFind(workingId);
        // A batch made now comes after all others, so only joining an earlier one can break the order.
        if (last != m_lastBatchOf.cend() && *last >= at) {
            sendBatches();
            if (m_broken)
                return;
            found = m_batches.end();
        }
        if (found == m_batches.end()) {
            m_batches.append(Batch{mailbox, folder, flag, set, {}});
            found = m_batches.end() - 1;
        }
        found->entries.append(Entry{i, uid});
        m_lastBatchOf.insert(workingId, found - m_batches.begin());
    }

    void sendBatches()
    {
        const QList<Batch> batches = std::exchange(m_batches, {});
        m_lastBatchOf.clear();
        for (const Batch &batch : batches) {
            sendBatch(batch);
            if (m_broken)
                return;
        }
    }

    void sendBatch(const Batch &batch)
    {
        QList<Entry> entries;
        for (const Entry &entry : batch.entries) {
            if (!isHeldBack(entry.index))
                entries.append(entry);
        }
        if (entries.size() == 1)
            applySingle(entries.first().index, batch.mailbox, batch.folder, entries.first().uid);
        if (entries.size() <= 1)
            return;
        try {
            if (m_resetFolders.contains(batch.folder) || !select(batch.mailbox, batch.folder)) {
                for (const Entry &entry : std::as_const(entries))
                    settleUnsent(entry.index, batch.folder);
                return;
            }
        } catch (const MailClientError &error) {
            if (error.errorCase() == Case::authenticationFailed)
                throw;
            if (!isRefusal(error)) {
                m_result.failed.insert(m_mutations[entries.first().index].id);
                m_broken = true;
                return;
            }
            for (const Entry &entry : std::as_const(entries)) {
                holdBack(entry.index);
                m_result.failed.insert(m_mutations[entry.index].id);
            }
            return;
        }
        for (qsizetype start = 0; start < entries.size(); start += uidsPerStore) {
            const QList<Entry> chunk = entries.mid(start, uidsPerStore);
            QList<qint64> uids;
            uids.reserve(chunk.size());
            for (const Entry &entry : chunk)
                uids.append(entry.uid);
            try {
                m_client.storeFlags(uids, batch.flag, batch.set);
            } catch (const MailClientError &error) {
                if (error.errorCase() == Case::authenticationFailed)
                    throw;
                if (!isRefusal(error)) {
                    // Every change of the command was under way when the session broke.
                    for (const Entry &entry : chunk)
                        m_result.failed.insert(m_mutations[entry.index].id);
                    m_broken = true;
                    return;
                }
                // One refused message refuses the whole command: each goes again on its own, so
                // only the one the server refuses waits.
                for (const Entry &entry : chunk) {
                    applySingle(entry.index, batch.mailbox, batch.folder, entry.uid);
                    if (m_broken)
                        return;
                }
                continue;
            }
            for (const Entry &entry : chunk)
                m_result.settled.insert(m_mutations[entry.index].id);
        }
    }

    // SELECT unless the mailbox is selected already; false when its UIDs no longer name the
    // messages they named when stored.
    bool select(const QString &mailbox, MailFolder folder)
    {
        if (m_selected == mailbox)
            return true;
        // A failed SELECT leaves no mailbox selected.
        m_selected.reset();
        const SelectedMailbox opened =
            m_client.selectMailbox(mailbox, MailboxValidityStore::stored(m_account.id, folder));
        m_selected = mailbox;
        if (opened.validityChanged) {
            m_resetFolders.insert(folder);
            return false;
        }
        return true;
    }

    void settleUnsent(qsizetype i, MailFolder folder)
    {
        m_result.invalidatedFolders.insert(folder);
        m_result.settled.insert(m_mutations[i].id);
    }

    void applySingle(qsizetype i, const QString &mailbox, MailFolder folder, qint64 uid)
    {
        const MailMutation &mutation = m_mutations[i];
        const QString workingId = m_workingIds[i];
        if (isHeldBack(i)) {
            holdBack(i);
            return;
        }
        if (m_resetFolders.contains(folder)) {
            settleUnsent(i, folder);
            return;
        }
        MutationOutcome outcome;
        try {
            if (!select(mailbox, folder)) {
                settleUnsent(i, folder);
                return;
            }
            outcome = std::visit(ApplyOne{m_client, uid, m_account, m_boxes}, mutation.kind.value);
        } catch (const MailClientError &error) {
            if (error.errorCase() == Case::authenticationFailed)
                throw;
            if (!isRefusal(error)) {
                m_result.failed.insert(mutation.id);
                m_broken = true;
                return;
            }
            if (m_selected == mailbox && IMAPWire::isMissingUIDError(error.sentence())) {
                m_result.settled.insert(mutation.id); // the message is gone: nothing left to change
            } else {
                holdBack(i);
                m_result.failed.insert(mutation.id);
            }
            return;
        }

        m_result.settled.insert(mutation.id);
        if (!outcome.movedTo) {
            const auto *deletion = std::get_if<MailMutationKind::Delete>(&mutation.kind.value);
            if (deletion && deletion->permanent)
                m_selected.reset();
            return;
        }
        m_selected.reset();
        if (!outcome.newUID) {
            // Moved, but to a UID the server did not say; the next sync finds the message there.
            // The old UID may name another message in the destination, so nothing acts on it.
            m_result.movedWithoutUID.insert(mutation.id, workingId);
            // A server with UIDPLUS names the new UID of every message it moves: without one,
            // nothing was moved, for the message had already left the mailbox. Its later changes
            // wait all the same: the message may be in the destination already.
            if (m_client.hasCapability(u"UIDPLUS"))
                m_result.leftBeforeMove.insert(mutation.id);
            holdBack(i);
            return;
        }
        const QString newId = StoredMessageRef::makeId(m_account.id, *outcome.movedTo, *outcome.newUID);
        if (newId == workingId)
            return;
        remapFrom(i, workingId, newId);
    }

    // The message of change i lives under newId from now on, for the result and for the changes
    // after it.
    void remapFrom(qsizetype i, const QString &workingId, const QString &newId)
    {
        m_result.remaps.insert(workingId, newId);
        for (qsizetype later = i + 1; later < m_workingIds.size(); ++later) {
            if (m_workingIds[later] == workingId)
                m_workingIds[later] = newId;
        }
    }

    IMAPClient &m_client;
    const MailAccount &m_account;
    const QList<MailMutation> &m_mutations;
    const QHash<QString, QString> &m_internetMessageIds;
    const QList<ListedMailbox> m_boxes;
    QStringList m_workingIds; // each change's message id, following the moves made so far
    MutationFlushResult m_result;
    std::optional<QString> m_selected;
    QSet<MailFolder> m_resetFolders;
    // Messages whose remaining changes wait for the next replay, so that a message's changes reach
    // the server in the user's order: one of its changes was refused, or it moved to a UID the
    // server did not report.
    QSet<QString> m_heldBack;
    QStringList m_messageKeys;              // each change's normalised Message-ID, empty when unknown
    QHash<QString, qsizetype> m_heldBackFrom; // normalised Message-ID -> its first change held back
    QList<Batch> m_batches;
    QHash<QString, qsizetype> m_lastBatchOf; // working id -> the last batch holding one of its changes
    bool m_broken = false; // the session failed: nothing more is sent
};

} // namespace

MutationFlushResult applyMutations(IMAPClient &client, const MailAccount &account, const MailAuthSession &auth,
                                   const QList<MailMutation> &mutations,
                                   const QHash<QString, QString> &internetMessageIds)
{
    const auto close = qScopeGuard([&client] { client.tearDownConnection(); });
    client.openSession(account, auth);
    return Replay(client, account, mutations, internetMessageIds).run();
}

} // namespace tavix::MutationReplay
