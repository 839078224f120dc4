// The account fetch: one connection and one sign-in for every folder of a scope.

#include "core/access/AccountFetch.h"

#include "core/imap/MailboxRoles.h"
#include "core/mail/OlderMailWindow.h"
#include "core/model/MailClientError.h"
#include "core/model/StoredMessageRef.h"
#include "core/store/MailboxValidityStore.h"

#include <QHash>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <exception>

namespace tavix::AccountFetch {

namespace {

// The inbox always lists at least its 100 newest UIDs.
constexpr qint64 inboxMinimumLimit = 100;

const QString gmailArchiveQuery = QStringLiteral("in:all -in:inbox -in:spam -in:trash -in:drafts");

QList<qint64> lastOf(QList<qint64> uids, qint64 limit)
{
    std::sort(uids.begin(), uids.end());
    const qsizetype keep = std::clamp<qint64>(limit, 0, uids.size());
    return uids.sliced(uids.size() - keep);
}

// Pairings in the order of work: inbox, sent, drafts, trash, archive (Gmail's archive last).
QList<MailboxPairing> pairingsInScope(const QList<ListedMailbox> &listed, MailProvider provider,
                                      const MailFetchScope &scope)
{
    QList<MailboxPairing> pairings = MailboxRoles::mapMailboxes(listed, provider);
    const bool wantsArchive = scope.kind() == MailFetchScope::Kind::all
        || scope.kind() == MailFetchScope::Kind::nonInbox || scope.singleFolder() == MailFolder::archive;
    if (provider == MailProvider::gmail && wantsArchive)
        pairings.append({MailboxRoles::gmailArchiveMailbox.toString(), MailFolder::archive});
    if (pairings.isEmpty())
        pairings.append({QStringLiteral("INBOX"), MailFolder::inbox});

    QList<MailboxPairing> kept;
    for (const MailboxPairing &pairing : pairings) {
        if (scope.includes(pairing.folder))
            kept.append(pairing);
    }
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

    QList<MailMessage> fetched() { return headers.results() + singles; }
};

// The cached messages that are the server's messages of this folder, by UID: the id names the
// account, the folder and the UID. A message moved here locally keeps the id of where it came from
// until the server has moved it, so it never stands for this folder's message of the same number.
QHash<qint64, const MailMessage *> serverCopiesOf(const MailAccount &account, MailFolder folder,
                                                  const QList<MailMessage> &cached)
{
    QHash<qint64, const MailMessage *> held;
    for (const MailMessage &message : cached) {
        if (message.accountId != account.id || message.folder == MailFolder::mindful)
            continue;
        const auto ref = StoredMessageRef::fromMessageId(message.id);
        if (ref && ref->accountId == account.id && ref->folder == folder && !held.contains(ref->uid))
            held.insert(ref->uid, &message);
    }
    return held;
}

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
    if (!window || validityChanged) {
        batch.messages.append(saved);
        return;
    }
    QSet<QString> fetchedIds;
    for (const MailMessage &message : fetched)
        fetchedIds.insert(message.id);
    batch.messages.append(fetched);
    for (const MailMessage &message : saved) {
        // Only a UID of this folder can be judged by its listing.
        const auto ref = StoredMessageRef::fromMessageId(message.id);
        const bool here = ref && ref->accountId == account.id && ref->folder == folder;
        if ((here && window->localUIDWasDeleted(ref->uid)) || fetchedIds.contains(message.id))
            continue;
        batch.messages.append(message);
    }
    batch.uidWindows.insert(folder, *window);
}

// The cached messages of the folder beyond its newest window: those gone from the listing are
// named in the window, those whose flags changed on the server come back with the new flags.
QList<MailMessage> refreshOutsideWindow(IMAPClient &client, const QHash<qint64, const MailMessage *> &held,
                                        ServerUIDWindow &window, std::optional<qint64> changedSince,
                                        std::optional<qint64> highestModSeq)
{
    QList<qint64> present;
    for (auto entry = held.cbegin(); entry != held.cend(); ++entry) {
        const qint64 uid = entry.key();
        if (window.uids.contains(uid))
            continue;
        if (window.everyUID && !window.everyUID->contains(uid))
            window.confirmedMissing.insert(uid);
        else
            present.append(uid);
    }
    QList<MailMessage> refreshed;
    // Nothing changed in the mailbox since the flags were last read.
    if (present.isEmpty() || (changedSince && highestModSeq && *changedSince >= *highestModSeq))
        return refreshed;
    const QHash<qint64, MessageFlags> flags = client.fetchFlagsOf(present, changedSince);
    for (const qint64 uid : std::as_const(present)) {
        const auto found = flags.constFind(uid);
        if (found == flags.cend()) {
            // Asked for all of them, the server left this one out: it is gone.
            if (!changedSince)
                window.confirmedMissing.insert(uid);
            continue;
        }
        const MailMessage &cachedCopy = *held.value(uid);
        if (cachedCopy.unread == !found->seen && cachedCopy.starred == found->flagged)
            continue;
        MailMessage message = cachedCopy;
        message.unread = !found->seen;
        message.starred = found->flagged;
        refreshed.append(std::move(message));
    }
    return refreshed;
}

} // namespace

