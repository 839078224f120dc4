#pragma once

// The rows of each way of looking at the cached mail: a folder of one account or of all, a
// sub-bucket, and the Snoozed, Follow-ups, All Mail and Focused views. Each view filters the
// messages, keeps the members the search step holds for and orders them with a stable sort, so rows with
// equal keys keep their order in the array. Rows are positions into the given array; rowsAt turns
// them into messages. Pure; any thread.

#include "core/base/Date.h"
#include "core/model/MailModels.h"
#include "core/store/FollowUpStore.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace tavix::MessageList {

using Rows = QList<qsizetype>;
// The search step: keeps the messages it holds for; an empty function keeps every message. Long
// lists are searched on several threads at once, so the step must be safe to call that way.
using SearchStep = std::function<bool(const MailMessage &)>;

// One folder of one account, or of every account when `accountId` is unset; Davivov always of
// every account, People always empty. Newest first.
Rows folder(const QList<MailMessage> &messages, const std::optional<QUuid> &accountId, MailFolder folder, Date now,
            const SearchStep &search = {});
// How many rows `folder` gives, without ordering them.
qsizetype folderCount(const QList<MailMessage> &messages, const std::optional<QUuid> &accountId, MailFolder folder,
                      Date now);

// Mail snoozed into the future, of any folder, the earliest to wake first.
Rows snoozed(const QList<MailMessage> &messages, const std::optional<QUuid> &accountId, Date now,
             const SearchStep &search = {});
// Mail a reminder names, the earliest due first; of several reminders on one message the first
// gives the date.
Rows followUps(const QList<MailMessage> &messages, const std::optional<QUuid> &accountId,
               const QList<FollowUpItem> &reminders, const SearchStep &search = {});
// Every folder but Trash and Davivov, one row per mail (see MessageIdentity), newest first.
Rows allMail(const QList<MailMessage> &messages, const std::optional<QUuid> &accountId,
             const SearchStep &search = {});
// Inbox mail that is not snoozed and whose focus score reaches the threshold; higher scores
// first, equal scores newest first.
Rows focused(const QList<MailMessage> &messages, const std::optional<QUuid> &accountId, Date now,
             const QSet<QString> &vipSenders, const SearchStep &search = {});
// One sub-bucket's mail of any folder that is not snoozed, newest first.
Rows bucket(const QList<MailMessage> &messages, const std::optional<QUuid> &accountId, const QUuid &bucketSubId,
            Date now, const SearchStep &search = {});

QList<MailMessage> rowsAt(const QList<MailMessage> &messages, const Rows &rows);

} // namespace tavix::MessageList
