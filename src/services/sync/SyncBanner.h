#pragma once

// What the end of a sync pass shows: the banner made from the problem notes, and which newly
// arrived messages are announced. Pure functions.

#include "core/model/MailModels.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavix::SyncBanner {

inline const QString savedMailSentence = QStringLiteral("Showing saved mail until sync succeeds.");
// However much mail a pass brings, no more than this many notifications.
inline constexpr qsizetype notificationsPerPass = 5;

// The protected-file text, the saved-mail sentence when mail other than Davivov copies is cached,
// then each distinct note once, all separated by blank lines. Without notes only the
// protected-file text, or nothing.
std::optional<QString> compose(const QStringList &notes, const std::optional<QString> &protectedFileError,
                               bool hasServerMail);

// The banner after a sync of one account that went well: every problem line of that account
// ("<displayName>: …") taken out, and the saved-mail sentence with them once no problem is left,
// which leaves only the protected-file text or nothing. Other lines stay; a banner without a line
// of the account is returned unchanged.
std::optional<QString> withoutAccountProblems(const std::optional<QString> &banner, const QString &displayName,
                                              const std::optional<QString> &protectedFileError);

// The unread inbox messages not yet known, from VIP senders only when asked, newest first, at
// most notificationsPerPass. Addresses are compared trimmed and lower-cased.
QList<MailMessage> announcements(const QList<MailMessage> &messages, const QSet<QString> &known, bool vipOnly,
                                 const QSet<QString> &vipSenders);

// The title of a new-mail notification: the sender's name, or the address without one.
QString notificationTitle(const MailMessage &message);

} // namespace tavix::SyncBanner
