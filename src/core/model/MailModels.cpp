#include "core/model/MailModels.h"

#include "core/base/RecordComparison.h"
#include "core/base/StoredJson.h"
#include "core/base/TextSemantics.h"
#include "core/model/UnsubscribeInfo.h"

#include <bit>

namespace tavix {

QString label(MailFolder folder)
{
    switch (folder) {
    case MailFolder::mindful:
        return QStringLiteral("Davivov");
    case MailFolder::people:
        return QStringLiteral("People");
    case MailFolder::inbox:
        return QStringLiteral("Inbox");
    case MailFolder::starred:
        return QStringLiteral("Starred");
    case MailFolder::sent:
        return QStringLiteral("Sent");
    case MailFolder::drafts:
        return QStringLiteral("Drafts");
    case MailFolder::archive:
        return QStringLiteral("Archive");
    case MailFolder::trash:
        return QStringLiteral("Trash");
    }
    return QString();
}

QString icon(MailFolder folder)
{
    switch (folder) {
    case MailFolder::mindful:
        return QStringLiteral("leaf.fill");
    case MailFolder::people:
        return QStringLiteral("person.2.fill");
    case MailFolder::inbox:
        return QStringLiteral("tray.fill");
    case MailFolder::starred:
        return QStringLiteral("star.fill");
    case MailFolder::sent:
        return QStringLiteral("paperplane.fill");
    case MailFolder::drafts:
        return QStringLiteral("doc.text.fill");
    case MailFolder::archive:
        return QStringLiteral("archivebox.fill");
    case MailFolder::trash:
        return QStringLiteral("trash.fill");
    }
    return QString();
}

QList<MailFolder> standardFolders()
{
    return {MailFolder::inbox, MailFolder::starred, MailFolder::sent,
            MailFolder::drafts, MailFolder::archive, MailFolder::trash};
}

QString label(ComposeKind kind)
{
    switch (kind) {
    case ComposeKind::newMessage:
        return QStringLiteral("New Message");
    case ComposeKind::reply:
        return QStringLiteral("Reply");
    case ComposeKind::forward:
        return QStringLiteral("Forward");
    }
    return QString();
}

QString icon(ComposeKind kind)
{
    switch (kind) {
    case ComposeKind::newMessage:
        return QStringLiteral("square.and.pencil");
    case ComposeKind::reply:
        return QStringLiteral("arrowshape.turn.up.left.fill");
    case ComposeKind::forward:
        return QStringLiteral("arrowshape.turn.up.right.fill");
    }
    return QString();
}

QString label(MailIncomingProtocol protocol)
{
    switch (protocol) {
    case MailIncomingProtocol::imap:
        return QStringLiteral("IMAP");
    case MailIncomingProtocol::pop3:
        return QStringLiteral("POP3");
    }
    return QString();
}

quint16 defaultPort(MailIncomingProtocol protocol)
{
    switch (protocol) {
    case MailIncomingProtocol::imap:
        return 993;
    case MailIncomingProtocol::pop3:
        return 995;
    }
    return 993;
}

QString label(EmailAIProvider provider)
{
    switch (provider) {
    case EmailAIProvider::grok:
        return QStringLiteral("Grok");
    case EmailAIProvider::claude:
        return QStringLiteral("Claude");
    case EmailAIProvider::chatgpt:
        return QStringLiteral("ChatGPT");
    case EmailAIProvider::cursor:
        return QStringLiteral("Cursor");
    }
    return QString();
}

QUrl apiEndpoint(EmailAIProvider provider)
{
    switch (provider) {
    case EmailAIProvider::grok:
        return QUrl(QStringLiteral("https://api.x.ai/v1/chat/completions"));
    case EmailAIProvider::claude:
        return QUrl(QStringLiteral("https://api.anthropic.com/v1/messages"));
    case EmailAIProvider::chatgpt:
        return QUrl(QStringLiteral("https://api.openai.com/v1/chat/completions"));
    case EmailAIProvider::cursor:
        return QUrl(QStringLiteral("https://api.cursor.com/v1/chat/completions"));
    }
    return QUrl();
}

QString defaultModel(EmailAIProvider provider)
{
    switch (provider) {
    case EmailAIProvider::grok:
        return QStringLiteral("grok-3-mini");
    case EmailAIProvider::claude:
        return QStringLiteral("claude-sonnet-4-20250514");
    case EmailAIProvider::chatgpt:
        return QStringLiteral("gpt-4o-mini");
    case EmailAIProvider::cursor:
        return QStringLiteral("composer-2.5");
    }
    return QString();
}

bool isOpenAICompatible(EmailAIProvider provider)
{
    return provider != EmailAIProvider::claude;
}

QString keychainAccount(EmailAIProvider provider)
{
    return QStringLiteral("ai.") + rawValue(provider);
}

QString label(EmailAIAction action)
{
    switch (action) {
    case EmailAIAction::draft:
        return QStringLiteral("Draft email");
    case EmailAIAction::improve:
        return QStringLiteral("Improve");
    case EmailAIAction::shorten:
        return QStringLiteral("Shorten");
    case EmailAIAction::lengthen:
        return QStringLiteral("Lengthen");
    case EmailAIAction::professional:
        return QStringLiteral("More formal");
    case EmailAIAction::friendly:
        return QStringLiteral("More friendly");
    }
    return QString();
}

QString icon(EmailAIAction action)
{
    switch (action) {
    case EmailAIAction::draft:
        return QStringLiteral("sparkles");
    case EmailAIAction::improve:
        return QStringLiteral("wand.and.stars");
    case EmailAIAction::shorten:
        return QStringLiteral("arrow.down.right.and.arrow.up.left");
    case EmailAIAction::lengthen:
        return QStringLiteral("arrow.up.left.and.arrow.down.right");
    case EmailAIAction::professional:
        return QStringLiteral("briefcase.fill");
    case EmailAIAction::friendly:
        return QStringLiteral("face.smiling.fill");
    }
    return QString();
}

namespace {

bool isImageType(const QString &mimeType)
{
    return text::lowercased(mimeType).startsWith(QLatin1String("image/"));
}

// 64-bit FNV-1a: fixed constants, so a value computed in one run matches the next run's.
class Fnv1a64 {
public:
    // Each field is framed by its byte length so that ("ab", "c") and ("a", "bc") differ.
    void addField(const QByteArray &bytes)
    {
        quint64 length = quint64(bytes.size());
        for (int i = 0; i < 8; ++i) {
            addByte(quint8(length & 0xff));
            length >>= 8;
        }
        for (const char byte : bytes)
            addByte(quint8(byte));
    }
    quint64 value() const { return m_hash; }

private:
    void addByte(quint8 byte)
    {
        m_hash ^= byte;
        m_hash *= 0x100000001b3ULL;
    }
    quint64 m_hash = 0xcbf29ce484222325ULL;
};

} // namespace

bool MailAttachment::isImage() const
{
    return isImageType(mimeType);
}

QJsonObject MailAttachment::toJson() const
{
    return json::Writer()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("filename"), filename)
        .set(QStringLiteral("mimeType"), mimeType)
        .set(QStringLiteral("size"), size)
        .set(QStringLiteral("isInline"), isInline)
        .setOptional(QStringLiteral("contentId"), contentId)
        .object();
}

