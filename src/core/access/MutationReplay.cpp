#include "core/access/MutationReplay.h"

#include "core/imap/MailboxRoles.h"
#include "core/model/MailClientError.h"
#include "core/model/StoredMessageRef.h"
#include "core/store/MailboxValidityStore.h"

#include <QScopeGuard>

#include <variant>

namespace tavix::MutationReplay {
namespace {

using Case = MailClientError::Case;

// What one replayed change did to its message.
struct MutationOutcome {
    std::optional<MailFolder> movedTo{}; // set for a move and a delete into the trash
    std::optional<qint64> newUID{};      // the message's UID there, when the server reported it
};

bool isRefusal(const MailClientError &error)
{
    return error.errorCase() == Case::protocolError;
}

// Replays one change on the selected mailbox.
struct ApplyOne {
    IMAPClient &client;
    qint64 uid;
    const MailAccount &account;
    const QList<ListedMailbox> &boxes;

    MutationOutcome operator()(const MailMutationKind::Seen &seen) const { return store(seen.value, u"\\Seen"); }
    MutationOutcome operator()(const MailMutationKind::Flagged &flagged) const
    {
        return store(flagged.value, u"\\Flagged");
    }
    MutationOutcome operator()(const MailMutationKind::Move &move) const
    {
        return moveTo(move.folder, QStringLiteral("No ") + rawValue(move.folder)
                                       + QStringLiteral(" mailbox is available on the server."));
    }
    MutationOutcome operator()(const MailMutationKind::Delete &deletion) const
    {
        if (!deletion.permanent)
            return moveTo(MailFolder::trash, QStringLiteral("No trash mailbox is available on the server."));
        client.deleteMessage(uid);
        return {};
    }

    MutationOutcome store(bool set, QStringView flag) const
    {
        client.storeFlag(uid, flag, set);
        return {};
    }
    MutationOutcome moveTo(MailFolder folder, const QString &noMailbox) const
    {
        const auto mailbox = MailboxRoles::mailboxName(folder, account.provider, boxes);
        if (!mailbox)
            throw MailClientError::protocolError(noMailbox);
        return {folder, client.moveMessage(uid, *mailbox)};
    }
};

} // namespace

MutationFlushResult applyMutations(IMAPClient &client, const MailAccount &account, const MailAuthSession &auth,
                                   const QList<MailMutation> &mutations)
{
    const auto close = qScopeGuard([&client] { client.tearDownConnection(); });
    client.openSession(account, auth);
    const QList<ListedMailbox> boxes = client.mailboxes(account);

    MutationFlushResult result;
    QStringList workingIds;
    workingIds.reserve(mutations.size());
    for (const MailMutation &mutation : mutations)
        workingIds.append(mutation.messageId);
    std::optional<QString> selected;
    QSet<MailFolder> resetFolders;
    // Messages whose remaining changes wait for the next replay, so that a message's changes reach
    // the server in the user's order: one of its changes was refused, or it moved to a UID the
    // server did not report.
    QSet<QString> heldBack;

    for (qsizetype i = 0; i < mutations.size(); ++i) {
        const MailMutation &mutation = mutations[i];
        const QString workingId = workingIds[i];
        if (heldBack.contains(workingId))
            continue;
        const auto ref = StoredMessageRef::fromMessageId(workingId);
        if (!ref || ref->accountId != account.id) {
            result.settled.insert(mutation.id);
            continue;
        }
        if (resetFolders.contains(ref->folder)) {
            result.settled.insert(mutation.id);
            result.invalidatedFolders.insert(ref->folder);
            continue;
        }
        const auto mailbox = MailboxRoles::mailboxName(ref->folder, account.provider, boxes);
        if (!mailbox) {
            // The source mailbox is gone: this change waits, counted by the caller, the rest go on.
            heldBack.insert(workingId);
            result.failed.insert(mutation.id);
            continue;
        }

        MutationOutcome outcome;
        try {
            if (selected != mailbox) {
                // A failed SELECT leaves no mailbox selected.
                selected.reset();
                const SelectedMailbox opened =
                    client.selectMailbox(*mailbox, MailboxValidityStore::stored(account.id, ref->folder));
                selected = mailbox;
                // A UID names the same message only under the validity it was stored with.
                if (opened.validityChanged) {
                    resetFolders.insert(ref->folder);
                    result.invalidatedFolders.insert(ref->folder);
                    result.settled.insert(mutation.id);
                    continue;
                }
            }
            outcome = std::visit(ApplyOne{client, ref->uid, account, boxes}, mutation.kind.value);
        } catch (const MailClientError &error) {
            if (error.errorCase() == Case::authenticationFailed)
                throw;
            if (!isRefusal(error)) {
                result.failed.insert(mutation.id);
                return result;
            }
            if (selected == mailbox && IMAPWire::isMissingUIDError(error.sentence())) {
                result.settled.insert(mutation.id); // the message is gone: nothing left to change
            } else {
                heldBack.insert(workingId);
                result.failed.insert(mutation.id);
            }
            continue;
        }

        result.settled.insert(mutation.id);
        if (!outcome.movedTo) {
            const auto *deletion = std::get_if<MailMutationKind::Delete>(&mutation.kind.value);
            if (deletion && deletion->permanent)
                selected.reset();
            continue;
        }
        selected.reset();
        if (!outcome.newUID) {
            // Moved, but to a UID the server did not say; the next sync finds the message there.
            // The old UID may name another message in the destination, so nothing acts on it.
            heldBack.insert(workingId);
            continue;
        }
        const QString newId = StoredMessageRef::makeId(account.id, *outcome.movedTo, *outcome.newUID);
        if (newId == workingId)
            continue;
        result.remaps.insert(workingId, newId);
        for (qsizetype later = i + 1; later < workingIds.size(); ++later) {
            if (workingIds[later] == workingId)
                workingIds[later] = newId;
        }
    }
    return result;
}

} // namespace tavix::MutationReplay
