/*
 * Builds outgoing mail by copying fields between three shapes: a compose draft becomes an Outbox
 * item in prepare or a mail in draftMail, and a stored item becomes a mail in outgoingMail.
 * prepare runs its checks one after another and returns the first refusal, so an item is created
 * only once they have all passed. draftMail runs no checks, but takes its bodies and threading
 * from the same helpers as prepare, so a change to those reaches both sends and saved drafts. No
 * state is kept between calls.
 */
#include "services/sending/OutgoingPreparation.h"

#include "core/base/TextSemantics.h"
#include "core/mime/AddressList.h"
#include "core/mime/OutgoingBody.h"
#include "core/model/AttachmentLimits.h"
#include "core/model/MailCredentials.h"

#include <QSet>

namespace tavix::OutgoingPreparation {
namespace {

// The one address a typed sender field names, lower-cased; nothing when it names none or several.
std::optional<QString> singleAddress(const QString &text)
{
    const AddressList::Parsed parsed = AddressList::parse(text);
    // A field naming two mailboxes yields nothing here, instead of quietly standing for the first
    // of them.
    if (!parsed.isValid() || parsed.mailboxes.size() != 1)
        return std::nullopt;
    const std::optional<QString> address = AddressList::validAddress(parsed.mailboxes.first().address);
    if (!address)
        return std::nullopt;
    // Both sides of the comparisons in senderRefusal are normalized, so case alone does not make
    // two addresses differ.
    return MailCredentials::normalizeEmail(*address);
}

} // namespace

Threading threading(ComposeKind kind, const std::optional<MailMessage> &referenceMessage)
{
    if (kind != ComposeKind::reply || !referenceMessage || !referenceMessage->internetMessageId)
        return {};
    const QString id = text::trimmedWhitespaceAndNewlines(*referenceMessage->internetMessageId);
    if (id.isEmpty())
        return {};
    QStringList references;
    QSet<QString> seen;
    const auto keep = [&](const QString &entry) {
        // Exact comparison: the left part of a message id is case-sensitive.
        if (entry.isEmpty() || seen.contains(entry))
            return;
        seen.insert(entry);
        references.append(entry);
    };
    for (const QString &entry : referenceMessage->references)
        keep(entry);
    // The id goes last, behind its ancestors. References A, B, A with id C give A, B, C; if the
    // references already hold C, it stays at its earlier place and is not added again.
    keep(id);
    return {id, references};
}

std::optional<QString> senderRefusal(const MailAccount &account, const std::optional<QString> &fromOverride,
                                     const QStringList &aliases)
{
    if (!fromOverride || text::trimmedWhitespaceAndNewlines(*fromOverride).isEmpty())
        return std::nullopt;
    // Text that names no single address skips this block and ends in the refusal below.
    if (const std::optional<QString> address = singleAddress(*fromOverride)) {
        if (*address == MailCredentials::normalizeEmail(account.email))
            return std::nullopt;
        for (const QString &alias : aliases) {
            // address holds a value here, so an alias that does not parse to one address compares
            // unequal and is passed over.
            if (singleAddress(alias) == address)
                return std::nullopt;
        }
    }
    QString shown = text::trimmedWhitespaceAndNewlines(*fromOverride);
    // The trim takes off only outer whitespace. Inner line breaks and NULs each become a space, so
    // a CR LF inside the text turns into two spaces and the sentence stays on one line.
    for (const QChar control : {QChar(u'\r'), QChar(u'\n'), QChar(0)})
        shown.replace(control, u' ');
    return QStringLiteral("The message can't be sent from \u201c%1\u201d: it is not an address of this account.")
        .arg(shown);
}

namespace {

std::optional<QString> htmlBody(const ComposeDraft &draft)
{
    return OutgoingBody::buildOutgoingHTML(draft.body, draft.referenceMessage, draft.kind, !draft.plainTextOnly,
                                           draft.plainTextOnly ? std::nullopt
                                                               : std::optional<QString>(draft.richBodyHTML));
}

} // namespace

OutgoingMail draftMail(const ComposeDraft &draft)
{
    OutgoingMail mail;
    mail.to = draft.to;
    mail.cc = draft.cc;
    mail.subject = draft.subject;
    mail.body = OutgoingBody::buildOutgoingPlain(draft.body, draft.referenceMessage, draft.kind);
    mail.htmlBody = htmlBody(draft);
    mail.attachments = draft.attachments;
    const Threading thread = threading(draft.kind, draft.referenceMessage);
    mail.inReplyTo = thread.inReplyTo;
    // Absent references become an empty list in the mail, while the Outbox item keeps them absent.
    mail.references = thread.references.value_or(QStringList());
    mail.fromOverride = draft.fromAddressOverride;
    return mail;
}

Result prepare(const ComposeDraft &draft, const Context &context)
{
    if (context.usingDemo)
        return QStringLiteral("Connect an email account to send mail with attachments.");
    for (const ComposeAttachment &attachment : draft.attachments) {
        if (std::optional<QString> refusal = AttachmentLimits::validateFile(attachment.data, attachment.filename))
            return *refusal;
    }
    if (std::optional<QString> refusal = AttachmentLimits::validateTotal(0, draft.totalAttachmentBytes()))
        return *refusal;

    const auto account = std::find_if(context.accounts.cbegin(), context.accounts.cend(),
                                      [&](const MailAccount &a) { return a.id == draft.accountId; });
    if (account == context.accounts.cend())
        return QStringLiteral("Select a connected account to send mail.");
    // Calling an empty std::function throws, so a context without a lookup counts as having no
    // aliases.
    const QStringList aliases = context.aliases ? context.aliases(account->id) : QStringList();
    if (std::optional<QString> refusal = senderRefusal(*account, draft.fromAddressOverride, aliases))
        return *refusal;
    // One @ in any of the fields is enough, so a message with only a Bcc passes; the spaces merely
    // join the fields.
    if (!QString(draft.to + u' ' + draft.cc + u' ' + draft.bcc).contains(u'@'))
        return QStringLiteral("Add at least one recipient email address.");

    // Only the HTML part takes the signature image; the plain body below is built without it.
    std::optional<QString> html = htmlBody(draft);
    if (draft.signatureImageData && !draft.signatureImageData->isEmpty())
        html = OutgoingBody::appendingSignatureImage(*draft.signatureImageData, html);

    OutboxItem item;
    item.id = QUuid::createUuid();
    item.accountId = account->id;
    item.to = draft.to;
    item.cc = draft.cc;
    item.bcc = draft.bcc;
    item.subject = draft.subject;
    item.plainBody = OutgoingBody::buildOutgoingPlain(draft.body, draft.referenceMessage, draft.kind);
    item.htmlBody = html;
    for (const ComposeAttachment &attachment : draft.attachments)
        item.attachments.append(OutboxAttachment::from(attachment));
    // The item is due at once; a later send time has to be set on it afterwards.
    item.sendAt = context.now;
    item.createdAt = context.now;
    item.state = OutboxState::scheduled;
    const Threading thread = threading(draft.kind, draft.referenceMessage);
    item.inReplyTo = thread.inReplyTo;
    item.references = thread.references;
    item.fromOverride = draft.fromAddressOverride;
    return item;
}

QStringList historyAddresses(const OutboxItem &item)
{
    // Pieces are not trimmed: a field of "A, B" yields "A" and " B".
    QStringList addresses;
    for (const QString *field : {&item.to, &item.cc, &item.bcc}) {
        for (const QString &piece : field->split(u','))
            if (!piece.isEmpty())
                addresses.append(piece);
    }
    return addresses;
}

OutgoingMail outgoingMail(const OutboxItem &item)
{
    OutgoingMail mail;
    mail.to = item.to;
    if (!item.cc.isEmpty())
        mail.cc = item.cc;
    if (!item.bcc.isEmpty())
        mail.bcc = item.bcc;
    mail.subject = item.subject;
    mail.body = item.plainBody;
    mail.htmlBody = item.htmlBody;
    for (const OutboxAttachment &attachment : item.attachments)
        mail.attachments.append(attachment.composeAttachment());
    mail.inReplyTo = item.inReplyTo;
    mail.references = item.references.value_or(QStringList());
    mail.fromOverride = item.fromOverride;
    return mail;
}

} // namespace tavix::OutgoingPreparation
