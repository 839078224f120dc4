// Body prefetch of IMAPClient: recent mail downloaded ahead of time so that it opens at once.

#include "core/imap/IMAPClient.h"

#include "core/imap/IMAPMessageRecords.h"
#include "core/imap/MailboxRoles.h"
#include "core/store/MailboxValidityStore.h"

namespace tavix {

std::optional<MailMessage> IMAPClient::fetchBodyPrefix(qint64 uid, const QUuid &accountId, MailFolder folder,
                                                       qint64 maxBytes)
{
    // The PEEK forms leave the message's \Seen flag as it is.
    const QByteArray reply = commandBinary(QStringLiteral("UID FETCH ") + QString::number(uid)
                                           + QStringLiteral(" (FLAGS INTERNALDATE ") + QLatin1String(headerFieldsFetchItem)
                                           + QStringLiteral(" BODY.PEEK[]<0.") + QString::number(maxBytes)
                                           + QStringLiteral(">)"));
    const IMAPWire::ReadLimits limits{.abandoned = &m_connection.abandonedFlag()};
    for (const FetchRecord &record : IMAPWire::parseFetchRecords(reply, limits)) {
        const auto body = record.literal(messageBytesItemName);
        if (!body)
            continue;
        const auto header = record.literal(headerFieldsItemName);
        // A message of maxBytes or more may have been cut; the on-demand download takes it whole.
        if (!header || body->size() >= maxBytes)
            return std::nullopt;
        return makeFullMessage(uid, accountId, folder, record.meta, QByteArrayView(*header), *body, true);
    }
    return std::nullopt;
}

QList<MailMessage> IMAPClient::prefetchBodies(const MailAccount &account, const MailAuthSession &auth,
                                              const QMap<MailFolder, QList<qint64>> &uidsByFolder,
                                              qint64 maxBytesPerMessage)
{
    setActiveAccount(account.provider, activeAuthMethod());
    QList<ListedMailbox> listed;
    try {
        connect(account.resolvedIMAPHost(), account.imapPort);
        login(account, auth);
        listed = mailboxes(account);
    } catch (...) {
        tearDownConnection();
        throw;
    }

    // Past sign-in nothing fails the prefetch: a folder or a message that cannot be read is left
    // to the on-demand download. After abandon() every later command fails at once, so the loop
    // ends promptly with what it has.
    QList<MailMessage> messages;
    for (auto entry = uidsByFolder.cbegin(); entry != uidsByFolder.cend(); ++entry) {
        const MailFolder folder = entry.key();
        if (entry->isEmpty())
            continue;
        const auto mailbox = MailboxRoles::mailboxName(folder, account.provider, listed);
        if (!mailbox)
            continue;
        try {
            const QString selected = selectMailbox(*mailbox);
            // A UID names the same message only under the validity it was stored with.
            const auto validity = IMAPWire::parseUIDValidity(selected);
            const auto stored = validity ? MailboxValidityStore::stored(account.id, folder) : std::nullopt;
            if (validity && stored && *validity != *stored)
                continue;
        } catch (...) {
            continue;
        }
        for (const qint64 uid : *entry) {
            try {
                if (auto message = fetchBodyPrefix(uid, account.id, folder, maxBytesPerMessage))
                    messages.append(std::move(*message));
            } catch (...) {
            }
        }
    }
    tearDownConnection();
    return messages;
}

} // namespace tavix
