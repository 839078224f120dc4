#include "services/features/FeatureEngine.h"

#include "core/mail/MailThreadKey.h"
#include "core/store/MuteThreadStore.h"
#include "core/store/VIPStore.h"
#include "services/state/ToastCenter.h"

namespace tavix {

void FeatureEngine::toggleVIP(const MailMessage &message)
{
    const bool nowVIP = VIPStore::toggle(message.fromEmail);
    m_state.setVipSenders(VIPStore::all());
    m_state.bumpMenuBarRevision();
    const QString name = message.fromName.isEmpty() ? message.fromEmail : message.fromName;
    if (nowVIP)
        ToastCenter::shared().show(name + QStringLiteral(" is now a VIP"), QStringLiteral("star.circle.fill"));
    else
        ToastCenter::shared().show(QStringLiteral("Removed ") + name + QStringLiteral(" from VIPs"),
                                   QStringLiteral("star.slash"));
}

bool FeatureEngine::isThreadMuted(const MailMessage &message) const
{
    return m_state.mutedThreads().contains(MailThreadKey::conversationKey(message));
}

void FeatureEngine::toggleMuteThread(const MailMessage &message)
{
    const QString key = MailThreadKey::conversationKey(message);
    QSet<QString> keys = m_state.mutedThreads();
    if (keys.remove(key)) {
        // What muting archived stays archived and read.
        m_state.setMutedThreads(std::move(keys));
        m_state.loadSavedListsBeforeSaving();
        MuteThreadStore::save(m_state.mutedThreads());
        ToastCenter::shared().show(QStringLiteral("Thread unmuted"), QStringLiteral("bell"));
        return;
    }
    keys.insert(key);
    m_state.setMutedThreads(std::move(keys));
    m_state.loadSavedListsBeforeSaving();
    MuteThreadStore::save(m_state.mutedThreads());
    applyMutedThreads();
    ToastCenter::shared().show(QStringLiteral("Thread muted — future replies skip the inbox"), QStringLiteral("bell.slash"));
}

void FeatureEngine::applyMutedThreads()
{
    const QSet<QString> &muted = m_state.mutedThreads();
    const QList<MailMessage> &messages = m_state.messages();
    if (muted.isEmpty() || messages.isEmpty())
        return;
    QList<qsizetype> positions;
    QList<std::pair<QString, MailMutationKind>> changes;
    for (qsizetype position = 0; position < messages.size(); ++position) {
        const MailMessage &message = messages[position];
        if (message.folder != MailFolder::inbox || !muted.contains(MailThreadKey::conversationKey(message)))
            continue;
        if (message.unread)
            changes.emplace_back(message.id, MailMutationKind::Seen{true});
        changes.emplace_back(message.id, MailMutationKind::Move{MailFolder::archive});
        positions.append(position);
    }
    if (positions.isEmpty())
        return;
    m_state.updateMessages(positions, [](MailMessage &message) {
        message.unread = false;
        message.folder = MailFolder::archive;
        message.bucketSubId.reset();
        message.trashedAt.reset();
    });
    m_actions.enqueueMutations(changes);
    m_state.persistCachedMessages();
    m_state.updateDockBadge();
}

} // namespace tavix
