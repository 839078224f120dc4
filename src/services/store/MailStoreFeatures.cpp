#include "services/store/MailStore.h"

#include "services/features/FeatureEngine.h"

namespace tavix {

// The engine is gone only while the store is being destroyed; nothing is left to answer then.

void MailStore::answerMergedMail()
{
    if (!m_features)
        return;
    m_features->applyRules();
    m_features->applyMutedThreads();
    m_features->reconcileFollowUps();
}

void MailStore::refreshFollowUps()
{
    if (m_features)
        m_features->reconcileFollowUps();
}

void MailStore::nudgeSentMessage(const OutboxItem &item)
{
    if (m_features)
        m_features->createSentNudge(item);
}

} // namespace tavix
