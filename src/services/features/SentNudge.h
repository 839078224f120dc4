#pragma once

// The reminder set on mail the user sent, so that silence from every recipient gets noticed.
// Pure; any thread.

#include "core/base/Calendar.h"
#include "core/base/Date.h"
#include "core/store/FollowUpStore.h"
#include "core/store/OutboxStore.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tavix::SentNudge {

inline const QString messageIdPrefix = QStringLiteral("sent:");

// The bare, lower-cased address of one recipient entry ("Ada <ADA@x.org>" gives "ada@x.org").
QString emailOnly(const QString &entry);
// The To entries, then the Cc entries, each through emailOnly; empties dropped, repeats kept.
QStringList recipients(const OutboxItem &item);
bool isNoReplyAddress(const QString &address);
// "sent:" and the item's id in upper case.
QString messageIdFor(const QUuid &outboxItemId);
// Nothing when no recipient is a person who could answer. `days` after `now` in calendar days.
std::optional<FollowUpItem> make(const OutboxItem &item, Date now, qint64 days, const Calendar &calendar);

} // namespace tavix::SentNudge
