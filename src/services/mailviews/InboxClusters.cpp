#include "services/mailviews/InboxClusters.h"

#include "core/base/StoredJson.h"

#include <QHash>

#include <algorithm>

namespace tavix::InboxClusters {

namespace {

qint64 unreadIn(const QList<MailMessage> &messages)
{
    return std::count_if(messages.cbegin(), messages.cend(), [](const MailMessage &m) { return m.unread; });
}

} // namespace

QString key(qint64 epoch, const QString &query, const QList<MailAccount> &accounts)
{
    QStringList ids;
    ids.reserve(accounts.size());
    for (const MailAccount &account : accounts)
        ids.append(json::uuidString(account.id));
    return QString::number(epoch) + u'|' + query + u'|' + ids.join(u',');
}

QList<InboxClusterSnapshot> build(const QList<MailMessage> &messages, const QList<MailAccount> &accounts,
                                  const MessageList::SearchStep &search)
{
    // One pass sorts the inbox into columns; two accounts with one id both show its inbox.
    QHash<QUuid, qsizetype> columnOf;
    for (qsizetype column = 0; column < accounts.size(); ++column)
        columnOf.insert(accounts[column].id, column);
    QList<MessageList::Rows> rows(accounts.size());
    for (qsizetype position = 0; position < messages.size(); ++position) {
        const MailMessage &message = messages[position];
        if (message.folder != MailFolder::inbox)
            continue;
        const auto column = columnOf.constFind(message.accountId);
        if (column == columnOf.cend() || (search && !search(message)))
            continue;
        rows[*column].append(position);
    }

    QList<InboxClusterSnapshot> snapshots;
    snapshots.reserve(accounts.size());
    for (qsizetype column = 0; column < accounts.size(); ++column) {
        const qsizetype owner = columnOf.value(accounts[column].id);
        MessageList::Rows own = owner == column ? rows[column] : rows[owner];
        const auto newer = [&messages](qsizetype a, qsizetype b) { return messages[a].date > messages[b].date; };
        if (!std::is_sorted(own.begin(), own.end(), newer))
            std::stable_sort(own.begin(), own.end(), newer);
        InboxClusterSnapshot snapshot{.account = accounts[column], .messages = MessageList::rowsAt(messages, own)};
        snapshot.unreadCount = unreadIn(snapshot.messages);
        snapshots.append(std::move(snapshot));
    }
    return snapshots;
}

void refresh(QList<InboxClusterSnapshot> &snapshots, const QSet<QString> &changedIds,
             const std::function<const MailMessage *(const QString &id)> &current)
{
    for (InboxClusterSnapshot &snapshot : snapshots) {
        QList<MailMessage> refreshed;
        refreshed.reserve(snapshot.messages.size());
        for (const MailMessage &message : std::as_const(snapshot.messages)) {
            if (!changedIds.contains(message.id))
                refreshed.append(message);
            else if (const MailMessage *now = current(message.id))
                refreshed.append(*now);
        }
        snapshot.unreadCount = unreadIn(refreshed);
        snapshot.messages = std::move(refreshed);
    }
}

} // namespace tavix::InboxClusters
