#pragma once

// The value records of mail that every layer passes around: messages, their attachments, the
// fixed set of folders, compose drafts, and the small choice types several areas share.

#include "core/base/Date.h"
#include "core/model/MailBody.h"
#include "core/base/RawValueEnum.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>
#include <QUuid>

#include <array>
#include <optional>

namespace tavix {

// The mailboxes of the client, in the order of the full folder list. `mindful` (local copies) and
// `people` (mail by person) exist only here, never on a server.
enum class MailFolder { mindful, people, inbox, starred, sent, drafts, archive, trash };

template <>
struct RawValues<MailFolder> {
    static constexpr bool listable = true;
    static constexpr std::array<std::pair<MailFolder, QStringView>, 8> cases{{
        {MailFolder::mindful, u"mindful"},
        {MailFolder::people, u"people"},
        {MailFolder::inbox, u"inbox"},
        {MailFolder::starred, u"starred"},
        {MailFolder::sent, u"sent"},
        {MailFolder::drafts, u"drafts"},
        {MailFolder::archive, u"archive"},
        {MailFolder::trash, u"trash"},
    }};
};

QString label(MailFolder folder);
QString icon(MailFolder folder); // a symbol name, turned into an icon by the theme
// Every folder but `mindful` and `people`, in declaration order: the sidebar's folder list.
QList<MailFolder> standardFolders();

enum class ComposeKind { newMessage, reply, forward };

template <>
struct RawValues<ComposeKind> {
    static constexpr bool listable = false;
    static constexpr std::array<std::pair<ComposeKind, QStringView>, 3> cases{{
        {ComposeKind::newMessage, u"newMessage"},
        {ComposeKind::reply, u"reply"},
        {ComposeKind::forward, u"forward"},
    }};
};

QString label(ComposeKind kind);
QString icon(ComposeKind kind);

// How an account receives mail.
enum class MailIncomingProtocol { imap, pop3 };

template <>
struct RawValues<MailIncomingProtocol> {
    static constexpr bool listable = true;
    static constexpr std::array<std::pair<MailIncomingProtocol, QStringView>, 2> cases{{
        {MailIncomingProtocol::imap, u"imap"},
        {MailIncomingProtocol::pop3, u"pop3"},
    }};
};

QString label(MailIncomingProtocol protocol);
// 995 for POP3 over TLS; an IMAP account takes its port from its provider (993 for all of them).
quint16 defaultPort(MailIncomingProtocol protocol);

// The AI service the assistant features call.
enum class EmailAIProvider { grok, claude, chatgpt, cursor };

template <>
struct RawValues<EmailAIProvider> {
    static constexpr bool listable = true;
    static constexpr std::array<std::pair<EmailAIProvider, QStringView>, 4> cases{{
        {EmailAIProvider::grok, u"grok"},
        {EmailAIProvider::claude, u"claude"},
        {EmailAIProvider::chatgpt, u"chatgpt"},
        {EmailAIProvider::cursor, u"cursor"},
    }};
};

QString label(EmailAIProvider provider);
QUrl apiEndpoint(EmailAIProvider provider);
QString defaultModel(EmailAIProvider provider);
// False only for the service whose endpoint takes its own message format rather than chat completions.
bool isOpenAICompatible(EmailAIProvider provider);
// The secrets-store name of the provider's API key: "ai." and the raw value.
QString keychainAccount(EmailAIProvider provider);

// What the compose assistant is asked to do; never stored.
enum class EmailAIAction { draft, improve, shorten, lengthen, professional, friendly };

template <>
struct RawValues<EmailAIAction> {
    static constexpr bool listable = true;
    static constexpr std::array<std::pair<EmailAIAction, QStringView>, 6> cases{{
        {EmailAIAction::draft, u"draft"},
        {EmailAIAction::improve, u"improve"},
        {EmailAIAction::shorten, u"shorten"},
        {EmailAIAction::lengthen, u"lengthen"},
        {EmailAIAction::professional, u"professional"},
        {EmailAIAction::friendly, u"friendly"},
    }};
};

QString label(EmailAIAction action);
QString icon(EmailAIAction action);

// The description of one attachment of a received message.
struct MailAttachment {
    QString id{}; // names its file in the attachment folders
    QString filename{};
    QString mimeType{};
    qint64 size = 0;
    bool isInline = false; // an image shown in the HTML body rather than a listed attachment
    std::optional<QString> contentId{};

