#pragma once

// When two cached messages are copies of one mail (the same message in Inbox and Archive, a sent
// answer and its Drafts copy, one mail received by two accounts), and which copy to show. All Mail
// and conversations share these rules, so both agree on what counts as one mail. Pure; any thread.

#include "core/model/MailModels.h"

#include <QList>
#include <QString>

#include <functional>

namespace tavix::MessageIdentity {

// "mid:" and the Message-ID trimmed and lower-cased; for a message without one, "sig:" and the
// sender address, subject and whole second of the date. The account is not part of it.
QString text(const MailMessage &message);

// Inbox, Sent, Drafts, Archive, then every other folder alike, Trash last: higher wins.
int copyRank(MailFolder folder);

// One position per identity out of `positions` (indexes into `messages`, in the order they are
// met): a later copy replaces the kept one only when its rank is strictly higher, so on a tie the
// copy met first stays. The result is in ascending position order.
QList<qsizetype> dedupe(const QList<MailMessage> &messages, const QList<qsizetype> &positions,
                        const std::function<int(const MailMessage &)> &rank);

// The same over a whole list of messages, ranked by folder, the message with `keptId` above all.
QList<MailMessage> dedupeKeeping(const QList<MailMessage> &messages, const QString &keptId);

} // namespace tavix::MessageIdentity