MailAttachment MailAttachment::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("attachment"));
    MailAttachment attachment;
    attachment.id = reader.requiredString(QStringLiteral("id"));
    attachment.filename = reader.requiredString(QStringLiteral("filename"));
    attachment.mimeType = reader.requiredString(QStringLiteral("mimeType"));
    attachment.size = reader.requiredInteger(QStringLiteral("size"));
    attachment.isInline = reader.requiredBool(QStringLiteral("isInline"));
    attachment.contentId = reader.optionalString(QStringLiteral("contentId"));
    return attachment;
}

bool operator==(const MailAttachment &a, const MailAttachment &b)
{
    using record::sameText;
    return sameText(a.id, b.id) && sameText(a.filename, b.filename) && sameText(a.mimeType, b.mimeType)
        && a.size == b.size && a.isInline == b.isInline && sameText(a.contentId, b.contentId);
}

size_t qHash(const MailAttachment &attachment, size_t seed)
{
    return record::Hasher(seed)
        .add(attachment.id)
        .add(attachment.filename)
        .add(attachment.mimeType)
        .add(attachment.size)
        .add(attachment.isInline)
        .add(attachment.contentId)
        .result();
}

QList<MailAttachment> MailMessage::visibleAttachments() const
{
    QList<MailAttachment> visible;
    for (const MailAttachment &attachment : attachments) {
        if (!attachment.isInline)
            visible.append(attachment);
    }
    return visible;
}

