#pragma once

// The five sidebar counts and the number of messages filed in each sub-bucket, over the one
// message array, kept per position so that a change of one message moves the totals by that
// message's part alone instead of a pass over all mail. Each
// position remembers what it added, so the totals stay exact even when the clock or the VIP list
// has moved since: a message snoozed until a time that has passed counts as snoozed until its
// position is counted again. Pure values; any thread.

#include "core/base/Date.h"
#include "core/model/MailModels.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace tavix {

struct MailboxCounts {
    qint64 unread = 0;  // unread Inbox messages, snoozed ones included
    qint64 mindful = 0; // Davivov copies
    qint64 trash = 0;
    qint64 snoozed = 0; // snoozed into the future, any folder
    qint64 focused = 0; // unread Inbox messages not snoozed into the future that score as focused

    friend bool operator==(const MailboxCounts &, const MailboxCounts &) = default;
};

class MailboxTally {
public:
    // Counts every message afresh, at `now` and with the given VIP senders.
    void recount(const QList<MailMessage> &messages, Date now, const QSet<QString> &vipSenders);
    // The same in steps, so one pass over the array can also do other work: clear for `count`
    // messages, then count each position once.
    void clear(qsizetype count);
    void count(qsizetype position, const MailMessage &message, Date now, const QSet<QString> &vipSenders);
    // Counts the position with what a position of an earlier tally added for the same message,
    // which is filed in `filedIn`.
    void adopt(qsizetype position, std::uint8_t parts, const std::optional<QUuid> &filedIn);
    // What each position added; the tally keeps an empty list afterwards.
    QList<std::uint8_t> takeParts() { return std::exchange(m_parts, {}); }
    // The message at `position` was replaced by `message`; the array keeps its length.
    void replace(qsizetype position, const MailMessage &message, Date now, const QSet<QString> &vipSenders);

    const MailboxCounts &counts() const { return m_counts; }
    // Messages whose bucketSubId is `subId`.
    qint64 filedCount(const QUuid &subId) const { return m_filed.value(subId); }

private:
    enum Part : std::uint8_t { unread = 1, mindful = 2, trash = 4, snoozed = 8, focused = 16 };

    static std::uint8_t partsOf(const MailMessage &message, Date now, const QSet<QString> &vipSenders);
    void add(std::uint8_t parts, qint64 sign);
    void file(qsizetype position, const std::optional<QUuid> &subId);
    void unfile(qsizetype position);

    QList<std::uint8_t> m_parts;
    MailboxCounts m_counts;
    // The sub-bucket each position is counted in (null when none), and the totals per sub-bucket.
    QList<QUuid> m_filedAt;
    QHash<QUuid, qint64> m_filed;
};

} // namespace tavix
