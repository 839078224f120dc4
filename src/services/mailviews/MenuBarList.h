#pragma once

// The few newest unread inbox messages the menu-bar extra lists. Pure; any thread.

#include "core/base/Date.h"
#include "core/model/MailModels.h"

#include <QList>
#include <QSet>
#include <QString>

namespace tavix::MenuBarList {

inline constexpr qsizetype kRows = 6;

// Unread inbox messages of every account not snoozed past `now`: VIP senders first, then newest
// first; messages equal on both keep their order in `messages`.
QList<MailMessage> rows(const QList<MailMessage> &messages, const QSet<QString> &vipSenders, Date now);

} // namespace tavix::MenuBarList
