#include "services/state/MailState.h"

#include "services/base/MainThreadTurn.h"
#include "services/mailviews/AskInboxRetrieval.h"
#include "services/mailviews/ReviewSlice.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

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

std::shared_ptr<const AskInboxRetrieval::Index> MailState::askInboxIndex()
{
    if (!m_askInboxIndexWanted) {
        m_askInboxIndexWanted = true;
        scheduleAskInboxIndexBuild();
    }
    return m_askInboxIndexStamp == m_searchTextVersion ? m_askInboxIndex : nullptr;
}

// Called wherever the search corpus is made again: the index reads the same texts. Nothing is
// made before anyone asks a question, so a mailbox never asked about costs no index.
void MailState::scheduleAskInboxIndexBuild()
{
    const qint64 stamp = m_searchTextVersion;
    if (!m_askInboxIndexWanted || stamp == m_askInboxIndexStamp)
        return;
    if (stamp == m_askInboxIndexBuildingStamp && m_askInboxIndexTask)
        return;
    m_askInboxIndexBuildingStamp = stamp;
    const qint64 generation = ++m_askInboxIndexGeneration;
    if (m_askInboxIndexTask)
        m_askInboxIndexTask->cancel();
    m_askInboxIndexTask = TaskHandle();
    runAskInboxIndexBuild(this, *m_askInboxIndexTask, lendMessages(m_messages), generation, stamp);
}

QCoro::Task<void> MailState::runAskInboxIndexBuild(QPointer<MailState> store, TaskHandle task,
                                                   std::shared_ptr<MessagesLease> lease, qint64 generation,
                                                   qint64 stamp)
{
    // Never land within the change that asked for the build (see runCorpusBuild).
    co_await nextTurn();
    if (task.isCancelled() || !store || store->m_askInboxIndexGeneration != generation)
        co_return;
    QFuture<std::shared_ptr<const AskInboxRetrieval::Index>> build = QtConcurrent::run([lease = std::move(lease)] {
        const std::optional<QList<MailMessage>> messages = lease->copy();
        return messages ? AskInboxRetrieval::Index::build(*messages) : nullptr;
    });
    std::shared_ptr<const AskInboxRetrieval::Index> built = co_await build;
    if (task.isCancelled() || !store || store->m_askInboxIndexGeneration != generation)
        co_return;
    store->m_askInboxIndexTask.reset();
    if (!built) {
        // The array was taken back for a change; build again from the array as it is now.
        store->scheduleAskInboxIndexBuild();
        co_return;
    }
    store->m_askInboxIndex = std::move(built);
    store->m_askInboxIndexStamp = stamp;
}

} // namespace tavix
