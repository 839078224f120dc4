#pragma once

// The per-account inbox columns of the cluster layout: the key their cache is valid under, one
// build over the cached messages, and the refresh the change hook applies after a change of what
// rows show. Pure; any thread.

#include "core/model/MailAccount.h"
#include "core/model/MailModels.h"
#include "core/text/MessageRowText.h"
#include "services/mailviews/MessageListViews.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>

namespace tavix::InboxClusters {

// The epoch, the raw query and the upper-case ids of the shown accounts, joined by "|" and ",".
QString key(qint64 epoch, const QString &query, const QList<MailAccount> &accounts);

// One snapshot per account, in the accounts' order: its inbox messages, snoozed ones included,
// passing `search` (an empty step keeps all), newest first with a stable sort, and their unread
// count.
QList<InboxClusterSnapshot> build(const QList<MailMessage> &messages, const QList<MailAccount> &accounts,
                                  const MessageList::SearchStep &search);

// Every message of the snapshots whose id is in `changedIds` takes its current version from
// `current` (a message no longer there leaves its column); positions stay, counts are redone.
void refresh(QList<InboxClusterSnapshot> &snapshots, const QSet<QString> &changedIds,
             const std::function<const MailMessage *(const QString &id)> &current);

} // namespace tavix::InboxClusters
