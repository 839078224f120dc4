// Replaying the journal of local changes on the server: flags, moves and deletions by UID.

#include "core/imap/IMAPClient.h"

#include "core/model/MailClientError.h"
#include "core/imap/MailboxRoles.h"
#include "core/store/MailboxValidityStore.h"
#include "core/model/StoredMessageRef.h"

#include <QScopeGuard>

#include <variant>

namespace tavix {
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

// Removes one message already marked \Deleted from the selected mailbox. Only UID EXPUNGE: the
// plain EXPUNGE would also remove whatever else stands marked deleted there.
void expunge(IMAPClient &client, qint64 uid, bool required)
{
    try {
        client.command(QStringLiteral("UID EXPUNGE ") + QString::number(uid));
    } catch (const MailClientError &error) {
        // After a copy the move has happened; the original just stays marked deleted.
        if (required || !isRefusal(error))
            throw;
    }
}

IMAPWire::Command uidCommand(QStringView words, qint64 uid, const QString &mailbox)
{
    IMAPWire::Command command(words);
    command.atom(QString::number(uid)).string(mailbox, IMAPWire::Argument::mailboxName);
    return command;
}

void markDeleted(IMAPClient &client, qint64 uid)
{
    client.command(QStringLiteral("UID STORE ") + QString::number(uid) + QStringLiteral(" +FLAGS (\\Deleted)"));
}

// Moves one message of the selected mailbox; its UID in the destination when the server reports
// one (COPYUID), otherwise nothing.
std::optional<qint64> moveUID(IMAPClient &client, qint64 uid, const QString &mailbox)
{
    try {
        return IMAPWire::parseCopyUIDDestination(client.command(uidCommand(u"UID MOVE", uid, mailbox)));
    } catch (const MailClientError &error) {
        if (!isRefusal(error))
            throw;
    }
    // A server without MOVE: copy, then remove the original alone.
    const auto destination = IMAPWire::parseCopyUIDDestination(client.command(uidCommand(u"UID COPY", uid, mailbox)));
    markDeleted(client, uid);
    expunge(client, uid, false);
    return destination;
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
        markDeleted(client, uid);
        expunge(client, uid, true);
        return {};
    }

    MutationOutcome store(bool set, QStringView flag) const
    {
        client.command(QStringLiteral("UID STORE ") + QString::number(uid) + QLatin1Char(' ')
                       + QLatin1Char(set ? '+' : '-') + QStringLiteral("FLAGS (") + flag + QLatin1Char(')'));
        return {};
    }
    MutationOutcome moveTo(MailFolder folder, const QString &noMailbox) const
    {
        const auto mailbox = MailboxRoles::mailboxName(folder, account.provider, boxes);
        if (!mailbox)
            throw MailClientError::protocolError(noMailbox);
        return {folder, moveUID(client, uid, *mailbox)};
    }
};

} // namespace

MutationFlushResult IMAPClient::applyMutations(const MailAccount &account, const MailAuthSession &auth,
                                               const QList<MailMutation> &mutations)
{
    setActiveAccount(account.provider, activeAuthMethod());
    const QString host = account.resolvedIMAPHost();
    const auto closeConnection = qScopeGuard([this] { tearDownConnection(); });

    QList<ListedMailbox> boxes;
    try {
        connect(host, account.imapPort);
        login(account, auth);
        boxes = mailboxes(account);
    } catch (...) {
        throw MailClientError::mapNetworkError(std::current_exception(), host);
    }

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

    // A refusal concerns one change, so the others go on; a broken connection ends the call with
    // what it settled so far, and a refused sign-in ends it with the error.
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
            continue;
        }

        MutationOutcome outcome;
        try {
            if (selected != mailbox) {
                // A failed SELECT leaves no mailbox selected.
                selected.reset();
                const QString reply = selectMailbox(*mailbox);
                selected = mailbox;
                // A UID names the same message only under the validity it was stored with.
                const auto validity = IMAPWire::parseUIDValidity(reply);
                const auto stored = validity ? MailboxValidityStore::stored(account.id, ref->folder) : std::nullopt;
                if (validity && stored && *validity != *stored) {
                    resetFolders.insert(ref->folder);
                    result.invalidatedFolders.insert(ref->folder);
                    result.settled.insert(mutation.id);
                    continue;
                }
            }
            outcome = std::visit(ApplyOne{*this, ref->uid, account, boxes}, mutation.kind.value);
        } catch (const MailClientError &error) {
            if (error.errorCase() == Case::authenticationFailed)
                throw;
            if (!isRefusal(error))
                return result;
            if (selected == mailbox && IMAPWire::isMissingUIDError(error.sentence()))
                result.settled.insert(mutation.id); // the message is gone: nothing left to change
            else
                heldBack.insert(workingId);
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

} // namespace tavix
