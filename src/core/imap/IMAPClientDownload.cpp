// Whole-message download of IMAPClient: a message opened before its body was fetched, and every
// hit of a server search.

#include "core/imap/IMAPClient.h"

#include "core/model/AttachmentLimits.h"
#include "core/imap/IMAPMessageRecords.h"
#include "core/imap/MailboxRoles.h"
#include "core/store/MailboxValidityStore.h"
#include "core/model/StoredMessageRef.h"

#include <QScopeGuard>

#include <algorithm>

namespace tavix {

namespace {

// The record of the message asked for. A server may slip an unsolicited FETCH (a flag change made
// elsewhere) in before it, so a record naming the UID wins over the first one.
const FetchRecord &recordOf(const QList<FetchRecord> &records, qint64 uid)
{
    const auto named = std::find_if(records.cbegin(), records.cend(),
                                    [uid](const FetchRecord &record) { return record.uid == uid; });
    return named != records.cend() ? *named : records.first();
}

// The first of the longest, or of the shortest, literals.
const QByteArray &literalBySize(const QList<QByteArray> &literals, bool largest)
{
    const auto shorter = [](const QByteArray &a, const QByteArray &b) { return a.size() < b.size(); };
    return largest ? *std::max_element(literals.cbegin(), literals.cend(), shorter)
                   : *std::min_element(literals.cbegin(), literals.cend(), shorter);
}

} // namespace

std::optional<MailMessage> IMAPClient::fetchStoredMessage(const MailAccount &account, const MailAuthSession &auth,
                                                          const QString &messageId, bool persistAttachments)
{
    const auto ref = StoredMessageRef::fromMessageId(messageId);
    if (!ref || ref->accountId != account.id)
        return std::nullopt;

    setActiveAccount(account.provider, activeAuthMethod());
    const auto closeConnection = qScopeGuard([this] { tearDownConnection(); });
    connect(account.resolvedIMAPHost(), account.imapPort);
    login(account, auth);
    const auto mailbox = MailboxRoles::mailboxName(ref->folder, account.provider, mailboxes(account));
    if (!mailbox)
        return std::nullopt;

    // A UID names the same message only under the validity it was stored with.
    const auto validity = IMAPWire::parseUIDValidity(selectMailbox(*mailbox));
    const auto stored = validity ? MailboxValidityStore::stored(account.id, ref->folder) : std::nullopt;
    if (validity && stored && *validity != *stored)
        return std::nullopt;

    return fetchMessage(ref->uid, account.id, ref->folder, persistAttachments);
}

std::optional<MailMessage> IMAPClient::fetchMessage(qint64 uid, const QUuid &accountId, MailFolder folder,
                                                    bool persistAttachments)
{
    // The PEEK forms leave the message's \Seen flag as it is.
    const QByteArray reply = commandBinary(QStringLiteral("UID FETCH ") + QString::number(uid)
                                           + QStringLiteral(" (FLAGS INTERNALDATE ") + QLatin1String(headerFieldsFetchItem)
                                           + QStringLiteral(" BODY.PEEK[])"));
    const QList<FetchRecord> records = IMAPWire::parseFetchRecords(reply);
    const FetchRecord *record = records.isEmpty() ? nullptr : &recordOf(records, uid);
    const QList<QByteArray> literals = record ? record->literals : IMAPWire::extractLiterals(reply);
    if (literals.isEmpty())
        return std::nullopt;

    const QByteArray &body = literalBySize(literals, true);
    // The channel's reply ceiling lies a little above the download cap, so a message somewhat larger
    // still arrives and is cut here; only the cap's worth is ever handed to the MIME parser.
    const qsizetype cap = AttachmentLimits::messageDownloadCap;
    const QByteArrayView kept = QByteArrayView(body).first(std::min(body.size(), cap));
    // With one literal the header fields are read from the message itself.
    const std::optional<QByteArrayView> headerFields = literals.size() >= 2
        ? std::optional<QByteArrayView>(literalBySize(literals, false))
        : std::nullopt;
    const QString meta = record ? record->meta : QString::fromUtf8(reply);

    MailMessage message = makeFullMessage(uid, accountId, folder, meta, headerFields, kept, persistAttachments);
    if (body.size() > cap)
        message.bodyText = message.bodyText.value_or(QString()) + AttachmentLimits::downloadCapNote();
    return message;
}

} // namespace tavix
