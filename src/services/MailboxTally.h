#pragma once

// The five sidebar counts over the one message array, kept per position so that a change of one
// message moves the totals by that message's part alone instead of a pass over all mail. Each
// position remembers what it added, so the totals stay exact even when the clock or the VIP list
// has moved since: a message snoozed until a time that has passed counts as snoozed until its
// position is counted again. Pure values; any thread.

#include "core/base/Date.h"
#include "core/model/MailModels.h"

#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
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
    // Counts the position with what a position of an earlier tally added for the same message.
    void adopt(qsizetype position, std::uint8_t parts);
    // What each position added; the tally keeps an empty list afterwards.
    QList<std::uint8_t> takeParts() { return std::exchange(m_parts, {}); }
    // The message at `position` was replaced by `message`; the array keeps its length.
    void replace(qsizetype position, const MailMessage &message, Date now, const QSet<QString> &vipSenders);

    const MailboxCounts &counts() const { return m_counts; }

private:
    enum Part : std::uint8_t { unread = 1, mindful = 2, trash = 4, snoozed = 8, focused = 16 };

    static std::uint8_t partsOf(const MailMessage &message, Date now, const QSet<QString> &vipSenders);
    void add(std::uint8_t parts, qint64 sign);

    QList<std::uint8_t> m_parts;
    MailboxCounts m_counts;
};

} // namespace tavix
