#include "services/messageai/MessageAIEngine.h"

#include "core/base/TextSemantics.h"
#include "core/store/SettingsStore.h"
#include "core/text/MessagePreview.h"
#include "core/text/MessageRowText.h"
#include "services/base/FeatureSettings.h"
#include "services/sending/SendEngine.h"
#include "services/state/MailState.h"
#include "services/state/ToastCenter.h"

namespace tavix {

namespace {

const QString failureSymbol = QStringLiteral("exclamationmark.triangle.fill");

} // namespace

MessageAIEngine::MessageAIEngine(MailState &state, ActionEngine &actions, SendEngine &sending, QObject *parent)
    : QObject(parent), m_state(state), m_actions(actions), m_sending(sending), m_digestRequest(&EmailAIClient::digest)
{
}

MessageAIEngine::~MessageAIEngine() = default;

void MessageAIEngine::showFailure(const QString &sentence) const
{
    ToastCenter::shared().show(sentence, failureSymbol, std::nullopt, ToastCenter::ordinarySeconds, true);
}

QString MessageAIEngine::readableText(const MailMessage &message)
{
    return MessagePreview::plainTextForReply(message.bodyText, message.bodyHTML, message.preview);
}

QString MessageAIEngine::versionKey(const MailMessage &message)
{
    return message.id + u'\n' + QString::number(message.bodyHashForSummary());
}

// --- Quick replies ---------------------------------------------------------------------------------

QCoro::Task<void> MessageAIEngine::loadQuickReplies(MailMessage message)
{
    if (!FeatureSettings::aiQuickRepliesEnabled())
        co_return;
    const QString id = message.id;
    if (m_state.quickReplySuggestions().contains(id) || m_state.quickReplyLoading().contains(id))
        co_return;
    QSet<QString> loading = m_state.quickReplyLoading();
    loading.insert(id);
    m_state.setQuickReplyLoading(std::move(loading));

    QPointer<MessageAIEngine> self(this);
    std::optional<QStringList> intents;
    std::optional<QString> failure;
    try {
        intents = co_await EmailAIClient::quickReplyIntents(emailTitle(message), readableText(message),
                                                            listTitle(message), FeatureSettings::aiOnDevice(),
                                                            SettingsStore::loadAIProvider());
    } catch (const EmailAIError &error) {
        failure = error.description();
    }
    if (!self)
        co_return;
    QSet<QString> stillLoading = m_state.quickReplyLoading();
    stillLoading.remove(id);
    m_state.setQuickReplyLoading(std::move(stillLoading));
    if (failure) {
        showFailure(*failure);
    } else if (intents->isEmpty()) {
        ToastCenter::shared().show(QStringLiteral("No reply suggestions available"), QStringLiteral("sparkles"),
                                   std::nullopt, ToastCenter::ordinarySeconds, false);
    } else {
        QHash<QString, QStringList> suggestions = m_state.quickReplySuggestions();
        suggestions.insert(id, *intents);
        m_state.setQuickReplySuggestions(std::move(suggestions));
    }
}

QCoro::Task<void> MessageAIEngine::useQuickReply(QString intent, MailMessage message)
{
    if (!FeatureSettings::aiQuickRepliesEnabled())
        co_return;
    m_sending.openCompose(message);
    const ComposeDraft opened = m_state.composeDraft();
    // Opening can refuse (the open draft's typed work could not be kept): then there is no reply
    // of ours to write into.
    if (!m_state.showCompose() || opened.kind != ComposeKind::reply || !opened.referenceMessage
        || opened.referenceMessage->id != message.id)
        co_return;
    const quint64 generation = ++m_quickReplyDraftGeneration;
    const QString startingBody = opened.body;
    ComposeDraft waiting = opened;
    waiting.body = draftPlaceholder;
    m_state.setComposeDraft(waiting);

    QPointer<MessageAIEngine> self(this);
    std::optional<QString> reply;
    std::optional<QString> failure;
    try {
        reply = co_await EmailAIClient::quickReplyDraft(emailTitle(message), readableText(message), listTitle(message),
                                                        intent, FeatureSettings::aiOnDevice(),
                                                        SettingsStore::loadAIProvider());
    } catch (const EmailAIError &error) {
        failure = error.description();
    }
    if (!self)
        co_return;
    if (failure)
        showFailure(*failure);

    // Only the reply this tap made, while it is open and still holds the placeholder.
    ComposeDraft draft = m_state.composeDraft();
    const bool ours = generation == m_quickReplyDraftGeneration && m_state.showCompose()
        && draft.kind == ComposeKind::reply && draft.referenceMessage && draft.referenceMessage->id == message.id
        && draft.body.startsWith(draftPlaceholder);
    if (!ours)
        co_return;
    if (draft.body == draftPlaceholder) {
        if (failure) {
            draft.body = startingBody;
        } else {
            const QString trimmed = text::trimmedWhitespaceAndNewlines(*reply);
            draft.body = startingBody.isEmpty() ? trimmed : trimmed + QStringLiteral("\n\n") + startingBody;
        }
    } else {
        // The user wrote after the placeholder: only the placeholder itself gives way.
        draft.body.replace(0, draftPlaceholder.size(), failure ? QString() : text::trimmedWhitespaceAndNewlines(*reply));
    }
    m_state.setComposeDraft(std::move(draft));
}

// --- Translation -----------------------------------------------------------------------------------

const QStringList &MessageAIEngine::translationLanguages()
{
    static const QStringList languages{
        QStringLiteral("English"),  QStringLiteral("Spanish"),    QStringLiteral("French"),
        QStringLiteral("German"),   QStringLiteral("Italian"),    QStringLiteral("Portuguese"),
        QStringLiteral("Chinese (Simplified)"), QStringLiteral("Japanese"), QStringLiteral("Korean"),
        QStringLiteral("Arabic"),
    };
    return languages;
}

QCoro::Task<std::optional<QString>> MessageAIEngine::translate(MailMessage message, QString language)
{
    QPointer<MessageAIEngine> self(this);
    try {
        co_return co_await EmailAIClient::translate(emailTitle(message), readableText(message), language,
                                                    FeatureSettings::aiOnDevice(), SettingsStore::loadAIProvider());
    } catch (const EmailAIError &error) {
        if (self)
            showFailure(error.description());
    }
    co_return std::nullopt;
}

} // namespace tavix
