#pragma once

// How important a message looks, from signals in the message itself and the VIP list: behind the
// Focused view and its count. Pure; any thread.

#include "core/model/MailModels.h"

#include <QSet>
#include <QString>

namespace tavix::MessageFocus {

inline constexpr int kFocusedThreshold = 2;

// A local part naming a robot ("noreply", "notifications", "mailer-daemon", ...).
bool isNoReplyAddress(const QString &address);
bool isVIP(const MailMessage &message, const QSet<QString> &vipSenders);
// From -5 to 15.
int score(const MailMessage &message, const QSet<QString> &vipSenders);
bool isFocused(const MailMessage &message, const QSet<QString> &vipSenders);

} // namespace tavix::MessageFocus
