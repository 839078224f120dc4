#include "core/access/BodyPrefetch.h"

#include "core/imap/MailboxRoles.h"
#include "core/model/StoredMessageRef.h"
#include "core/store/MailboxValidityStore.h"

#include <QScopeGuard>

namespace tavix::BodyPrefetch {

Result prefetchBodies(IMAPClient &client, const MailAccount &account, const MailAuthSession &auth,
                      const QMap<MailFolder, QList<qint64>> &uidsByFolder, qint64 maxBytesPerMessage)
{
    const auto close = qScopeGuard([&client] { client.tearDownConnection(); });
    client.openSession(account, auth);
    const QList<ListedMailbox> listed = client.mailboxes(account);

    // Past sign-in nothing fails the prefetch: a folder or a message that cannot be read is left
    // to the on-demand download. After abandon() every later command fails at once, so the loop
    // ends promptly with what it has.
    Result result;
    for (auto entry = uidsByFolder.cbegin(); entry != uidsByFolder.cend(); ++entry) {
        const MailFolder folder = entry.key();
        if (entry->isEmpty())
            continue;
        const auto mailbox = MailboxRoles::mailboxName(folder, account.provider, listed);
        if (!mailbox)
            continue;
        try {
            // A UID names the same message only under the validity it was stored with.
            if (client.selectMailbox(*mailbox, MailboxValidityStore::stored(account.id, folder)).validityChanged)
                continue;
        } catch (...) {
            continue;
        }
        for (const qint64 uid : *entry) {
            if (client.isAbandoned())
                return result;
            try {
                BodyPrefix prefix = client.fetchBodyPrefix(uid, account.id, folder, maxBytesPerMessage);
                if (prefix.message)
                    result.messages.append(std::move(*prefix.message));
                else if (prefix.tooLarge)
                    result.tooLargeIds.append(StoredMessageRef::makeId(account.id, folder, uid));
            } catch (...) {
            }
        }
    }
    return result;
}

} // namespace tavix::BodyPrefetch
