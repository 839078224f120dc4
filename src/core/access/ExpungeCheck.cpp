#include "core/access/ExpungeCheck.h"

#include "core/imap/MailboxRoles.h"
#include "core/model/MailClientError.h"
#include "core/store/MailboxValidityStore.h"

#include <QScopeGuard>

namespace tavix::ExpungeCheck {

QMap<MailFolder, QSet<qint64>> expungedCachedUIDs(IMAPClient &client, const MailAccount &account,
                                                  const MailAuthSession &auth,
                                                  const QMap<MailFolder, QList<qint64>> &cachedUIDs)
{
    const auto close = qScopeGuard([&client] { client.tearDownConnection(); });
    client.openSession(account, auth);
    const QList<ListedMailbox> listed = client.mailboxes(account);

    // A folder that cannot be checked keeps all its cached mail: nothing is reported gone on a
    // failure, and after a lost connection every later folder fails its select the same way.
    QMap<MailFolder, QSet<qint64>> gone;
    for (auto entry = cachedUIDs.cbegin(); entry != cachedUIDs.cend(); ++entry) {
        const MailFolder folder = entry.key();
        if (entry->isEmpty())
            continue;
        const std::optional<QString> mailbox = MailboxRoles::mailboxName(folder, account.provider, listed);
        if (!mailbox)
            continue;
        try {
            const SelectedMailbox selected =
                client.selectMailbox(*mailbox, MailboxValidityStore::stored(account.id, folder));
            // Under a new UIDVALIDITY the cached UIDs name other messages, or none; the account
            // fetch deals with the reset.
            if (selected.validityChanged)
                continue;
            QSet<qint64> absent = ServerUIDWindow::absentUIDs(*entry, client.existingUIDs(*entry), selected.uidNext);
            if (!absent.isEmpty())
                gone.insert(folder, std::move(absent));
        } catch (const MailClientError &) {
            continue;
        }
    }
    return gone;
}

} // namespace tavix::ExpungeCheck
