#include "services/state/MailState.h"

namespace tavix {

Calendar MailState::userCalendar() const
{
    return m_userCalendar ? *m_userCalendar : Calendar::current();
}

void MailState::setUserCalendar(std::optional<Calendar> calendar)
{
    m_userCalendar = std::move(calendar);
}

} // namespace tavix
