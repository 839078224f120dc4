#include "services/state/MailState.h"

#include "core/text/CalendarDetector.h"
#include "core/text/MessagePreview.h"
#include "core/text/MessageRowText.h"

namespace tavix {

Calendar MailState::userCalendar() const
{
    return m_userCalendar ? *m_userCalendar : Calendar::current();
}

void MailState::setUserCalendar(std::optional<Calendar> calendar)
{
    m_userCalendar = std::move(calendar);
}

void MailState::beginAddToCalendar(const MailMessage &message, std::optional<QString> selectedText)
{
    const Calendar calendar = userCalendar();
    const Date now = timeNow();
    std::optional<DetectedEvent> found;
    if (selectedText && !selectedText->isEmpty())
        found = CalendarDetector::firstEvent(*selectedText, now, calendar);
    const QString title = emailTitle(message);
    if (!found) {
        const QString text = title + u'\n'
                             + MessagePreview::plainTextForReply(message.bodyText, message.bodyHTML, message.preview);
        found = CalendarDetector::firstEvent(text, now, calendar);
    }
    Date start = now.addingSeconds(3600);
    if (found) {
        start = found->date;
    } else if (const std::optional<Date> nextHour =
                   calendar.settingTime(now, std::min(calendar.hour(now) + 1, 23), 0, 0)) {
        start = *nextHour;
    }
    CalendarEventDraft draft;
    draft.id = QUuid::createUuid();
    draft.title = title.isEmpty() ? QStringLiteral("Event") : title;
    draft.start = start;
    draft.durationMinutes = 60;
    draft.notes = QStringLiteral("From ") + message.fromEmail;
    setCalendarDraft(draft);
}

} // namespace tavix
