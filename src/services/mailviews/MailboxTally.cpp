#include "services/mailviews/MailboxTally.h"

#include "services/mailviews/MessageFocus.h"

namespace tavix {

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

void MailboxTally::file(qsizetype position, const std::optional<QUuid> &subId)
{
    m_filedAt[position] = subId.value_or(QUuid());
    if (subId)
        ++m_filed[*subId];
}

void MailboxTally::unfile(qsizetype position)
{
    const QUuid was = std::exchange(m_filedAt[position], QUuid());
    if (was.isNull())
        return;
    const auto found = m_filed.find(was);
    if (found != m_filed.end() && --found.value() <= 0)
        m_filed.erase(found);
}

void MailboxTally::clear(qsizetype count)
{
    m_counts = {};
    m_parts.fill(0, count);
    m_filedAt.fill(QUuid(), count);
    m_filed.clear();
}

void MailboxTally::count(qsizetype position, const MailMessage &message, Date now, const QSet<QString> &vipSenders)
{
    m_parts[position] = partsOf(message, now, vipSenders);
    add(m_parts[position], 1);
    file(position, message.bucketSubId);
}

void MailboxTally::adopt(qsizetype position, std::uint8_t parts, const std::optional<QUuid> &filedIn)
{
    m_parts[position] = parts;
    add(parts, 1);
    file(position, filedIn);
}

void MailboxTally::replace(qsizetype position, const MailMessage &message, Date now, const QSet<QString> &vipSenders)
{
    if (position < 0 || position >= m_parts.size())
        return;
    add(m_parts[position], -1);
    m_parts[position] = partsOf(message, now, vipSenders);
    add(m_parts[position], 1);
    unfile(position);
    file(position, message.bucketSubId);
}

} // namespace tavix
