#include "services/state/MailState.h"

#include "services/mailviews/MessageIdentity.h"

#include <algorithm>

namespace tavix {

namespace {

void sortNewestFirst(QList<MailMessage> &messages)
{
    std::stable_sort(messages.begin(), messages.end(),
                     [](const MailMessage &a, const MailMessage &b) { return a.date > b.date; });
}

} // namespace

// Served from the thread cache for every member of a conversation once one of them was asked for,
// so moving through a conversation costs one lookup per member. The cached ids are resolved again
// each time, so read flags and bodies are the current ones.
QList<MailMessage> MailState::threadMessages(const MailMessage &message)
{
    // Davivov copies stand alone and are never cached.
    if (message.folder == MailFolder::mindful)
        return {message};

    if (const auto cached = m_threadCache.constFind(message.id); cached != m_threadCache.cend()) {
        QList<MailMessage> members;
        members.reserve(cached->size());
        for (const QString &id : *cached) {
            const qsizetype position = messagePosition(id);
            if (position < 0)
                break;
            // Read only: a write access would copy the whole array while a worker holds a lent copy.
            members.append(std::as_const(m_messages)[position]);
        }
        // A member that left the array makes the conversation be worked out again.
        if (members.size() == cached->size()) {
            sortNewestFirst(members);
            return members;
        }
    }

    const QList<MailMessage> related = ensureThreadIndex().related(message, m_messages);
    if (related.size() < 2) {
        m_threadCache.insert(message.id, {message.id});
        return {message};
    }
    QList<MailMessage> members = MessageIdentity::dedupeKeeping(related, message.id);
    sortNewestFirst(members);
    QStringList ids;
    ids.reserve(members.size());
    for (const MailMessage &member : std::as_const(members))
        ids.append(member.id);
    for (const QString &id : std::as_const(ids))
        m_threadCache.insert(id, ids);
    return members;
}

std::optional<QString> MailState::conversationFallbackId(const MailMessage &deleted)
{
    QList<MailMessage> rest = threadMessages(deleted);
    rest.removeIf([&deleted](const MailMessage &member) { return member.id == deleted.id; });
    if (rest.isEmpty())
        return std::nullopt;
    const auto shown = std::find_if(rest.cbegin(), rest.cend(), [](const MailMessage &member) {
        return member.folder == MailFolder::inbox || member.folder == MailFolder::sent
            || member.folder == MailFolder::archive;
    });
    return shown != rest.cend() ? shown->id : rest.first().id;
}

} // namespace tavix