qint64 limitForFolder(MailFolder folder, qint64 defaultLimit)
{
    return folder == MailFolder::inbox ? std::max(defaultLimit, inboxMinimumLimit) : defaultLimit;
}

ServerUIDWindow listMessageUIDs(IMAPClient &client, MailFolder folder, MailProvider provider, qint64 limit,
                                std::optional<Date> since)
{
    const bool gmailArchive = folder == MailFolder::archive && provider == MailProvider::gmail;
    const QList<qint64> every = gmailArchive ? client.searchGmail(gmailArchiveQuery) : client.searchUIDs();
    const QList<qint64> newest = lastOf(every, limit);
    ServerUIDWindow window;
    if (!since) {
        window = ServerUIDWindow::searched(newest, {});
    } else {
        const QList<qint64> older = gmailArchive
            ? client.searchGmail(gmailArchiveQuery + QStringLiteral(" after:")
                                 + OlderMailWindow::gmailAfter(*since, QTimeZone::systemTimeZone()))
            : client.searchUIDs(since);
        window = ServerUIDWindow::searched(newest, older);
    }
    window.everyUID = QSet<qint64>(every.cbegin(), every.cend());
    return window;
}

MailFetchBatch fetchAccountMail(IMAPClient &client, const MailAccount &account, const MailAuthSession &auth,
                                qint64 limitPerFolder, const MailFetchScope &scope, const QList<MailMessage> &cached,
                                const QMap<MailFolder, Date> &historySince, const QMap<MailFolder, FolderModSeq> &modSeqs)
{
    const CachedMailHandoff gathered(cached);
    return fetchAccountMailWhileGathering(client, account, auth, limitPerFolder, scope, gathered, historySince,
                                          modSeqs);
}

