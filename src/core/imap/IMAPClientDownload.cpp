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

// 12 MiB. The channel's reply ceiling lies a little above it, so a message somewhat larger still
// arrives and is cut here; only this much is ever handed to the MIME parser.
constexpr qsizetype messageSizeLimit = 12'582'912;

QString sizeNote()
{
    return QStringLiteral("\n\n[Message exceeded ") + AttachmentLimits::formattedSize(messageSizeLimit)
        + QStringLiteral(" fetch limit — body or attachments may be incomplete.]");
}

// The record of the message asked for. A server may slip an unsolicited FETCH (a flag change made
// elsewhere) in before it, so a record naming the UID wins over the first one.
const FetchRecord &recordOf(const QList<FetchRecord> &records, qint64 uid)
{
    const auto named = std::find_if(records.cbegin(), records.cend(),
                                    [uid](const FetchRecord &record) { return record.uid == uid; });
    return named != records.cend() ? *named : records.first();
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
    const IMAPWire::ReadLimits limits{.abandoned = &m_connection.abandonedFlag()};
    const QList<FetchRecord> records = IMAPWire::parseFetchRecords(reply, limits);
    const FetchRecord *record = records.isEmpty() ? nullptr : &recordOf(records, uid);
    std::optional<QByteArray> body;
    std::optional<QByteArray> headerFields; // without them the fields are read from the message itself
    if (record) {
        body = record->literal(messageBytesItemName);
        headerFields = record->literal(headerFieldsItemName);
    } else if (auto literals = IMAPWire::unnamedLiterals(reply, limits)) {
        body = literals->longest.value_or(literals->shortest);
        if (literals->longest)
            headerFields = std::move(literals->shortest);
    }
    if (!body)
        return std::nullopt;

    const QByteArrayView kept = QByteArrayView(*body).first(std::min(body->size(), messageSizeLimit));
    const QString meta = record ? record->meta : QString::fromUtf8(reply);

    MailMessage message = makeFullMessage(uid, accountId, folder, meta,
                                          headerFields ? std::optional<QByteArrayView>(*headerFields) : std::nullopt,
                                          kept, persistAttachments);
    if (body->size() > messageSizeLimit)
        message.bodyText = message.bodyText.value_or(QString()) + sizeNote();
    return message;
}

} // namespace tavix
