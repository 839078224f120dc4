#include "services/assistant/TarnBotController.h"

#include "core/store/SettingsStore.h"
#include "platform/Clock.h"
#include "services/ai/EmailAIClient.h"
#include "services/ai/EmailAIError.h"
#include "services/base/FeatureSettings.h"
#include "services/state/MailState.h"

#include <charconv>

namespace tavix {

namespace {

// A double in its shortest form that reads back to the same value; a whole number keeps one
// decimal zero, so 1718000000 is written 1718000000.0.
QString shortestDecimal(double value)
{
    // Fixed notation: the shortest digits that read back, never an exponent (1718000000, not
    // 1.718e+09).
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc())
        return QString::number(value, 'g', 17);
    QString text = QString::fromLatin1(buffer, end - buffer);
    if (!text.contains(u'.') && !text.contains(u'n') && !text.contains(u'i'))
        text += QStringLiteral(".0");
    return text;
}

// What the kept result depends on besides the mail: the same mail reviewed by another provider or
// model is another review.
QString cacheKeyOf(const QString &fingerprint, EmailAIProvider provider, bool onDevice)
{
    return rawValue(provider) + (onDevice ? QStringLiteral("+device#") : QStringLiteral("#")) + fingerprint;
}

} // namespace

TarnBotController::TarnBotController(QObject *parent) : QObject(parent) {}

TarnBotController &TarnBotController::shared()
{
    static auto *instance = new TarnBotController;
    return *instance;
}

bool TarnBotController::isLit() const
{
    return m_phase == Phase::ready && m_briefing && m_briefing->hasActionItems();
}

void TarnBotController::setPresented(bool presented)
{
    if (m_presented == presented)
        return;
    m_presented = presented;
    Q_EMIT presentedChanged(presented);
}

void TarnBotController::toggle(MailState &store)
{
    if (m_presented)
        close();
    else
        present(store);
}

void TarnBotController::present(MailState &store)
{
    setPresented(true);
    scanInbox(store, true);
}

void TarnBotController::publish(Phase phase)
{
    m_phase = phase;
    Q_EMIT stateChanged();
}

void TarnBotController::scanInbox(MailState &store, bool reveal)
{
    if (reveal)
        setPresented(true);
    const QList<MailMessage> messages = store.recentInboxForGrok(windowHours, messageLimit);
    const EmailAIProvider provider = SettingsStore::loadAIProvider();
    const bool onDevice = FeatureSettings::aiOnDevice();
    const QString cacheKey = cacheKeyOf(fingerprint(messages), provider, onDevice);
    // Whatever this call shows is newer than any request still running.
    const quint64 generation = ++m_scanGeneration;

    if (m_cacheKey == cacheKey && m_cachedPhase && m_briefing) {
        m_errorMessage.reset();
        publish(*m_cachedPhase);
        return;
    }
    if (messages.isEmpty()) {
        m_briefing = GrokEmailBriefing{QStringLiteral("No inbox mail from the last ") + QString::number(windowHours)
                                           + QStringLiteral(" hours."),
                                       false, {}, windowHours, 0};
        m_errorMessage.reset();
        m_cacheKey = cacheKey;
        m_cachedPhase = Phase::empty;
        publish(Phase::empty);
        return;
    }
    m_errorMessage.reset();
    publish(Phase::scanning);
    runReview(this, messages, store.vipSenders(), onDevice, provider, generation, cacheKey);
}

QCoro::Task<void> TarnBotController::runReview(QPointer<TarnBotController> controller, QList<MailMessage> messages,
                                               QSet<QString> vipEmails, bool onDevice, EmailAIProvider provider,
                                               quint64 generation, QString cacheKey)
{
    const qsizetype sent = messages.size();
    // The request is a named local: a temporary inside an awaiting expression can be destroyed
    // twice by the compiler.
    QCoro::Task<GrokEmailBriefing> request =
        EmailAIClient::scanInbox(std::move(messages), windowHours, std::move(vipEmails), onDevice, provider);
    std::optional<GrokEmailBriefing> answer;
    std::optional<QString> sentence;
    bool failed = false;
    try {
        GrokEmailBriefing briefing = co_await std::move(request);
        answer = std::move(briefing);
    } catch (const EmailAIError &error) {
        failed = true;
        sentence = error.description();
    } catch (...) {
        failed = true;
    }
    if (!controller)
        co_return;
    if (failed) {
        controller->failReview(generation, sentence);
        co_return;
    }
    answer->windowHours = windowHours;
    answer->scannedCount = sent;
    controller->finishReview(generation, cacheKey, std::move(*answer));
}

void TarnBotController::finishReview(quint64 generation, const QString &cacheKey, GrokEmailBriefing briefing)
{
    if (generation != m_scanGeneration)
        return;
    const Phase phase = briefing.hasActionItems() ? Phase::ready : Phase::empty;
    m_briefing = std::move(briefing);
    m_cacheKey = cacheKey;
    m_cachedPhase = phase;
    publish(phase);
}

void TarnBotController::failReview(quint64 generation, std::optional<QString> sentence)
{
    if (generation != m_scanGeneration)
        return;
    // The earlier result and its key stay: unchanged mail shows it again on the next scan.
    m_errorMessage = std::move(sentence);
    publish(Phase::error);
}

bool TarnBotController::canReviewAutomatically()
{
    if (!FeatureSettings::aiAutoReview())
        return false;
    if (FeatureSettings::aiOnDevice() && EmailAIClient::onDeviceEndpoint())
        return true;
    return EmailAIClient::apiKey(SettingsStore::loadAIProvider()).has_value();
}

void TarnBotController::scheduleAutoScan(MailState &store)
{
    if (m_autoTask)
        m_autoTask->cancel();
    if (!canReviewAutomatically())
        return;
    const TaskHandle task;
    m_autoTask = task;
    runAutoScan(this, &store, task);
}

QCoro::Task<void> TarnBotController::runAutoScan(QPointer<TarnBotController> controller, QPointer<MailState> store,
                                                 TaskHandle task)
{
    co_await Clock::shared().sleep(autoScanDelay);
    if (task.isCancelled() || !controller || !store)
        co_return;
    controller->m_autoTask.reset();
    controller->scanInbox(*store, false);
}

QString TarnBotController::fingerprint(const QList<MailMessage> &messages)
{
    QString key;
    key.reserve(messages.size() * 48);
    bool first = true;
    for (const MailMessage &message : messages) {
        if (!first)
            key += u'|';
        first = false;
        key += message.id;
        key += message.unread ? QStringLiteral(":1:") : QStringLiteral(":0:");
        key += shortestDecimal(message.date.unixSeconds());
    }
    return key;
}

void TarnBotController::resetForTests()
{
    if (m_autoTask)
        m_autoTask->cancel();
    m_autoTask.reset();
    ++m_scanGeneration;
    m_cacheKey.reset();
    m_cachedPhase.reset();
    m_briefing.reset();
    m_errorMessage.reset();
    setPresented(false);
    publish(Phase::idle);
}

} // namespace tavix
