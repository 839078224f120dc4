// The digest of the unread inbox and the event drafts made from a message.
#include "services/messageai/MessageAIEngine.h"

#include "core/base/TextSemantics.h"
#include "core/store/SettingsStore.h"
#include "core/text/CalendarDetector.h"
#include "core/text/MessageRowText.h"
#include "services/base/FeatureSettings.h"
#include "services/state/MailState.h"
#include "services/state/ToastCenter.h"

#include <QCoroCore>
#include <QTimer>

#include <algorithm>

namespace tavix {

namespace {

QCoro::Task<void> runDigestOnNextTurn(QPointer<MessageAIEngine> engine)
{
    // The sheet shows first; the digest starts once the caller has returned.
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(0);
    co_await qCoro(&turn, &QTimer::timeout);
    if (engine)
        co_await engine->generateDigest();
}

} // namespace

QList<MessageAIEngine::DigestItem> MessageAIEngine::digestItems() const
{
    const Date now = m_state.timeNow();
    QList<const MailMessage *> unread;
    for (const MailMessage &message : m_state.messages()) {
        if (message.folder == MailFolder::inbox && message.unread && !message.isSnoozed(now))
            unread.append(&message);
    }
    std::stable_sort(unread.begin(), unread.end(),
                     [](const MailMessage *a, const MailMessage *b) { return a->date > b->date; });
    QList<DigestItem> items;
    for (const MailMessage *message : std::as_const(unread)) {
        if (items.size() == digestItemLimit)
            break;
        items.append({listTitle(*message), emailTitle(*message),
                      text::graphemePrefix(readableText(*message), digestPreviewLength)});
    }
    return items;
}

void MessageAIEngine::openDigest()
{
    m_state.setShowDigest(true);
    if (!m_state.digestText() && !m_state.digestLoading())
        runDigestOnNextTurn(this);
}

QCoro::Task<void> MessageAIEngine::generateDigest()
{
    if (m_state.digestLoading())
        co_return;
    m_state.setDigestLoading(true);
    m_state.setDigestError(std::nullopt);
    const QList<DigestItem> items = digestItems();
    if (items.isEmpty()) {
        m_state.setDigestText(emptyDigestText);
        m_state.setDigestGeneratedAt(m_state.timeNow());
        m_state.setDigestLoading(false);
        co_return;
    }
    QPointer<MessageAIEngine> self(this);
    std::optional<QString> text;
    std::optional<QString> failure;
    try {
        if (!m_digestRequest)
            throw EmailAIError::invalidResponse();
        // Named locals only in the awaiting expression: GCC 12 can free an awaited call's
        // temporaries twice.
        const bool onDevice = FeatureSettings::aiOnDevice();
        const EmailAIProvider provider = SettingsStore::loadAIProvider();
        QCoro::Task<QString> request = m_digestRequest(items, onDevice, provider);
        text = co_await std::move(request);
    } catch (const EmailAIError &error) {
        failure = error.description();
    }
    if (!self)
        co_return;
    if (failure) {
        m_state.setDigestError(failure);
        showFailure(*failure);
    } else {
        m_state.setDigestText(text::trimmedWhitespaceAndNewlines(*text));
        m_state.setDigestGeneratedAt(m_state.timeNow());
        m_state.setDigestError(std::nullopt);
    }
    m_state.setDigestLoading(false);
}

Date MessageAIEngine::defaultEventStart(Date now, const Calendar &calendar)
{
    const int hour = calendar.hour(now);
    std::optional<Date> start;
    if (hour < 23) {
        start = calendar.settingTime(now, hour + 1, 0, 0);
    } else if (const std::optional<Date> tomorrow = calendar.adding(Calendar::Unit::day, 1, calendar.startOfDay(now))) {
        start = calendar.settingTime(*tomorrow, 0, 0, 0);
    }
    // A clock change can fold the next hour back onto the present one.
    if (!start || *start <= now)
        return now.addingSeconds(3600);
    return *start;
}

void MessageAIEngine::beginAddToCalendar(const MailMessage &message, const std::optional<QString> &selectedText)
{
    const Date now = m_state.timeNow();
    const Calendar calendar = m_state.userCalendar();
    std::optional<Date> found;
    if (selectedText && !selectedText->isEmpty()) {
        if (const std::optional<DetectedEvent> event = CalendarDetector::firstEvent(*selectedText, now, calendar))
            found = event->date;
    }
    if (!found) {
        const QString whole = emailTitle(message) + u'\n' + readableText(message);
        if (const std::optional<DetectedEvent> event = CalendarDetector::firstEvent(whole, now, calendar))
            found = event->date;
    }
    const QString title = emailTitle(message);
    CalendarEventDraft draft;
    draft.id = QUuid::createUuid();
    draft.title = title.isEmpty() ? QStringLiteral("Event") : title;
    draft.start = found.value_or(defaultEventStart(now, calendar));
    draft.durationMinutes = 60;
    draft.notes = QStringLiteral("From ") + message.fromEmail;
    m_state.setCalendarDraft(std::move(draft));
}

} // namespace tavix
