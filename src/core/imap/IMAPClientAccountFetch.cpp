// The account fetch of IMAPClient: one connection and one sign-in for every folder of a scope.

#include "core/imap/IMAPClient.h"

#include "core/model/MailClientError.h"
#include "core/imap/MailboxRoles.h"
#include "core/store/MailboxValidityStore.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <exception>

namespace tavix {

namespace {

// The inbox always lists at least its 100 newest UIDs.
constexpr qint64 inboxMinimumLimit = 100;

// Pairings in the order of work: inbox, sent, drafts, trash, archive (Gmail's archive last).
QList<MailboxPairing> pairingsInScope(const QList<ListedMailbox> &listed, MailProvider provider,
                                      const MailFetchScope &scope)
{
    QList<MailboxPairing> pairings = MailboxRoles::mapMailboxes(listed, provider);
    // Gmail's archive is not left to the mapping but appended by hand, and only for a scope that
    // can keep it. The three tests cover the two wide scopes and a scope naming the archive alone.
    const bool wantsArchive = scope.kind() == MailFetchScope::Kind::all
        || scope.kind() == MailFetchScope::Kind::nonInbox || scope.singleFolder() == MailFolder::archive;
    if (provider == MailProvider::gmail && wantsArchive)
        pairings.append({MailboxRoles::gmailArchiveMailbox.toString(), MailFolder::archive});
    // This fallback still passes through the scope filter below, so a scope without the inbox can
    // end with no pairing.
    if (pairings.isEmpty())
        pairings.append({QStringLiteral("INBOX"), MailFolder::inbox});

    QList<MailboxPairing> kept;
    for (const MailboxPairing &pairing : pairings) {
        if (scope.includes(pairing.folder))
            kept.append(pairing);
    }
    // Covers a listing that maps some folders but no inbox: with only sent and drafts mapped, the
    // fallback above does not run and the filter drops both, so an inbox scope would otherwise
    // have nothing to select.
    if (kept.isEmpty() && scope.singleFolder() == MailFolder::inbox)
        kept.append({QStringLiteral("INBOX"), MailFolder::inbox});
    return kept;
}

// What one folder's work has reached, for handing back saved mail when a later step fails.
struct FolderProgress {
    bool validityChanged = false;
    std::optional<ServerUIDWindow> window; // set once the listing succeeded
    PendingHeaderRecords headers;          // the header fetch's new messages, maybe still being built
    QList<MailMessage> singles;            // new messages fetched one by one instead

