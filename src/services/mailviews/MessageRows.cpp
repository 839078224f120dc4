/*
 * Copies the messages out in row order, or returns the owned list, which Qt shares until either
 * changes.
 */
#include "services/mailviews/MessageRows.h"

namespace tavix {

QList<MailMessage> MessageRows::toList() const
{
    if (ownsMessages())
        return m_own;
    QList<MailMessage> messages;
    messages.reserve(m_positions.size());
    for (const qsizetype position : m_positions)
        messages.append((*m_array)[position]);
    return messages;
}

} // namespace tavix
