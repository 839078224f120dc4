#pragma once

// The inbox mail the review looks at: every account's inbox messages of the last hours that are
// not snoozed, most important first, cut to a limit. The order is the order the assistant numbers
// them in. Pure; any thread.

#include "core/base/Date.h"
#include "core/model/MailModels.h"

#include <QList>
#include <QSet>
#include <QString>

namespace tavix::ReviewSlice {

// 8 for a VIP sender, 4 unread, 3 a focus score of 2 or more, 3 urgent, 2 starred: 0 to 20.
int rank(const MailMessage &message, const QSet<QString> &vipSenders);

// Messages dated at or after now minus `hours`, in the inbox, not snoozed past now; by rank, then
// newest, then the array's order; at most `limit` (a negative limit counts as 0).
QList<MailMessage> recentInbox(const QList<MailMessage> &messages, const QSet<QString> &vipSenders, Date now,
                               double hours, qsizetype limit);

} // namespace tavix::ReviewSlice
