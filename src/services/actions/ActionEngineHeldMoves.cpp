#include "services/actions/ActionEngine.h"

#include "core/mail/MailThreadKey.h"
#include "core/model/StoredMessageRef.h"
#include "services/actions/HeldMoves.h"

namespace tavix {

namespace {

constexpr double repointedFlushSeconds = 0.15;

const QString lostHoldNotice = QStringLiteral(
    "A message moved on the server could not be found in its new folder. Changes made to it since were not applied.");

} // namespace

QHash<QString, HeldMoves::HeldMove> ActionEngine::heldMoves() const
{
    QHash<QString, HeldMoves::HeldMove> held;
    for (const MailMutation &mutation : m_pendingMutations) {
        if (mutation.held)
            held.insert(mutation.messageId,
                        HeldMoves::HeldMove{mutation.accountId, mutation.held->folder, mutation.held->internetMessageId});
    }
    return held;
}

QSet<QString> ActionEngine::heldMessageIds() const
{
    QSet<QString> ids;
    for (const MailMutation &mutation : m_pendingMutations) {
        if (mutation.held)
            ids.insert(mutation.messageId);
    }
    return ids;
}

void ActionEngine::repointHeldMoves()
{
    const QHash<QString, HeldMoves::HeldMove> held = heldMoves();
    if (held.isEmpty())
        return;
    const QHash<QString, QString> found = HeldMoves::findNewIds(held, m_state.messages());
    if (found.isEmpty())
        return;
    adoptFoundHolds(found);
    followHeldMoves(found);
}

// Before a merge: the merge keeps one message per Message-ID, so a server copy that is not yet
// known under its new id would be dropped in favour of the held local copy and never be found.
// What the fetch did not bring stays held for the next replay, which searches the whole
// destination: a listing of the newest mail proves nothing about the rest.
void ActionEngine::resolveHeldMoves(const QUuid &accountId, const MailMerge::FolderSet &,
                                    const QList<MailMessage> &fetched, const QMap<MailFolder, ServerUIDWindow> &,
                                    quint64)
{
    QHash<QString, HeldMoves::HeldMove> held;
    for (const MailMutation &mutation : std::as_const(m_pendingMutations)) {
        if (mutation.held && mutation.accountId == accountId)
            held.insert(mutation.messageId, HeldMoves::HeldMove{accountId, mutation.held->folder,
                                                                mutation.held->internetMessageId});
    }
    if (held.isEmpty())
        return;
    repointHeldMoves();
    // repointHeldMoves() may have settled some already, from the cache.
    const QSet<QString> stillHeld = heldMessageIds();
    held.removeIf([&stillHeld](const auto &entry) { return !stillHeld.contains(entry.key()); });
    const QHash<QString, QString> found = HeldMoves::findNewIds(held, fetched);
    if (!found.isEmpty())
        followHeldMoves(found);
}

void ActionEngine::adoptFoundHolds(const QHash<QString, QString> &found)
{
    // The local copy carries what the user did since the move; a copy already cached under the
    // id the message has now goes, so the message is listed once.
    // Every id it had on the way counts: a replay may move the message on more than once.
    QSet<QString> fetchedCopies;
    for (auto pair = found.cbegin(); pair != found.cend(); ++pair) {
        if (pair.key() == pair.value() || m_state.messagePosition(pair.key()) < 0)
            continue;
        for (QString next = pair.value(); next != pair.key() && !fetchedCopies.contains(next);
             next = found.value(next, pair.key()))
            fetchedCopies.insert(next);
    }
    // Two cached copies may end under one id (the store listed the message under two ids, and
    // the replay found them one message): the first stays.
    QSet<QString> ends;
    for (const MailMessage &message : m_state.messages()) {
        if (!found.contains(message.id) || fetchedCopies.contains(message.id))
            continue;
        const QString end = MutationJournal::resolve(found, message.id);
        if (ends.contains(end))
            fetchedCopies.insert(message.id);
        ends.insert(end);
    }
    if (fetchedCopies.isEmpty())
        return;
    QList<MailMessage> kept = m_state.messages();
    kept.removeIf([&fetchedCopies](const MailMessage &message) { return fetchedCopies.contains(message.id); });
    m_state.setMessages(std::move(kept));
}

void ActionEngine::settleLostHolds(const QSet<QString> &lost)
{
    if (lost.isEmpty())
        return;
    // The server has the message in none of the folders searched: its changes cannot reach it,
    // and the local copy no longer stands for anything there; the next fetch of wherever it lies
    // brings it back. A move that found its message gone from its mailbox, with nothing behind it,
    // is settled as a change of a message that no longer exists: without a word.
    bool changesDropped = false;
    m_pendingMutations.removeIf([&](const MailMutation &mutation) {
        if (!lost.contains(mutation.messageId))
            return false;
        changesDropped = changesDropped || !mutation.held || mutation.held->moved;
        return true;
    });
    m_journalIndex.reset();
    Q_EMIT m_state.featureDataChanged();
    persistMutationQueue();
    QList<MailMessage> kept = m_state.messages();
    if (kept.removeIf([&lost](const MailMessage &message) { return lost.contains(message.id); }) > 0) {
        m_state.setMessages(std::move(kept));
        m_state.persistCachedMessages();
    }
    if (changesDropped)
        noteJournalNotice(lostHoldNotice);
}

void ActionEngine::adoptServerCopies(const QUuid &accountId, const MailMerge::FolderSet &scopeFolders,
                                     const QList<MailMessage> &fetched)
{
    QSet<QString> moving;
    const QSet<QString> held = heldMessageIds();
    for (const MailMutation &mutation : std::as_const(m_pendingMutations)) {
        if (mutation.accountId == accountId && MutationJournal::isMoveOrDelete(mutation.kind) && !held.contains(mutation.messageId))
            moving.insert(mutation.messageId);
    }
    if (moving.isEmpty())
        return;
    const auto placedFolder = [](const MailMessage &message) {
        return message.folder == MailFolder::archive || message.folder == MailFolder::trash;
    };
    // The server's copies in Archive and Trash by Message-ID and folder; one the listing shows twice
    // is no proof of which copy is the message.
    const auto placeOf = [](const QString &messageIdKey, MailFolder folder) -> QString {
        return rawValue(folder) + u' ' + messageIdKey;
    };
    QHash<QString, QString> serverCopies;
    QSet<QString> repeated;
    for (const MailMessage &message : fetched) {
        if (message.accountId != accountId || !placedFolder(message))
            continue;
        const std::optional<StoredMessageRef> ref = StoredMessageRef::fromMessageId(message.id);
        const std::optional<QString> key = MailThreadKey::normalizeMessageId(message.internetMessageId);
        if (!ref || ref->folder != message.folder || !key)
            continue;
        const QString where = placeOf(*key, message.folder);
        if (serverCopies.contains(where) && serverCopies.value(where) != message.id)
            repeated.insert(where);
        serverCopies.insert(where, message.id);
    }
    QHash<QString, QString> adopted;
    for (const QString &id : std::as_const(moving)) {
        const qsizetype position = m_state.messagePosition(id);
        if (position < 0)
            continue;
        const MailMessage &local = m_state.messages()[position];
        if (!placedFolder(local) || !scopeFolders.contains(local.folder))
            continue;
        const std::optional<QString> key = MailThreadKey::normalizeMessageId(local.internetMessageId);
        if (!key)
            continue;
        const QString where = placeOf(*key, local.folder);
        const QString copy = serverCopies.value(where);
        if (!copy.isEmpty() && copy != id && !repeated.contains(where))
            adopted.insert(id, copy);
    }
    if (adopted.isEmpty())
        return;
    // A copy an earlier sync brought in goes: the local one carries what the user did since.
    const QSet<QString> copies(adopted.cbegin(), adopted.cend());
    QList<MailMessage> kept = m_state.messages();
    if (kept.removeIf([&copies](const MailMessage &message) { return copies.contains(message.id); }) > 0)
        m_state.setMessages(std::move(kept));
    applyMutationRemaps(adopted);
    persistMutationQueue();
}

void ActionEngine::followHeldMoves(const QHash<QString, QString> &found)
{
    // A move the server made is done once its message is found. One that found nothing to move
    // is done where the message lies in the move's folder, and stands where another client put
    // it; found where our own changes left it (a replay whose answer a kill took away moved it on
    // and back), it still has to be made, unless a later move of the message takes it on anyway,
    // and goes again from there: the remaps below re-point it with the changes behind it.
    for (qsizetype index = 0; index < m_pendingMutations.size(); ++index) {
        MailMutation &mutation = m_pendingMutations[index];
        if (!mutation.held || mutation.held->moved)
            continue;
        const auto foundId = found.constFind(mutation.messageId);
        if (foundId == found.cend())
            continue;
        const std::optional<StoredMessageRef> ref = StoredMessageRef::fromMessageId(*foundId);
        if (!ref || ref->folder == mutation.held->folder
            || !HeldMoves::placedByOwnChanges(m_pendingMutations, index, mutation.messageId, ref->folder)
            || HeldMoves::movedOnLater(m_pendingMutations, index))
            continue;
        mutation.held.reset();
    }
    m_pendingMutations.removeIf(
        [&](const MailMutation &mutation) { return mutation.held && found.contains(mutation.messageId); });
    m_journalIndex.reset();
    applyMutationRemaps(found);
    Q_EMIT m_state.featureDataChanged();
    persistMutationQueue();
    if (!m_pendingMutations.isEmpty())
        scheduleMutationFlush(repointedFlushSeconds);
}

} // namespace tavix
