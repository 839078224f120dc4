#include "services/features/SentNudge.h"

#include "core/base/StoredJson.h"
#include "core/base/TextSemantics.h"
#include "core/base/Tokens.h"

#include <algorithm>

namespace tavix::SentNudge {

namespace {

constexpr double fallbackSeconds = 259200; // three days, when the calendar cannot step

void appendEntries(QStringList &into, const QString &field)
{
    for (const QString &piece : field.split(u',', Qt::SkipEmptyParts)) {
        QString address = emailOnly(piece);
        if (!address.isEmpty())
            into.append(std::move(address));
    }
}

} // namespace

QString emailOnly(const QString &entry)
{
    QString text = text::trimmedWhitespaceAndNewlines(entry);
    const qsizetype open = text.indexOf(u'<');
    const qsizetype close = text.indexOf(u'>');
    if (open >= 0 && close >= 0 && open < close)
        text = text.sliced(open + 1, close - open - 1);
    return trimmedSpacesAndTabs(text::lowercased(text)).toString();
}

QStringList recipients(const OutboxItem &item)
{
    QStringList list;
    appendEntries(list, item.to);
    appendEntries(list, item.cc);
    return list;
}

bool isNoReplyAddress(const QString &address)
{
    const QString lower = text::lowercased(address);
    for (const QLatin1String marker : {QLatin1String("no-reply"), QLatin1String("noreply"), QLatin1String("donotreply")}) {
        if (lower.contains(marker))
            return true;
    }
    return false;
}

QString messageIdFor(const QUuid &outboxItemId)
{
    return messageIdPrefix + json::uuidString(outboxItemId);
}

std::optional<FollowUpItem> make(const OutboxItem &item, Date now, qint64 days, const Calendar &calendar)
{
    const QStringList list = recipients(item);
    if (std::all_of(list.cbegin(), list.cend(), isNoReplyAddress))
        return std::nullopt;
    FollowUpItem nudge;
    nudge.id = QUuid::createUuid();
    nudge.messageId = messageIdFor(item.id);
    nudge.accountId = item.accountId;
    nudge.subject = item.subject;
    nudge.sender = list.first();
    nudge.threadMessageId = item.inReplyTo;
    nudge.dueDate = calendar.adding(Calendar::Unit::day, days, now).value_or(now.addingSeconds(fallbackSeconds));
    nudge.createdAt = now;
    nudge.isSentNudge = true;
    nudge.recipients = list;
    return nudge;
}

} // namespace tavix::SentNudge