    // Called on the normal path and from the catch block, so it has to work with whichever steps
    // were reached.
    QList<MailMessage> fetched() { return headers.results() + singles; }
};

// A failed folder keeps showing its saved mail. Once its listing succeeded under an unchanged
// validity, the listing drops what the server no longer has and the fresh copies replace theirs.
void handBackSavedMail(const MailAccount &account, MailFolder folder, const QList<MailMessage> &cached,
                       const std::optional<ServerUIDWindow> &window, bool validityChanged,
                       const QList<MailMessage> &fetched, MailFetchBatch &batch)
{
    QList<MailMessage> saved;
    for (const MailMessage &message : cached) {
        if (message.accountId == account.id && message.folder == folder)
            saved.append(message);
    }
    // Without a listing there is nothing to compare against, and after a validity change the saved
    // UIDs cannot be compared with it. The saved mail then goes back whole, with neither the
    // fetched messages nor a window.
    if (!window || validityChanged) {
        batch.messages.append(saved);
        return;
    }
    QSet<QString> fetchedIds;
    for (const MailMessage &message : fetched)
        fetchedIds.insert(message.id);
    batch.messages.append(fetched);
    for (const MailMessage &message : saved) {
        // With 10, 11 and 12 saved, 12 fetched again and 10 deleted by the window's account, the
        // batch gets the fresh 12 and the saved 11. A message whose id yields no UID cannot be
        // judged deleted, so only a fresh copy displaces it.
        const auto uid = MailboxRoles::uidFromMessageId(message.id);
        if ((uid && window->localUIDWasDeleted(*uid)) || fetchedIds.contains(message.id))
            continue;
        batch.messages.append(message);
    }
    batch.uidWindows.insert(folder, *window);
}

} // namespace

qint64 IMAPClient::limitForFolder(MailFolder folder, qint64 defaultLimit)
{
    // A default of 50 gives 100 for the inbox and 50 elsewhere; a default of 300 stays 300 for
    // both.
    return folder == MailFolder::inbox ? std::max(defaultLimit, inboxMinimumLimit) : defaultLimit;
}

// Works through the folders one after another on a single connection. A failure in the inbox fails
// the whole call, while any other folder falls back to its saved mail and is named in the batch's
// warning. The connection is torn down before the batch is returned and before a mapped error is
// thrown.
MailFetchBatch IMAPClient::fetchAccountMail(const MailAccount &account, const MailAuthSession &auth,
                                            qint64 limitPerFolder, const MailFetchScope &scope,
                                            const QList<MailMessage> &cached,
                                            const QMap<MailFolder, Date> &historySince)
{
    setActiveAccount(account.provider, activeAuthMethod());
    const QString host = account.resolvedIMAPHost();
    // Returns the error instead of throwing it, so each caller writes its own throw. The exception
    // pointer keeps the original error alive across the teardown.
    const auto failWith = [&](std::exception_ptr error) -> MailClientError {
        tearDownConnection();
        return MailClientError::mapNetworkError(error, host);
    };

    QList<ListedMailbox> listed;
    try {
        connect(host, account.imapPort);
        login(account, auth);
        listed = mailboxes(account);
    } catch (...) {
        throw failWith(std::current_exception());
    }

    const QList<MailboxPairing> pairings = pairingsInScope(listed, account.provider, scope);
    MailFetchBatch batch;
    QStringList failedFolders;
    std::exception_ptr lastError;
    qint64 inboxMessages = 0;
    qint64 inboxListed = 0;

    for (const MailboxPairing &pairing : pairings) {
        const MailFolder folder = pairing.folder;
        FolderProgress progress;
        try {
            const QString selected = selectMailbox(pairing.mailbox);
            const std::optional<quint32> validity = IMAPWire::parseUIDValidity(selected);
            const std::optional<quint32> stored = MailboxValidityStore::stored(account.id, folder);
            // Counts as changed only when both values are known, so a folder with no stored
            // validity is treated as unchanged.
            progress.validityChanged = validity && stored && *validity != *stored;

            progress.window = listMessageUIDs(folder, account.provider, limitForFolder(folder, limitPerFolder),
                                              historySince.contains(folder)
                                                  ? std::optional<Date>(historySince.value(folder))
                                                  : std::nullopt);
            QList<qint64> uids(progress.window->uids.cbegin(), progress.window->uids.cend());
            // UIDs grow as mail arrives, so this puts the newest first, and the new and known
            // lists below inherit that order.
            std::sort(uids.begin(), uids.end(), std::greater<>());

            // After a UIDVALIDITY change the held UIDs name other messages, or none.
            QHash<qint64, const MailMessage *> held;
            // When this is skipped, the map stays empty and every listed UID is fetched as new.
            if (!progress.validityChanged) {
                for (const MailMessage &message : cached) {
                    if (message.folder != folder)
                        continue;
                    const auto uid = MailboxRoles::uidFromMessageId(message.id);
                    // The map points into the caller's list, which must stay unmodified while the
                    // folder is processed. The first of several messages with the same UID wins.
                    if (uid && !held.contains(*uid))
                        held.insert(*uid, &message);
                }
            }
            QList<qint64> newUIDs;
            QList<qint64> knownUIDs;
            for (const qint64 uid : uids)
                (held.contains(uid) ? knownUIDs : newUIDs).append(uid);

            // The records are built while the flag fetch below is on the wire.
            progress.headers = startMessageHeaders(newUIDs, account.id, folder);
            // No record at all from the batched fetch leads to one request per UID; a UID that
            // still yields nothing is skipped.
            if (progress.headers.size() == 0 && !newUIDs.isEmpty()) {
                for (const qint64 uid : newUIDs) {
                    if (auto message = fetchMessageHeader(uid, account.id, folder))
                        progress.singles.append(std::move(*message));
                }
            }

            QList<MailMessage> known;
            if (!knownUIDs.isEmpty()) {
                const QHash<qint64, MessageFlags> flags = fetchFlags(knownUIDs);
                for (const qint64 uid : knownUIDs) {
                    MailMessage message = *held.value(uid);
                    const auto found = flags.constFind(uid);
                    // A UID missing from the flag reply keeps its saved flags.
                    if (found != flags.cend()) {
                        message.unread = !found->seen;
                        message.starred = found->flagged;
                    }
                    known.append(std::move(message));
                }
            }

            // Nothing of this folder enters the batch before this point, so a failure in the steps
            // above cannot leave messages there that the catch block would add again.
            const QList<MailMessage> fetched = progress.fetched();
            const qint64 count = fetched.size() + known.size();
            batch.messages.append(fetched);
            batch.messages.append(known);
            if (folder == MailFolder::inbox) {
                inboxMessages += count;
                inboxListed = progress.window->uids.size();
            }
            // The store is only read here; the validity travels in the batch, and a folder that
            // failed earlier adds no entry.
            if (validity)
                batch.validityUpdates.append({folder, *validity, progress.validityChanged});
            batch.uidWindows.insert(folder, *progress.window);
        } catch (...) {
            if (folder == MailFolder::inbox)
                throw failWith(std::current_exception());
            handBackSavedMail(account, folder, cached, progress.window, progress.validityChanged, progress.fetched(),
                              batch);
            failedFolders.append(rawValue(folder));
            lastError = std::current_exception();
        }
    }

    // An inbox that lists 40 UIDs but yields no message is reported as an error, not shown as
    // empty.
    if (inboxListed > 0 && inboxMessages == 0)
        throw failWith(std::make_exception_ptr(
            MailClientError::protocolError(QStringLiteral("Could not read inbox messages from the server."))));
    // An empty result without failures is a valid answer. The throw below is reached only when
    // some folder failed and the batch holds neither messages nor windows, so lastError is set by
    // then.
    if (!batch.messages.isEmpty() || !batch.uidWindows.isEmpty() || failedFolders.isEmpty()) {
        if (!failedFolders.isEmpty())
            batch.warning = QStringLiteral("Could not refresh ") + failedFolders.join(QStringLiteral(", "))
                + QStringLiteral(". Showing saved mail for those folders.");
        tearDownConnection();
        return batch;
    }
    throw failWith(lastError);
}

} // namespace tavix