bool MailMessage::canReplyAll() const
{
    if (!text::trimmedWhitespaceAndNewlines(cc).isEmpty())
        return true;
    return to.contains(QLatin1Char(','));
}

qint64 MailMessage::bodyHashForSummary() const
{
    // Canonical forms, so that messages that compare equal also share their summary.
    Fnv1a64 hash;
    hash.addField(text::canonicalKey(subject).toUtf8());
    hash.addField(text::canonicalKey(bodyText.value_or(QString())).toUtf8());
    hash.addField(text::canonicalKey(bodyHTML.value_or(QString())).toUtf8());
    hash.addField(text::canonicalKey(preview).toUtf8());
    return std::bit_cast<qint64>(hash.value());
}

bool MailMessage::isSnoozed(Date now) const
{
    return snoozeUntil && *snoozeUntil > now;
}

bool MailMessage::canUnsubscribe() const
{
    return UnsubscribeInfo::parse(listUnsubscribe).has_value();
}

QJsonObject MailMessage::toJson() const
{
    QJsonArray attachmentArray;
    for (const MailAttachment &attachment : attachments)
        attachmentArray.append(attachment.toJson());
    return json::Writer()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("accountId"), accountId)
        .set(QStringLiteral("folder"), rawValue(folder))
        .set(QStringLiteral("fromName"), fromName)
        .set(QStringLiteral("fromEmail"), fromEmail)
        .set(QStringLiteral("to"), to)
        .set(QStringLiteral("cc"), cc)
        .set(QStringLiteral("subject"), subject)
        .set(QStringLiteral("preview"), preview)
        .setOptional(QStringLiteral("bodyHTML"), bodyHTML.toOptional())
        .setOptional(QStringLiteral("bodyText"), bodyText.toOptional())
        .set(QStringLiteral("date"), date)
        .set(QStringLiteral("unread"), unread)
        .set(QStringLiteral("starred"), starred)
        .set(QStringLiteral("hasAttachments"), hasAttachments)
        .set(QStringLiteral("isUrgent"), isUrgent)
        .setOptional(QStringLiteral("sourceMessageId"), sourceMessageId)
        .setOptional(QStringLiteral("bucketSubId"), bucketSubId)
        .set(QStringLiteral("attachments"), QJsonValue(attachmentArray))
        .setOptional(QStringLiteral("trashedAt"), trashedAt)
        .setOptional(QStringLiteral("internetMessageId"), internetMessageId)
        .setOptional(QStringLiteral("inReplyTo"), inReplyTo)
        .set(QStringLiteral("references"), references)
        .setOptional(QStringLiteral("snoozeUntil"), snoozeUntil)
        .setOptional(QStringLiteral("listUnsubscribe"), listUnsubscribe)
        .set(QStringLiteral("listUnsubscribeOneClick"), listUnsubscribeOneClick)
        .set(QStringLiteral("bodyLoaded"), bodyLoaded)
        .object();
}