MailFetchBatch fetchAccountMailWhileGathering(IMAPClient &client, const MailAccount &account,
                                             const MailAuthSession &auth, qint64 limitPerFolder,
                                             const MailFetchScope &scope, const CachedMailHandoff &handoff,
                                             const QMap<MailFolder, Date> &historySince,
                                             const QMap<MailFolder, FolderModSeq> &modSeqs)
{
    const QString host = account.resolvedIMAPHost();
    const auto failWith = [&](std::exception_ptr error) -> MailClientError {
        client.tearDownConnection();
        return MailClientError::mapNetworkError(error, host);
    };

    QList<ListedMailbox> listed;
    try {
        client.openSession(account, auth);
        listed = client.mailboxes(account);
    } catch (...) {
        throw failWith(std::current_exception());
    }
    const QList<MailMessage> *waited = nullptr;
    try {
        waited = &handoff.wait([&client] { return client.isAbandoned(); });
    } catch (...) {
        client.tearDownConnection();
        throw;
    }
    const QList<MailMessage> &cached = *waited;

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
            const bool condstore = client.hasCapability(u"CONDSTORE");
            const SelectedMailbox selected =
                client.selectMailbox(pairing.mailbox, MailboxValidityStore::stored(account.id, folder), condstore);
            progress.validityChanged = selected.validityChanged;

            progress.window = listMessageUIDs(client, folder, account.provider, limitForFolder(folder, limitPerFolder),
                                              historySince.contains(folder)
                                                  ? std::optional<Date>(historySince.value(folder))
                                                  : std::nullopt);
            progress.window->uidNext = selected.uidNext;
            QList<qint64> uids(progress.window->uids.cbegin(), progress.window->uids.cend());
            std::sort(uids.begin(), uids.end(), std::greater<>());

            // After a UIDVALIDITY change the held UIDs name other messages, or none.
            QHash<qint64, const MailMessage *> held;
            if (!progress.validityChanged)
                held = serverCopiesOf(account, folder, cached);
            QList<qint64> newUIDs;
            QList<qint64> knownUIDs;
            for (const qint64 uid : uids)
                (held.contains(uid) ? knownUIDs : newUIDs).append(uid);

            // The header and flag fetches leave together; the records are built while the later
            // replies are on the wire.
            const QHash<qint64, MessageFlags> flags =
                client.startHeadersAndFlags(newUIDs, knownUIDs, account.id, folder, progress.headers);
            if (progress.headers.size() == 0 && !newUIDs.isEmpty()) {
                for (const qint64 uid : newUIDs) {
                    // A server that answers a UID with the header records of other messages
                    // answers the next one alike: asking on would cost a reply for every UID
                    // listed and bring nothing.
                    bool otherUIDsOnly = false;
                    if (auto message = client.fetchMessageHeader(uid, account.id, folder, &otherUIDsOnly))
                        progress.singles.append(std::move(*message));
                    if (otherUIDsOnly)
                        break;
                }
            }

            QList<MailMessage> known;
            if (!knownUIDs.isEmpty()) {
                for (const qint64 uid : knownUIDs) {
                    MailMessage message = *held.value(uid);
                    const auto found = flags.constFind(uid);
                    if (found != flags.cend()) {
                        message.unread = !found->seen;
                        message.starred = found->flagged;
                    }
                    known.append(std::move(message));
                }
            }

            // The cached mail beyond the window: flags refreshed, the gone named.
            const auto stored = modSeqs.constFind(folder);
            const bool sameValidity =
                stored != modSeqs.cend() && selected.validity && stored->validity == *selected.validity;
            const std::optional<qint64> changedSince = condstore && selected.highestModSeq && sameValidity
                ? std::optional<qint64>(stored->modSeq)
                : std::nullopt;
            known.append(refreshOutsideWindow(client, held, *progress.window, changedSince, selected.highestModSeq));

            const QList<MailMessage> fetched = progress.fetched();
            const qint64 count = fetched.size() + known.size();
            batch.messages.append(fetched);
            batch.messages.append(known);
            if (folder == MailFolder::inbox) {
                inboxMessages += count;
                inboxListed = progress.window->uids.size();
            }
            if (selected.validity)
                batch.validityUpdates.append({folder, *selected.validity, progress.validityChanged});
            batch.uidWindows.insert(folder, *progress.window);
            if (condstore && selected.highestModSeq && selected.validity)
                batch.modSeqs.insert(folder, FolderModSeq{*selected.validity, *selected.highestModSeq});
        } catch (...) {
            if (folder == MailFolder::inbox)
                throw failWith(std::current_exception());
            handBackSavedMail(account, folder, cached, progress.window, progress.validityChanged, progress.fetched(),
                              batch);
            failedFolders.append(rawValue(folder));
            lastError = std::current_exception();
        }
    }

    if (inboxListed > 0 && inboxMessages == 0)
        throw failWith(std::make_exception_ptr(
            MailClientError::protocolError(QStringLiteral("Could not read inbox messages from the server."))));
    if (!batch.messages.isEmpty() || !batch.uidWindows.isEmpty() || failedFolders.isEmpty()) {
        if (!failedFolders.isEmpty())
            batch.warning = QStringLiteral("Could not refresh ") + failedFolders.join(QStringLiteral(", "))
                + QStringLiteral(". Showing saved mail for those folders.");
        client.tearDownConnection();
        return batch;
    }
    throw failWith(lastError);
}

} // namespace tavix::AccountFetch
