#include "services/state/MailState.h"

#include "core/mail/MailThreadKey.h"
#include "core/store/MuteThreadStore.h"
#include "core/store/VIPStore.h"
#include "services/state/ToastCenter.h"

namespace tavix {

void MailState::toggleVIP(const MailMessage &message)
{
    const bool nowVIP = VIPStore::toggle(message.fromEmail);
    setVipSenders(VIPStore::all());
    bump(m_menuBarRevision, &MailState::menuBarRevisionChanged);
    const QString name = message.fromName.isEmpty() ? message.fromEmail : message.fromName;
    if (nowVIP)
        ToastCenter::shared().show(name + QStringLiteral(" is now a VIP"), QStringLiteral("star.circle.fill"));
    else
        ToastCenter::shared().show(QStringLiteral("Removed ") + name + QStringLiteral(" from VIPs"),
                                   QStringLiteral("star.slash"));
}

bool MailState::isThreadMuted(const MailMessage &message) const
{
    return m_mutedThreads.contains(MailThreadKey::conversationKey(message));
}

void MailState::toggleMuteThread(const MailMessage &message)
{
    const QString key = MailThreadKey::conversationKey(message);
    QSet<QString> keys = m_mutedThreads;
    if (keys.remove(key)) {
        // What muting archived stays archived and read.
        setMutedThreads(std::move(keys));
        MuteThreadStore::save(m_mutedThreads);
        ToastCenter::shared().show(QStringLiteral("Thread unmuted"), QStringLiteral("bell"));
        return;
    }
    keys.insert(key);
    setMutedThreads(std::move(keys));
    MuteThreadStore::save(m_mutedThreads);
    applyMutedThreads();
    ToastCenter::shared().show(QStringLiteral("Thread muted — future replies skip the inbox"), QStringLiteral("bell.slash"));
}

void MailState::applyMutedThreads()
{
    if (m_mutedThreads.isEmpty() || m_messages.isEmpty())
        return;
    QList<qsizetype> positions;
    QList<std::pair<QString, MailMutationKind>> changes;
    for (qsizetype position = 0; position < m_messages.size(); ++position) {
        const MailMessage &message = m_messages[position];
        if (message.folder != MailFolder::inbox || !m_mutedThreads.contains(MailThreadKey::conversationKey(message)))
            continue;
        if (message.unread)
            changes.emplace_back(message.id, MailMutationKind::Seen{true});
        changes.emplace_back(message.id, MailMutationKind::Move{MailFolder::archive});
        positions.append(position);
    }
    if (positions.isEmpty())
        return;
    updateMessages(positions, [](MailMessage &message) {
        message.unread = false;
        message.folder = MailFolder::archive;
        message.bucketSubId.reset();
        message.trashedAt.reset();
    });
    enqueueMutations(changes);
    persistCachedMessages();
    updateDockBadge();
}

} // namespace tavix
