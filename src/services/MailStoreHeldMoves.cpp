#include "services/MailStore.h"

#include "services/HeldMoves.h"

namespace tavix {

namespace {

constexpr double repointedFlushSeconds = 0.15;

} // namespace

void MailStore::noteHeldMoves(const QList<MailMutation> &sent, const MutationFlushResult &result)
{
    const QHash<QString, MailFolder> moved = HeldMoves::movedWithoutNewId(sent, result);
    for (auto entry = moved.cbegin(); entry != moved.cend(); ++entry) {
        const qsizetype position = messagePosition(entry.key());
        // Without a Message-ID nothing can find it again; its later changes go as they are.
        if (position < 0 || !m_messages[position].internetMessageId)
            continue;
        m_heldMoves.insert(entry.key(), HeldMoves::HeldMove{m_messages[position].accountId, entry.value(),
                                                            *m_messages[position].internetMessageId});
    }
}

void MailStore::repointHeldMoves()
{
    if (m_heldMoves.isEmpty())
        return;
    const QHash<QString, QString> found = HeldMoves::findNewIds(m_heldMoves, m_messages);
    if (found.isEmpty())
        return;
    QSet<QString> fetchedCopies;
    for (auto pair = found.cbegin(); pair != found.cend(); ++pair) {
        if (messagePosition(pair.key()) >= 0)
            fetchedCopies.insert(pair.value());
    }
    // The local copy carries what the user did since the move; it takes the server's id and the
    // copy the sync fetched goes, so the message is listed once.
    if (!fetchedCopies.isEmpty()) {
        QList<MailMessage> kept = m_messages;
        kept.removeIf([&fetchedCopies](const MailMessage &message) { return fetchedCopies.contains(message.id); });
        setMessages(std::move(kept));
    }
    followHeldMoves(found);
}

// Before a merge: the merge keeps one message per Message-ID, so a server copy that is not yet
// known under its new id would be dropped in favour of the held local copy and never be found.
void MailStore::repointHeldMovesFrom(const QList<MailMessage> &fetched)
{
    repointHeldMoves();
    if (m_heldMoves.isEmpty())
        return;
    const QHash<QString, QString> found = HeldMoves::findNewIds(m_heldMoves, fetched);
    if (!found.isEmpty())
        followHeldMoves(found);
}

void MailStore::followHeldMoves(const QHash<QString, QString> &found)
{
    for (auto pair = found.cbegin(); pair != found.cend(); ++pair)
        m_heldMoves.remove(pair.key());
    applyMutationRemaps(found);
    MutationJournal::applyReplay(m_pendingMutations, MutationFlushResult{.remaps = found});
    m_journalIndex.reset();
    Q_EMIT featureDataChanged();
    persistMutationQueue();
    if (!m_pendingMutations.isEmpty())
        scheduleMutationFlush(repointedFlushSeconds);
}

} // namespace tavix