    bool isImage() const;

    QJsonObject toJson() const;
    // Throws StoredFormError naming the key; only `contentId` may be absent.
    static MailAttachment fromJson(const QJsonValue &value);

    friend bool operator==(const MailAttachment &a, const MailAttachment &b);
};

size_t qHash(const MailAttachment &attachment, size_t seed = 0);

// One message of any folder of any account. Built with designated initializers in field order;
// the fields with defaults may be left out.
struct MailMessage {
    QString id{}; // see StoredMessageRef for the form of server message ids
    QUuid accountId{};
    MailFolder folder = MailFolder::inbox;
    QString fromName{};
    QString fromEmail{};
    QString to{}; // display text: a comma-separated address list
    QString cc{};
    QString subject{};
    QString preview{};
    MailBody bodyHTML{};
    MailBody bodyText{};
    Date date{};
    bool unread = false;
    bool starred = false;
    bool hasAttachments = false; // stored as received, not derived from `attachments`
    bool isUrgent = false;
    std::optional<QString> sourceMessageId{}; // on a Davivov copy, the message it was copied from
    std::optional<QUuid> bucketSubId{};
    QList<MailAttachment> attachments{};
    std::optional<Date> trashedAt{};
    std::optional<QString> internetMessageId{};
    std::optional<QString> inReplyTo{};
    QStringList references{};
    std::optional<Date> snoozeUntil{};
    std::optional<QString> listUnsubscribe{};
    bool listUnsubscribeOneClick = false;
    bool bodyLoaded = false;

    // The attachments that are not inline, in stored order.
    QList<MailAttachment> visibleAttachments() const;
    // A blank cc leaves the decision to a comma in `to`, even one inside a quoted display name.
    bool canReplyAll() const;
    // The same in every run, because summaries are stored under it.
    qint64 bodyHashForSummary() const;
    bool isSnoozed(Date now) const;
    bool canUnsubscribe() const;

    QJsonObject toJson() const;
    // Throws StoredFormError naming the key; older objects without the later fields read with
    // their defaults.
    static MailMessage fromJson(const QJsonValue &value);

    friend bool operator==(const MailMessage &a, const MailMessage &b);
};

size_t qHash(const MailMessage &message, size_t seed = 0);

// A file added in a compose window; never stored in this form.
struct ComposeAttachment {
    QUuid id{};
    QString filename{};
    QString mimeType{};
    QByteArray data{};

    bool isImage() const;
    qint64 size() const { return data.size(); }

    friend bool operator==(const ComposeAttachment &a, const ComposeAttachment &b);
};

size_t qHash(const ComposeAttachment &attachment, size_t seed = 0);

// The content of one compose window; no equality and no stored form.
struct ComposeDraft {
    QUuid accountId{};
    std::optional<QString> fromAddressOverride{}; // an alias to send as
    QString to{};
    QString cc{};
    QString bcc{};
    QString subject{};
    QString body{};
    QString richBodyHTML{};
    ComposeKind kind = ComposeKind::newMessage;
    std::optional<MailMessage> referenceMessage{};
    QList<ComposeAttachment> attachments{};
    bool plainTextOnly = false;
    std::optional<QByteArray> signatureImageData{};
    std::optional<QString> sourceDraftMessageId{};
    // The forwarded files once offered to this draft, by name and size ("name|size"): one the
    // user removed stays removed wherever the draft goes and comes back from.
    QSet<QString> offeredForwardFiles{};

    qint64 totalAttachmentBytes() const;
};

} // namespace tavix