MailMessage MailMessage::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("message"));
    MailMessage message;
    message.id = reader.requiredString(QStringLiteral("id"));
    message.accountId = reader.requiredUuid(QStringLiteral("accountId"));
    message.folder = reader.requiredEnum(QStringLiteral("folder"), fromRawValue<MailFolder>);
    message.fromName = reader.requiredString(QStringLiteral("fromName"));
    message.fromEmail = reader.requiredString(QStringLiteral("fromEmail"));
    message.to = reader.requiredString(QStringLiteral("to"));
    message.cc = reader.stringOr(QStringLiteral("cc"), QString());
    message.subject = reader.requiredString(QStringLiteral("subject"));
    message.preview = reader.requiredString(QStringLiteral("preview"));
    message.bodyHTML = reader.optionalString(QStringLiteral("bodyHTML"));
    message.bodyText = reader.optionalString(QStringLiteral("bodyText"));
    message.date = reader.requiredDate(QStringLiteral("date"));
    message.unread = reader.requiredBool(QStringLiteral("unread"));
    message.starred = reader.requiredBool(QStringLiteral("starred"));
    message.hasAttachments = reader.requiredBool(QStringLiteral("hasAttachments"));
    message.isUrgent = reader.requiredBool(QStringLiteral("isUrgent"));
    message.sourceMessageId = reader.optionalString(QStringLiteral("sourceMessageId"));
    message.bucketSubId = reader.optionalUuid(QStringLiteral("bucketSubId"));
    message.attachments = reader.listOrEmpty(QStringLiteral("attachments"), &MailAttachment::fromJson);
    message.trashedAt = reader.optionalDate(QStringLiteral("trashedAt"));
    message.internetMessageId = reader.optionalString(QStringLiteral("internetMessageId"));
    message.inReplyTo = reader.optionalString(QStringLiteral("inReplyTo"));
    message.references = reader.stringListOrEmpty(QStringLiteral("references"));
    message.snoozeUntil = reader.optionalDate(QStringLiteral("snoozeUntil"));
    message.listUnsubscribe = reader.optionalString(QStringLiteral("listUnsubscribe"));
    message.listUnsubscribeOneClick = reader.boolOr(QStringLiteral("listUnsubscribeOneClick"), false);
    message.bodyLoaded = reader.boolOr(QStringLiteral("bodyLoaded"), false);
    return message;
}

bool operator==(const MailMessage &a, const MailMessage &b)
{
    using record::sameText;
    return sameText(a.id, b.id) && a.accountId == b.accountId && a.folder == b.folder
        && sameText(a.fromName, b.fromName) && sameText(a.fromEmail, b.fromEmail) && sameText(a.to, b.to)
        && sameText(a.cc, b.cc) && sameText(a.subject, b.subject) && sameText(a.preview, b.preview)
        && a.bodyHTML == b.bodyHTML && a.bodyText == b.bodyText && a.date == b.date
        && a.unread == b.unread && a.starred == b.starred && a.hasAttachments == b.hasAttachments
        && a.isUrgent == b.isUrgent && sameText(a.sourceMessageId, b.sourceMessageId)
        && a.bucketSubId == b.bucketSubId && a.attachments == b.attachments && a.trashedAt == b.trashedAt
        && sameText(a.internetMessageId, b.internetMessageId) && sameText(a.inReplyTo, b.inReplyTo)
        && sameText(a.references, b.references) && a.snoozeUntil == b.snoozeUntil
        && sameText(a.listUnsubscribe, b.listUnsubscribe)
        && a.listUnsubscribeOneClick == b.listUnsubscribeOneClick && a.bodyLoaded == b.bodyLoaded;
}

size_t qHash(const MailMessage &message, size_t seed)
{
    return record::Hasher(seed)
        .add(message.id)
        .add(message.accountId)
        .add(message.folder)
        .add(message.fromName)
        .add(message.fromEmail)
        .add(message.to)
        .add(message.cc)
        .add(message.subject)
        .add(message.preview)
        .add(qint64(qHash(message.bodyHTML)))
        .add(qint64(qHash(message.bodyText)))
        .add(message.date)
        .add(message.unread)
        .add(message.starred)
        .add(message.hasAttachments)
        .add(message.isUrgent)
        .add(message.sourceMessageId)
        .add(message.bucketSubId)
        .add(message.attachments)
        .add(message.trashedAt)
        .add(message.internetMessageId)
        .add(message.inReplyTo)
        .add(message.references)
        .add(message.snoozeUntil)
        .add(message.listUnsubscribe)
        .add(message.listUnsubscribeOneClick)
        .add(message.bodyLoaded)
        .result();
}

bool ComposeAttachment::isImage() const
{
    return isImageType(mimeType);
}

bool operator==(const ComposeAttachment &a, const ComposeAttachment &b)
{
    using record::sameText;
    return a.id == b.id && sameText(a.filename, b.filename) && sameText(a.mimeType, b.mimeType) && a.data == b.data;
}

size_t qHash(const ComposeAttachment &attachment, size_t seed)
{
    return record::Hasher(seed)
        .add(attachment.id)
        .add(attachment.filename)
        .add(attachment.mimeType)
        .add(attachment.data)
        .result();
}

qint64 ComposeDraft::totalAttachmentBytes() const
{
    qint64 total = 0;
    for (const ComposeAttachment &attachment : attachments)
        total += attachment.size();
    return total;
}

} // namespace tavix
