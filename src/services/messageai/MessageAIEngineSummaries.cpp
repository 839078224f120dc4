// One-sentence summaries and bucket suggestions: both ask the assistant at most once for a
// message as its texts stand, however often the message is shown.
#include "services/messageai/MessageAIEngine.h"

#include "core/store/SettingsStore.h"
#include "core/text/MessageRowText.h"
#include "services/actions/ActionEngine.h"
#include "services/base/FeatureSettings.h"
#include "services/features/SenderBucketRules.h"
#include "services/state/MailState.h"
#include "services/workspace/SummaryStore.h"

#include <QCoroSignal>

namespace tavix {

// --- Summaries -------------------------------------------------------------------------------------

std::optional<QString> MessageAIEngine::cachedSummary(const MailMessage &message) const
{
    return SummaryStore::summary(message.id, message.bodyHashForSummary());
}

QCoro::Task<std::optional<QString>> MessageAIEngine::summarize(MailMessage message)
{
    const qint64 bodyHash = message.bodyHashForSummary();
    if (std::optional<QString> stored = SummaryStore::summary(message.id, bodyHash))
        co_return stored;
    if (!FeatureSettings::aiSummariesEnabled())
        co_return std::nullopt;

    const QString key = versionKey(message);
    if (const std::shared_ptr<PendingSummary> running = m_summariesRunning.value(key)) {
        // Held here until the answer has been read, however the signal is delivered.
        co_await qCoro(running.get(), &PendingSummary::finished);
        co_return running->result;
    }
    const auto pending = std::make_shared<PendingSummary>();
    m_summariesRunning.insert(key, pending);

    QPointer<MessageAIEngine> self(this);
    std::optional<QString> summary;
    std::optional<QString> failure;
    try {
        summary = co_await EmailAIClient::summarize(emailTitle(message), listTitle(message), readableText(message),
                                                    FeatureSettings::aiOnDevice(), SettingsStore::loadAIProvider());
    } catch (const EmailAIError &error) {
        failure = error.description();
    }
    if (self) {
        m_summariesRunning.remove(key);
        if (failure) {
            showFailure(*failure);
        } else {
            SummaryStore::store(*summary, message.id, bodyHash);
            m_state.bumpSummaryRevision();
        }
    }
    pending->result = summary;
    Q_EMIT pending->finished();
    co_return summary;
}

// --- Bucket suggestions ----------------------------------------------------------------------------

QList<EmailAIClient::BucketChoice> MessageAIEngine::bucketChoices() const
{
    QList<EmailAIClient::BucketChoice> choices;
    for (const BucketCategory &category : m_state.bucketCategories()) {
        for (const BucketSubItem &sub : category.subBuckets)
            choices.append({sub.id, category.name + QStringLiteral(" \u203A ") + sub.name});
    }
    return choices;
}

std::optional<QString> MessageAIEngine::bucketLabel(const QUuid &subId) const
{
    for (const EmailAIClient::BucketChoice &choice : bucketChoices()) {
        if (choice.id == subId)
            return choice.label;
    }
    return std::nullopt;
}

QCoro::Task<void> MessageAIEngine::suggestBucketIfNeeded(MailMessage message)
{
    if (!FeatureSettings::aiAutoBucket() || message.bucketSubId)
        co_return;
    if (const std::optional<QUuid> learned = SenderBucketRules::bucket(message.fromEmail);
        learned && m_state.bucketExists(*learned)) {
        m_actions.assignMessageToBucket(message.id, *learned);
        co_return;
    }
    const QList<EmailAIClient::BucketChoice> choices = bucketChoices();
    if (choices.isEmpty())
        co_return;
    // Once per message and texts: showing it again, or its row again, asks nothing more.
    const QString key = versionKey(message);
    if (m_bucketAsked.contains(key))
        co_return;
    m_bucketAsked.insert(key);

    QPointer<MessageAIEngine> self(this);
    std::optional<QUuid> chosen;
    try {
        chosen = co_await EmailAIClient::classify(emailTitle(message), listTitle(message), readableText(message),
                                                  choices, FeatureSettings::aiOnDevice(),
                                                  SettingsStore::loadAIProvider());
    } catch (const EmailAIError &error) {
        // Nothing left the computer without a key or a usable address: once one is set up, the
        // message may be asked about after all.
        const EmailAIError::Case reason = error.errorCase();
        if (self
            && (reason == EmailAIError::Case::missingAPIKey || reason == EmailAIError::Case::appleIntelligenceUnavailable
                || reason == EmailAIError::Case::insecureEndpoint))
            m_bucketAsked.remove(key);
    }
    if (!self || !chosen)
        co_return;
    QHash<QString, QUuid> suggestions = m_state.bucketSuggestions();
    suggestions.insert(message.id, *chosen);
    m_state.setBucketSuggestions(std::move(suggestions));
}

void MessageAIEngine::acceptBucketSuggestion(const QString &messageId)
{
    QHash<QString, QUuid> suggestions = m_state.bucketSuggestions();
    const auto found = suggestions.constFind(messageId);
    if (found == suggestions.constEnd())
        return;
    const QUuid subId = *found;
    m_actions.assignMessageToBucket(messageId, subId);
    if (const std::optional<MailMessage> message = m_state.message(messageId))
        SenderBucketRules::remember(message->fromEmail, subId);
    suggestions = m_state.bucketSuggestions();
    suggestions.remove(messageId);
    m_state.setBucketSuggestions(std::move(suggestions));
}

void MessageAIEngine::dismissBucketSuggestion(const QString &messageId)
{
    QHash<QString, QUuid> suggestions = m_state.bucketSuggestions();
    if (suggestions.remove(messageId) > 0)
        m_state.setBucketSuggestions(std::move(suggestions));
}

} // namespace tavix
