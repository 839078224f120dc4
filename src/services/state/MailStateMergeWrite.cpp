// The merge of a fetch written into the message array, and what the trim keeps: both work on the
// array with the change hook, its indexes and the leases of the jobs that borrow it.

#include "services/state/MailState.h"

#include "core/base/Calendar.h"
#include "services/base/ReleaseOnWorker.h"
#include "services/state/FetchMerge.h"

namespace tavix {

// Most merges replace a few messages of one folder among tens of thousands: written as a change of
// those positions, the list is neither copied nor compared whole, and the change hook hears of the
// touched positions alone. The plan gives the very list the full merge builds; where it cannot
// (cached ids not unique, a list out of date order, history to restore), the full merge runs.
bool MailState::applyScopedInPlace(MailMerge::ScopedFetch &fetch, const std::optional<Date> &historyFloor,
                                   const QList<MailMessage> &historyCandidates,
                                   const QMap<MailFolder, ServerUIDWindow> &uidWindows)
{
    if (m_idIndex.hasDuplicates())
        return false;
    const auto positionOf = [this](const QString &id) { return m_idIndex.find(m_messages, id); };
    std::optional<MailMerge::ScopedPlan> plan = MailMerge::planScoped(fetch, positionOf);
    if (!plan)
        return false;
    if (historyFloor && !historyCandidates.isEmpty()) {
        std::vector<bool> stays(std::size_t(m_messages.size()), false);
        QSet<QString> mergedIds;
        for (const qsizetype entry : plan->layout) {
            if (entry >= 0)
                stays[std::size_t(entry)] = true;
        }
        for (const MailMessage &message : std::as_const(plan->merged))
            mergedIds.insert(message.id);
        const auto present = [&](const QString &id) {
            const qsizetype position = positionOf(id);
            return mergedIds.contains(id) || (position >= 0 && stays[std::size_t(position)]);
        };
        if (!FetchMerge::historyToRestore(historyCandidates, historyFloor, fetch.fetched, fetch.scopeFolders,
                                          uidWindows, present)
                 .isEmpty())
            return false;
    }
    // The fetch shares the array; let go of it, or the write would copy every message.
    fetch.current = {};
    // A job still copying the array gives it back, so the write below does not copy it again.
    const bool cacheWriteTakenBack = takeBackLentMessages();
    writeMergePlan(std::move(*plan));
    requeueCacheWriteTakenBack(cacheWriteTakenBack);
    return true;
}

bool MailState::writePlannedMerge(QList<MailMessage> merged, std::vector<qsizetype> layout, qint64 version)
{
    Q_ASSERT(thread() == QThread::currentThread());
    if (version != m_messagesVersion || merged.size() != qsizetype(layout.size()))
        return false;
    const qsizetype before = m_messages.size();
    const qsizetype after = merged.size();
    bool shifted = after != before;
    for (qsizetype position = 0; !shifted && position < after; ++position)
        shifted = layout[position] >= 0 && layout[position] != position;

    MessagesChange change;
    if (shifted) {
        for (qsizetype &entry : layout)
            entry = std::max<qsizetype>(entry, -1);
        change.previousPositions = std::move(layout);
    } else {
        for (qsizetype position = 0; position < after; ++position) {
            if (layout[position] < 0 && !(std::as_const(m_messages)[position] == merged[position]))
                change.previousElements.append({position, std::as_const(m_messages)[position]});
        }
        if (change.previousElements.isEmpty())
            return true;
    }
    // Jobs still holding the old array keep it; their results are checked against the change.
    QList<MailMessage> previous = std::exchange(m_messages, std::move(merged));
    Q_EMIT messagesChanged();
    noteMessagesChanged(change);
    releaseOnWorker(std::move(previous));
    return true;
}

void MailState::writeMergePlan(MailMerge::ScopedPlan plan)
{
    Q_ASSERT(thread() == QThread::currentThread());
    std::vector<qsizetype> &layout = plan.layout;
    const qsizetype before = m_messages.size();
    const qsizetype after = qsizetype(layout.size());
    bool shifted = after != before;
    for (qsizetype position = 0; !shifted && position < after; ++position)
        shifted = layout[position] >= 0 && layout[position] != position;

    if (!shifted) {
        // Every message stays in its place: only merged messages that differ are written.
        MessagesChange change;
        for (qsizetype position = 0; position < after; ++position) {
            if (layout[position] >= 0)
                continue;
            MailMessage &incoming = plan.merged[-layout[position] - 1];
            if (std::as_const(m_messages)[position] == incoming)
                continue;
            change.previousElements.append({position, std::exchange(m_messages[position], std::move(incoming))});
        }
        if (!change.previousElements.isEmpty())
            Q_EMIT messagesChanged();
        noteMessagesChanged(change);
        return;
    }

    // Messages that stay keep their order, so each moves once: those moving towards the front
    // from the front on, those moving back from the back on, each into a place already vacated.
    if (after > before)
        m_messages.resize(after);
    MailMessage *slots = m_messages.data();
    for (qsizetype position = 0; position < after; ++position) {
        if (layout[position] > position)
            slots[position] = std::move(slots[layout[position]]);
    }
    for (qsizetype position = after - 1; position >= 0; --position) {
        if (layout[position] >= 0 && layout[position] < position)
            slots[position] = std::move(slots[layout[position]]);
    }
    for (qsizetype position = 0; position < after; ++position) {
        if (layout[position] >= 0)
            continue;
        slots[position] = std::move(plan.merged[-layout[position] - 1]);
        layout[position] = -1;
    }
    if (after < before)
        m_messages.resize(after);

    MessagesChange change;
    change.previousPositions = std::move(layout);
    Q_EMIT messagesChanged();
    noteMessagesChanged(change);
}

QSet<QString> MailState::pinnedMessageIds()
{
    QSet<QString> pinned = m_multiSelectedIds;
    if (m_selectedMessageId) {
        pinned.insert(*m_selectedMessageId);
        // The whole open conversation stays; multi-selected messages keep only themselves.
        if (const std::optional<MailMessage> open = message(*m_selectedMessageId)) {
            for (const MailMessage &member : threadMessages(*open))
                pinned.insert(member.id);
        }
    }
    pinned.unite(m_serverSearchPinnedIds);
    pinned.unite(olderMailPinnedIds());
    // A reminder outlives the trim: its message stays until an answer or the user clears it.
    for (const FollowUpItem &item : std::as_const(m_followUps))
        pinned.insert(item.messageId);
    // A message whose change still waits for the server stays too: after a restart, a move the
    // server answered without a new UID is found again only by the Message-ID of its cached copy.
    pinned.unite(journalMessageIds());
    return pinned;
}

QSet<QString> MailState::olderMailPinnedIds() const
{
    // Without any older mail asked for there is nothing to pin, and no calendar to make.
    if (m_olderMailDays.isEmpty())
        return {};
    return FetchMerge::historyPinnedIds(m_messages, m_olderMailDays, currentTime(), Calendar::current());
}

} // namespace tavix
