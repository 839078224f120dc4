/*
 * Changes the unread and starred flags of one message, of the selection or of a whole list. Each
 * path finds positions in m_messages, writes the flags through updateMessage() or
 * updateMessages(), and only then saves and queues mutations. Messages in the mindful folder are
 * saved by persistMindful() and queue no mutation. Single changes delay the cache save, while bulk
 * changes ask for it directly.
 */
#include "services/state/MailState.h"

#include "core/store/MindfulStore.h"

namespace tavix {

namespace {

constexpr double singleChangeSaveSeconds = 1.5;

} // namespace

// Call it after updateMessage(), with a valid position: the message is read from the array here,
// and callers build the kind from the new flag.
void MailState::noteSingleReadStarChange(qsizetype position, MailMutationKind kind)
{
    const MailMessage &message = m_messages.at(position);
    if (message.folder == MailFolder::mindful) {
        persistMindful();
        return;
    }
    // Comes after the mindful branch, so mindful changes are saved in demo mode too, while other
    // mail is neither cached nor queued.
    if (m_usingDemo)
        return;
    // Rapid toggling ends in one cache write after the last toggle.
    scheduleCacheSave(singleChangeSaveSeconds);
    enqueueMutation(std::move(kind), message.id);
}

void MailState::toggleStar(const QString &messageId)
{
    const qsizetype position = messagePosition(messageId);
    if (position < 0)
        return;
    updateMessage(position, [](MailMessage &message) { message.starred = !message.starred; });
    noteSingleReadStarChange(position, MailMutationKind::Flagged{m_messages.at(position).starred});
}

void MailState::toggleRead(const QString &messageId)
{
    const qsizetype position = messagePosition(messageId);
    if (position < 0)
        return;
    updateMessage(position, [](MailMessage &message) { message.unread = !message.unread; });
    // Seen is the opposite of unread: an unread message now has unread false, so Seen{true} is
    // queued.
    noteSingleReadStarChange(position, MailMutationKind::Seen{!m_messages.at(position).unread});
    updateDockBadge();
}

void MailState::markRead(const QString &messageId)
{
    const qsizetype position = messagePosition(messageId);
    // Mail already read ends here, with no save and no mutation.
    if (position < 0 || !m_messages.at(position).unread)
        return;
    updateMessage(position, [](MailMessage &message) { message.unread = false; });
    noteSingleReadStarChange(position, MailMutationKind::Seen{true});
    updateDockBadge();
}

void MailState::markMessageReadOnOpen(const QString &messageId)
{
    const qsizetype position = messagePosition(messageId);
    if (position >= 0 && m_messages.at(position).unread) {
        updateMessage(position, [](MailMessage &message) { message.unread = false; });
        noteSingleReadStarChange(position, MailMutationKind::Seen{true});
    }
    // Outside the condition, unlike in markRead(): opening mail that was already read refreshes
    // the badge as well.
    updateDockBadge();
}

QSet<QString> MailState::actionTargetIds() const
{
    // A multi-selection wins over the single selected message; with neither, the set is empty and
    // bulk actions do nothing.
    if (!m_multiSelectedIds.isEmpty())
        return m_multiSelectedIds;
    if (m_selectedMessageId)
        return {*m_selectedMessageId};
    return {};
}

void MailState::toggleReadSelected()
{
    // Bulk handling starts at two multi-selected messages; below that, the toggle falls on the
    // single selected message.
    if (m_multiSelectedIds.size() < 2) {
        if (m_selectedMessageId) {
            toggleRead(*m_selectedMessageId);
            updateDockBadge();
        }
        return;
    }
    bool anyUnread = false;
    for (const QString &id : std::as_const(m_multiSelectedIds)) {
        const qsizetype position = messagePosition(id);
        if (position >= 0 && m_messages.at(position).unread) {
            anyUnread = true;
            break;
        }
    }
    // The argument is the new unread value. With three messages of which one is unread, anyUnread
    // is true and false is passed, so all three end up read; only a fully read selection turns
    // unread.
    bulkMarkRead(!anyUnread);
}

void MailState::bulkSet(const std::function<void(MailMessage &)> &change, const std::function<MailMutationKind()> &kind)
{
    const QSet<QString> targets = actionTargetIds();
    if (targets.isEmpty())
        return;
    QList<qsizetype> positions;
    positions.reserve(targets.size());
    const QList<MailMessage> &messages = std::as_const(m_messages);
    // One pass over the array yields ascending positions and skips ids that are no longer in it.
    for (qsizetype position = 0; position < messages.size(); ++position) {
        if (targets.contains(messages[position].id))
            positions.append(position);
    }
    // One change of the array, so the change hook runs once for the whole selection.
    updateMessages(positions, change);

    bool mindfulTouched = false;
    QList<std::pair<QString, MailMutationKind>> changes;
    changes.reserve(positions.size());
    for (const qsizetype position : std::as_const(positions)) {
        const MailMessage &message = m_messages.at(position);
        // A selection can mix folders: the mindful part needs one save at the end, the rest one
        // mutation per message.
        if (message.folder == MailFolder::mindful)
            mindfulTouched = true;
        else
            changes.append(std::pair<QString, MailMutationKind>(message.id, kind()));
    }
    enqueueMutations(changes);
    if (mindfulTouched)
        persistMindful();
    if (!m_usingDemo)
        persistCachedMessages();
}

void MailState::bulkMarkRead(bool unread)
{
    if (actionTargetIds().isEmpty())
        return;
    // Both callbacks must agree: unread goes into the message, its negation into Seen.
    bulkSet([unread](MailMessage &message) { message.unread = unread; },
            [unread] { return MailMutationKind(MailMutationKind::Seen{!unread}); });
    updateDockBadge();
}

void MailState::bulkStar(bool starred)
{
    bulkSet([starred](MailMessage &message) { message.starred = starred; },
            [starred] { return MailMutationKind(MailMutationKind::Flagged{starred}); });
}

void MailState::markAllInboxRead()
{
    QList<qsizetype> positions;
    QList<std::pair<QString, MailMutationKind>> changes;
    for (qsizetype position = 0; position < m_messages.size(); ++position) {
        const MailMessage &message = m_messages.at(position);
        if (message.folder == MailFolder::inbox && message.unread) {
            positions.append(position);
            changes.append(std::pair<QString, MailMutationKind>(message.id, MailMutationKind::Seen{true}));
        }
    }
    // With nothing unread in the inbox, neither the array, the cache nor the badge is touched.
    if (positions.isEmpty())
        return;
    updateMessages(positions, [](MailMessage &message) { message.unread = false; });
    enqueueMutations(changes);
    if (!m_usingDemo)
        persistCachedMessages();
    updateDockBadge();
}

void MailState::markAllReadInCurrentFolder()
{
    // The ids are copied out before any flag changes, because the rows are a view of the same
    // array that is about to be written.
    QSet<QString> rowIds;
    for (const MailMessage &row : filteredMessages())
        rowIds.insert(row.id);
    QList<qsizetype> positions;
    QList<std::pair<QString, MailMutationKind>> changes;
    bool mindfulTouched = false;
    for (qsizetype position = 0; position < m_messages.size(); ++position) {
        const MailMessage &message = m_messages.at(position);
        // Rows already read are left out, so no mutation is queued for a flag that stays the same.
        if (!message.unread || !rowIds.contains(message.id))
            continue;
        positions.append(position);
        if (message.folder == MailFolder::mindful)
            mindfulTouched = true;
        else
            changes.append(std::pair<QString, MailMutationKind>(message.id, MailMutationKind::Seen{true}));
    }
    // Only the write and the queue depend on a hit; outside demo mode the cache is saved even when
    // nothing was unread.
    if (!positions.isEmpty()) {
        updateMessages(positions, [](MailMessage &message) { message.unread = false; });
        enqueueMutations(changes);
    }
    if (mindfulTouched)
        persistMindful();
    if (!m_usingDemo)
        persistCachedMessages();
    updateDockBadge();
}

} // namespace tavix
