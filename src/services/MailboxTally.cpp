/*
 * Keeps the running totals by reducing each message to a byte of bit flags and adding or
 * subtracting that byte. A rebuild begins with clear, which sizes m_parts, and then fills
 * positions through count or adopt; replace later swaps the byte of one position. The totals hold
 * as long as every change of a byte goes with a matching add.
 */
#include "services/MailboxTally.h"

#include "services/MessageFocus.h"

namespace tavix {

// An unread focused Inbox message gives 1 | 16 = 17; an unread one snoozed ahead gives 1 | 8 = 9,
// since snoozing rules out focus but not unread.
std::uint8_t MailboxTally::partsOf(const MailMessage &message, Date now, const QSet<QString> &vipSenders)
{
    std::uint8_t parts = 0;
    if (message.folder == MailFolder::trash)
        parts |= trash;
    if (message.folder == MailFolder::mindful)
        parts |= mindful;
    const bool snoozedAhead = message.isSnoozed(now);
    if (snoozedAhead)
        parts |= snoozed;
    if (message.folder == MailFolder::inbox && message.unread) {
        parts |= unread;
        // The score is the costly part, so it is asked only of the messages it can count.
        if (!snoozedAhead && MessageFocus::isFocused(message, vipSenders))
            parts |= focused;
    }
    return parts;
}

void MailboxTally::add(std::uint8_t parts, qint64 sign)
{
    m_counts.unread += (parts & unread) ? sign : 0;
    m_counts.mindful += (parts & mindful) ? sign : 0;
    m_counts.trash += (parts & trash) ? sign : 0;
    m_counts.snoozed += (parts & snoozed) ? sign : 0;
    m_counts.focused += (parts & focused) ? sign : 0;
}

void MailboxTally::recount(const QList<MailMessage> &messages, Date now, const QSet<QString> &vipSenders)
{
    clear(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i)
        count(i, messages[i], now, vipSenders);
}

void MailboxTally::clear(qsizetype count)
{
    m_counts = {};
    m_parts.fill(0, count);
}

void MailboxTally::count(qsizetype position, const MailMessage &message, Date now, const QSet<QString> &vipSenders)
{
    // Nothing is subtracted here, so counting a position twice after one clear would count its
    // message twice.
    m_parts[position] = partsOf(message, now, vipSenders);
    add(m_parts[position], 1);
}

void MailboxTally::adopt(qsizetype position, std::uint8_t parts)
{
    m_parts[position] = parts;
    add(parts, 1);
}

void MailboxTally::replace(qsizetype position, const MailMessage &message, Date now, const QSet<QString> &vipSenders)
{
    if (position < 0 || position >= m_parts.size())
        return;
    // The old byte must be taken out before it is overwritten: going from 17 to 0 lowers unread
    // and focused by one each.
    add(m_parts[position], -1);
    m_parts[position] = partsOf(message, now, vipSenders);
    add(m_parts[position], 1);
}

} // namespace tavix
