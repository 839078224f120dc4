#include "core/imap/IMAPMessageRecords.h"

#include "core/model/AttachmentLimits.h"
#include "core/store/AttachmentStore.h"
#include "core/text/DisplayText.h"
#include "core/imap/IMAPResponseParsers.h"
#include "core/text/MIMEDates.h"
#include "core/mime/MIMEParser.h"
#include "core/mail/MailThreadKey.h"
#include "core/text/MessagePreview.h"
#include "core/base/Regex.h"
#include "core/model/StoredMessageRef.h"
#include "core/base/TextSemantics.h"

#include <algorithm>

namespace tavix {

namespace {
using HeaderFields = MIMEParser::HeaderMap;

constexpr qsizetype fullPreviewLength = 240;

// Looked up by the literal's own characters, with no key string built for the look-up.
std::optional<QString> field(const HeaderFields &headers, QStringView name)
{
    const auto found = headers.constFind(QString::fromRawData(name.data(), name.size()));
    if (found == headers.cend())
        return std::nullopt;
    return *found;
}

QString fieldOrEmpty(const HeaderFields &headers, QStringView name)
{
    return field(headers, name).value_or(QString());
}

// The fields both kinds of record take from the header block and the FETCH record's text: sender,
// recipients, subject, date, flags, message ids and unsubscribe data.
MailMessage headerFieldsMessage(qint64 uid, const QUuid &accountId, MailFolder folder, QStringView metaText,
                                const HeaderFields &headers)
{
    MailMessage message;
    message.id = StoredMessageRef::makeId(accountId, folder, uid);
    message.accountId = accountId;
    message.folder = folder;

    const AddressPair sender = IMAPWire::parseAddressRaw(fieldOrEmpty(headers, u"from"));
    message.fromEmail = sender.address;
    message.fromName = DisplayText::displayText(sender.displayName, DisplayTextRole::header);
    if (message.fromName.isEmpty())
        message.fromName = sender.address;
    message.to = DisplayText::displayText(fieldOrEmpty(headers, u"to"), DisplayTextRole::header);
    message.cc = DisplayText::displayText(fieldOrEmpty(headers, u"cc"), DisplayTextRole::header);
    message.subject = DisplayText::displayText(fieldOrEmpty(headers, u"subject"), DisplayTextRole::header);
    if (message.subject.isEmpty())
        message.subject = QStringLiteral("(No subject)");

    std::optional<Date> date = MIMEDates::parseEmailDate(fieldOrEmpty(headers, u"date"));
    if (!date)
        date = parseInternalDate(metaText);
    message.date = date.value_or(Date::fromUnixSeconds(0));

    const MessageFlags flags = IMAPWire::flags(metaText);
    message.unread = !flags.seen;
    message.starred = flags.flagged;

    message.internetMessageId = MailThreadKey::bareMessageId(field(headers, u"message-id"));
    message.inReplyTo = MailThreadKey::bareMessageId(field(headers, u"in-reply-to"));
    message.references = MailThreadKey::bareMessageIdList(field(headers, u"references"));

    if (const auto unsubscribe = field(headers, u"list-unsubscribe")) {
        const QString trimmed = text::trimmedWhitespaceAndNewlines(*unsubscribe);
        if (!trimmed.isEmpty())
            message.listUnsubscribe = trimmed;
        message.listUnsubscribeOneClick
            = text::lowercased(fieldOrEmpty(headers, u"list-unsubscribe-post")).contains(QLatin1String("one-click"));
    }
    return message;
}

// The first plain-text part, else the text of the HTML body, which the parse has already made: a
// parse leaves its text absent only when there is no HTML body either.
QString bodyTextOf(const ParsedEmail &parsed)
{
    return parsed.textBody.value_or(QString());
}

} // namespace

std::optional<Date> parseInternalDate(QStringView metaText)
{
    static const Regex internalDate = Regex::compile(u"INTERNALDATE \"([^\"]+)\"");
    const auto match = internalDate.firstMatch(metaText);
    if (!match)
        return std::nullopt;
    return MIMEDates::parseEmailDate(match->captured(1));
}

MailMessage makeHeaderMessage(qint64 uid, const QUuid &accountId, MailFolder folder, QStringView metaText,
                              QByteArrayView headerLiteral, std::optional<QByteArrayView> bodyPrefix)
{
    MailMessage message =
        headerFieldsMessage(uid, accountId, folder, metaText, MIMEParser::parseHeaderBlock(headerLiteral));

    QString prefixText;
    if (bodyPrefix && !bodyPrefix->isEmpty())
        prefixText = bodyTextOf(MIMEParser::parse(*bodyPrefix));
    // A body that is itself a block of relay headers (a bounce, a broken forward) gives no preview.
    if (!MessagePreview::looksLikeTransportHeaders(prefixText))
        message.preview = DisplayText::displayText(prefixText, DisplayTextRole::plainText);

    // BODYSTRUCTURE names an attachment part's disposition "attachment", quoted.
    message.hasAttachments = metaText.contains(u"\"attachment\"", Qt::CaseInsensitive);
    return message;
}

MailMessage makeFullMessage(qint64 uid, const QUuid &accountId, MailFolder folder, QStringView metaText,
                            std::optional<QByteArrayView> headerFields, QByteArrayView rawMessage,
                            bool persistAttachments)
{
    // Without the fields apart, they come from the parse's own reading of the message's header.
    std::optional<HeaderFields> ownHeaders;
    const ParsedEmail parsed =
        headerFields ? MIMEParser::parse(rawMessage) : MIMEParser::parse(rawMessage, MIMEParser::recordFieldNames, ownHeaders);
    const HeaderFields headers =
        headerFields ? MIMEParser::parseHeaderBlock(*headerFields) : std::move(ownHeaders).value_or(HeaderFields());
    MailMessage message = headerFieldsMessage(uid, accountId, folder, metaText, headers);

    const QString bodyText = bodyTextOf(parsed);
    if (!MessagePreview::looksLikeTransportHeaders(bodyText))
        message.preview = MessagePreview::clippedPreview(bodyText, fullPreviewLength);
    message.bodyHTML = parsed.htmlBody;
    message.bodyText = bodyText;
    // Each kept part is a file and a row: a message of a hundred thousand tiny parts keeps the
    // first ones and says so.
    message.attachments = parsed.attachments.first(std::min(parsed.attachments.size(), AttachmentLimits::partsKeptCap));
    if (parsed.attachments.size() > AttachmentLimits::partsKeptCap)
        message.bodyText = QString(bodyText + AttachmentLimits::partsCapNote());
    message.hasAttachments = std::any_of(message.attachments.cbegin(), message.attachments.cend(),
                                         [](const MailAttachment &attachment) { return !attachment.isInline; });
    message.bodyLoaded = true;

    // A part that cannot be stored leaves the message worth returning; it loads on demand later.
    if (persistAttachments)
        AttachmentStore::saveAll(message.id, message.attachments, parsed.attachmentData);
    return message;
}

} // namespace tavix
