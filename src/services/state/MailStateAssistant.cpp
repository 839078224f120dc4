#include "services/state/MailState.h"

#include "services/mailviews/AskInboxRetrieval.h"
#include "services/mailviews/ReviewSlice.h"

// What the assistant features and the subscriptions window read of the cached mail.

namespace tavix {

QList<MailMessage> MailState::rankMessagesForQuestion(const QString &question, qsizetype limit) const
{
    QList<MailMessage> ranked;
    for (const qsizetype position : AskInboxRetrieval::rank(m_messages, question, limit))
        ranked.append(m_messages[position]);
    return ranked;
}

const QList<SubscriptionSender> &MailState::subscriptionSenders()
{
    // The window asks while it draws: one pass per change of the messages, not one per redraw.
    if (!m_subscriptionData || m_subscriptionDataGeneration != m_listGeneration) {
        m_subscriptionData = SubscriptionData::compute(m_messages);
        m_subscriptionDataGeneration = m_listGeneration;
    }
    return m_subscriptionData->subscriptionSenders;
}

QList<SenderStat> MailState::senderStats(qint64 minimumCount)
{
    subscriptionSenders();
    return SubscriptionData::atLeast(m_subscriptionData->senderStats, minimumCount);
}

QList<MailMessage> MailState::recentInboxForGrok(double hours, qsizetype limit) const
{
    return ReviewSlice::recentInbox(m_messages, m_vipSenders, m_now(), hours, limit);
}

} // namespace tavix
