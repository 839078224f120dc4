#include "services/actions/ActionEngine.h"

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
    QSet<QString> fetchedCopies;
    for (auto pair = found.cbegin(); pair != found.cend(); ++pair) {
        if (pair.key() != pair.value() && m_state.messagePosition(pair.key()) >= 0)
            fetchedCopies.insert(pair.value());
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
    // brings it back.
    m_pendingMutations.removeIf([&lost](const MailMutation &mutation) { return lost.contains(mutation.messageId); });
    m_journalIndex.reset();
    Q_EMIT m_state.featureDataChanged();
    persistMutationQueue();
    QList<MailMessage> kept = m_state.messages();
    if (kept.removeIf([&lost](const MailMessage &message) { return lost.contains(message.id); }) > 0) {
        m_state.setMessages(std::move(kept));
        m_state.persistCachedMessages();
    }
    noteJournalNotice(lostHoldNotice);
}

void ActionEngine::followHeldMoves(const QHash<QString, QString> &found)
{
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
