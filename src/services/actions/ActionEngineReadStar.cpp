/*
 * Flips the unread and starred flags of cached messages, for one message, a selection, the shown
 * rows or the whole inbox. Each path changes the array in m_state first, then passes on the
 * server-side change and has the result saved. Messages in the mindful folder go another way: they
 * are saved through persistMindful and never become a mutation. Single changes meet in
 * noteSingleReadStarChange and selection changes in bulkSet, while the two mark-all methods gather
 * their own positions. Paths that touch the unread flag finish by refreshing the dock badge.
 */
#include "services/actions/ActionEngine.h"

#include "core/store/MindfulStore.h"

namespace tavix {

namespace {

// Only single changes wait this long; the bulk paths call persistCachedMessages at once.
constexpr double singleChangeSaveSeconds = 1.5;

} // namespace

// Call this after updateMessage, with a position that exists and a kind that describes the new
// state. It changes no flag itself.
void ActionEngine::noteSingleReadStarChange(qsizetype position, MailMutationKind kind)
{
    const MailMessage &message = m_state.messages().at(position);
    // Tested before the demo check, so a mindful message is saved even while demo data is in use.
    if (message.folder == MailFolder::mindful) {
        m_state.persistMindful();
        return;
    }
    if (m_state.usingDemo())
        return;
    // Rapid toggling ends in one cache write after the last toggle.
    m_state.scheduleCacheSave(singleChangeSaveSeconds);
    enqueueMutation(std::move(kind), message.id);
}

void ActionEngine::toggleStar(const QString &messageId)
{
    const qsizetype position = m_state.messagePosition(messageId);
    if (position < 0)
        return;
    m_state.updateMessage(position, [](MailMessage &message) { message.starred = !message.starred; });
    // The flag is read back after the flip, so the mutation carries the new value: an unstarred
    // message becomes starred and sends Flagged{true}.
    noteSingleReadStarChange(position, MailMutationKind::Flagged{m_state.messages().at(position).starred});
}

void ActionEngine::toggleRead(const QString &messageId)
{
    const qsizetype position = m_state.messagePosition(messageId);
    if (position < 0)
        return;
    m_state.updateMessage(position, [](MailMessage &message) { message.unread = !message.unread; });
    // Seen is the opposite of unread: toggling an unread message leaves unread false and sends
    // Seen{true}.
    noteSingleReadStarChange(position, MailMutationKind::Seen{!m_state.messages().at(position).unread});
    m_state.updateDockBadge();
}

void ActionEngine::markRead(const QString &messageId)
{
    const qsizetype position = m_state.messagePosition(messageId);
    // A message already read ends here, so repeated calls queue no further mutations and start no
    // save.
    if (position < 0 || !m_state.messages().at(position).unread)
        return;
    m_state.updateMessage(position, [](MailMessage &message) { message.unread = false; });
    noteSingleReadStarChange(position, MailMutationKind::Seen{true});
    m_state.updateDockBadge();
}

// Unlike markRead, this refreshes the badge even when the message is unknown or already read.
void ActionEngine::markMessageReadOnOpen(const QString &messageId)
{
    const qsizetype position = m_state.messagePosition(messageId);
    if (position >= 0 && m_state.messages().at(position).unread) {
        m_state.updateMessage(position, [](MailMessage &message) { message.unread = false; });
        noteSingleReadStarChange(position, MailMutationKind::Seen{true});
    }
    m_state.updateDockBadge();
}

void ActionEngine::toggleReadSelected()
{
    // Fewer than two marked messages do not count as a multi-selection; the toggle then falls on
    // selectedMessageId, if there is one.
    if (m_state.multiSelectedIds().size() < 2) {
        if (m_state.selectedMessageId()) {
            toggleRead(*m_state.selectedMessageId());
            m_state.updateDockBadge();
        }
        return;
    }
    bool anyUnread = false;
    for (const QString &id : std::as_const(m_state.multiSelectedIds())) {
        const qsizetype position = m_state.messagePosition(id);
        if (position >= 0 && m_state.messages().at(position).unread) {
            anyUnread = true;
            break;
        }
    }
    // The argument is the new unread value. With one unread message among three, anyUnread is true
    // and false is passed, so all become read; only a fully read selection turns unread.
    bulkMarkRead(!anyUnread);
}

// Applies one change to all action targets. `kind` never sees the message, so `change` must set a
// fixed value, not toggle, and both must describe the same new state.
void ActionEngine::bulkSet(const std::function<void(MailMessage &)> &change, const std::function<MailMutationKind()> &kind)
{
    const QSet<QString> targets = m_state.actionTargetIds();
    if (targets.isEmpty())
        return;
    QList<qsizetype> positions;
    positions.reserve(targets.size());
    const QList<MailMessage> &messages = m_state.messages();
    // Walking the array yields ascending positions and drops target ids that are no longer cached.
    for (qsizetype position = 0; position < messages.size(); ++position) {
        if (targets.contains(messages[position].id))
            positions.append(position);
    }
    // One change of the array, so the change hook runs once for the whole selection.
    m_state.updateMessages(positions, change);

    bool mindfulTouched = false;
    QList<std::pair<QString, MailMutationKind>> changes;
    changes.reserve(positions.size());
    // The positions are used again after the update, which relies on it leaving the array's order
    // alone.
    for (const qsizetype position : std::as_const(positions)) {
        const MailMessage &message = m_state.messages().at(position);
        if (message.folder == MailFolder::mindful)
            mindfulTouched = true;
        else
            changes.append(std::pair<QString, MailMutationKind>(message.id, kind()));
    }
    enqueueMutations(changes);
    if (mindfulTouched)
        m_state.persistMindful();
    if (!m_state.usingDemo())
        m_state.persistCachedMessages();
}

// Despite the name, true marks the targets unread and false marks them read.
void ActionEngine::bulkMarkRead(bool unread)
{
    // bulkSet makes the same check, but returning here also skips the badge refresh.
    if (m_state.actionTargetIds().isEmpty())
        return;
    bulkSet([unread](MailMessage &message) { message.unread = unread; },
            [unread] { return MailMutationKind(MailMutationKind::Seen{!unread}); });
    m_state.updateDockBadge();
}

void ActionEngine::bulkStar(bool starred)
{
    bulkSet([starred](MailMessage &message) { message.starred = starred; },
            [starred] { return MailMutationKind(MailMutationKind::Flagged{starred}); });
}

// Covers every unread inbox message in the cache, whatever is selected or filtered. The folder
// test leaves out mindful messages, so persistMindful is not needed.
void ActionEngine::markAllInboxRead()
{
    QList<qsizetype> positions;
    QList<std::pair<QString, MailMutationKind>> changes;
    for (qsizetype position = 0; position < m_state.messages().size(); ++position) {
        const MailMessage &message = m_state.messages().at(position);
        if (message.folder == MailFolder::inbox && message.unread) {
            positions.append(position);
            changes.append(std::pair<QString, MailMutationKind>(message.id, MailMutationKind::Seen{true}));
        }
    }
    if (positions.isEmpty())
        return;
    m_state.updateMessages(positions, [](MailMessage &message) { message.unread = false; });
    enqueueMutations(changes);
    if (!m_state.usingDemo())
        m_state.persistCachedMessages();
    m_state.updateDockBadge();
}

void ActionEngine::markAllReadInCurrentFolder()
{
    // updateMessages takes positions in the full array, not in the filtered rows, so the rows are
    // matched by id.
    QSet<QString> rowIds;
    for (const MailMessage &row : m_state.filteredMessages())
        rowIds.insert(row.id);
    QList<qsizetype> positions;
    QList<std::pair<QString, MailMutationKind>> changes;
    bool mindfulTouched = false;
    for (qsizetype position = 0; position < m_state.messages().size(); ++position) {
        const MailMessage &message = m_state.messages().at(position);
        if (!message.unread || !rowIds.contains(message.id))
            continue;
        positions.append(position);
        if (message.folder == MailFolder::mindful)
            mindfulTouched = true;
        else
            changes.append(std::pair<QString, MailMutationKind>(message.id, MailMutationKind::Seen{true}));
    }
    // When no row is unread only this step is skipped; the cache save and badge refresh below
    // still run.
    if (!positions.isEmpty()) {
        m_state.updateMessages(positions, [](MailMessage &message) { message.unread = false; });
        enqueueMutations(changes);
    }
    if (mindfulTouched)
        m_state.persistMindful();
    if (!m_state.usingDemo())
        m_state.persistCachedMessages();
    m_state.updateDockBadge();
}

} // namespace tavix
