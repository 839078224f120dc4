#include "core/model/MailModels.h"

#include "core/base/StoredJson.h"

#include <gmock/gmock.h>

#include <QSet>

namespace mail_models_test {

using namespace tavix;
using testing::ElementsAre;

namespace {

const QUuid accountUuid = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));

// The keys every stored message must have; the five defaulted ones and the optionals are left out.
const char *const requiredOnly = R"({
    "id": "6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D:inbox:42",
    "accountId": "6f1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d",
    "folder": "inbox", "fromName": "Ada", "fromEmail": "ada@example.com", "to": "me@example.com",
    "subject": "Hello", "preview": "Hi there", "date": 787654321.5,
    "unread": true, "starred": false, "hasAttachments": false, "isUrgent": false})";

QJsonObject requiredObject()
{
    return json::parseObject(QByteArray(requiredOnly));
}

MailMessage fullMessage()
{
    return MailMessage{
        .id = QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D:archive:7"),
        .accountId = accountUuid,
        .folder = MailFolder::archive,
        .fromName = QStringLiteral("Zoë"),
        .fromEmail = QStringLiteral("zoe@example.com"),
        .to = QStringLiteral("a@example.com, b@example.com"),
        .cc = QStringLiteral("c@example.com"),
        .subject = QStringLiteral("Quarterly report"),
        .preview = QStringLiteral("Numbers inside"),
        .bodyHTML = QStringLiteral("<p>Numbers</p>"),
        .bodyText = QStringLiteral("Numbers"),
        .date = Date::fromReferenceSeconds(787654321.123456789),
        .unread = true,
        .starred = true,
        .hasAttachments = true,
        .isUrgent = true,
        .sourceMessageId = QStringLiteral("mindful-ABC"),
        .bucketSubId = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555")),
        .attachments = {MailAttachment{QStringLiteral("a1"), QStringLiteral("chart.png"), QStringLiteral("image/png"), 2048,
                                       true, QStringLiteral("<chart@x>")},
                        MailAttachment{QStringLiteral("a2"), QStringLiteral("report.pdf"),
                                       QStringLiteral("application/pdf"), 9000000000LL, false, std::nullopt}},
        .trashedAt = Date::fromReferenceSeconds(-12.25),
        .internetMessageId = QStringLiteral("<m1@example.com>"),
        .inReplyTo = QStringLiteral("<m0@example.com>"),
        .references = {QStringLiteral("<r1@example.com>"), QStringLiteral("<m0@example.com>")},
        .snoozeUntil = Date::fromReferenceSeconds(800000000.0),
        .listUnsubscribe = QStringLiteral("<https://lists.example.com/u?id=1>"),
        .listUnsubscribeOneClick = true,
        .bodyLoaded = true,
    };
}

} // namespace

TEST(MailFolderEnum, RawValuesAreExactAndCaseSensitive)
{
    for (const MailFolder folder : allCases<MailFolder>())
        EXPECT_EQ(fromRawValue<MailFolder>(rawValue(folder)), folder);
    EXPECT_EQ(fromRawValue<MailFolder>(u"inbox"), MailFolder::inbox);
    EXPECT_EQ(fromRawValue<MailFolder>(u"Trash"), std::nullopt);
    EXPECT_EQ(fromRawValue<MailFolder>(u"Inbox"), std::nullopt);
    EXPECT_EQ(fromRawValue<MailFolder>(u" inbox"), std::nullopt);
    EXPECT_THAT(allCases<MailFolder>(), ElementsAre(MailFolder::mindful, MailFolder::people, MailFolder::inbox,
                                                    MailFolder::starred, MailFolder::sent, MailFolder::drafts,
                                                    MailFolder::archive, MailFolder::trash));
}

TEST(MailFolderEnum, StandardFoldersLeaveOutTheLocalOnes)
{
    EXPECT_THAT(standardFolders(), ElementsAre(MailFolder::inbox, MailFolder::starred, MailFolder::sent,
                                               MailFolder::drafts, MailFolder::archive, MailFolder::trash));
    EXPECT_EQ(label(MailFolder::mindful), QStringLiteral("Davivov"));
    EXPECT_EQ(label(MailFolder::people), QStringLiteral("People"));
    // Every other label is the raw value with its first letter capitalised.
    for (const MailFolder folder : standardFolders()) {
        QString expected = rawValue(folder);
        expected[0] = expected[0].toUpper();
        EXPECT_EQ(label(folder), expected);
        EXPECT_FALSE(icon(folder).isEmpty());
    }
}

TEST(ChoiceEnums, RoundTripTheirRawValuesAndJson)
{
    for (const EmailAIProvider provider : allCases<EmailAIProvider>()) {
        EXPECT_EQ(enumFromJson<EmailAIProvider>(toJson(provider)), provider);
        EXPECT_EQ(keychainAccount(provider), QStringLiteral("ai.") + rawValue(provider));
    }
    for (const MailIncomingProtocol protocol : allCases<MailIncomingProtocol>())
        EXPECT_EQ(enumFromJson<MailIncomingProtocol>(toJson(protocol)), protocol);
    for (const ComposeKind kind : {ComposeKind::newMessage, ComposeKind::reply, ComposeKind::forward})
        EXPECT_EQ(enumFromJson<ComposeKind>(toJson(kind)), kind);
    for (const EmailAIAction action : allCases<EmailAIAction>())
        EXPECT_EQ(fromRawValue<EmailAIAction>(rawValue(action)), action);
    EXPECT_THROW(enumFromJson<ComposeKind>(QJsonValue(QStringLiteral("Reply"))), StoredFormError);
    EXPECT_THROW(enumFromJson<ComposeKind>(QJsonValue(3)), StoredFormError);
    EXPECT_EQ(defaultPort(MailIncomingProtocol::pop3), 995);
    EXPECT_EQ(label(ComposeKind::newMessage), QStringLiteral("New Message"));
    EXPECT_EQ(label(EmailAIAction::professional), QStringLiteral("More formal"));
}

struct ProviderRow {
    EmailAIProvider provider;
    const char *label;
    const char *endpoint;
    const char *model;
    bool openAICompatible;
};

void PrintTo(const ProviderRow &row, std::ostream *os)
{
    *os << row.label;
}

class EmailAIProviderTable : public testing::TestWithParam<ProviderRow> {};

TEST_P(EmailAIProviderTable, HasItsEndpointAndModel)
{
    const ProviderRow &row = GetParam();
    EXPECT_EQ(label(row.provider), QLatin1String(row.label));
    EXPECT_EQ(apiEndpoint(row.provider), QUrl(QLatin1String(row.endpoint)));
    EXPECT_EQ(apiEndpoint(row.provider).scheme(), QStringLiteral("https"));
    EXPECT_EQ(defaultModel(row.provider), QLatin1String(row.model));
    EXPECT_EQ(isOpenAICompatible(row.provider), row.openAICompatible);
}

INSTANTIATE_TEST_SUITE_P(
    Providers, EmailAIProviderTable,
    testing::Values(
        ProviderRow{EmailAIProvider::grok, "Grok", "https://api.x.ai/v1/chat/completions", "grok-3-mini", true},
        ProviderRow{EmailAIProvider::claude, "Claude", "https://api.anthropic.com/v1/messages",
                    "claude-sonnet-4-20250514", false},
        ProviderRow{EmailAIProvider::chatgpt, "ChatGPT", "https://api.openai.com/v1/chat/completions", "gpt-4o-mini",
                    true},
        ProviderRow{EmailAIProvider::cursor, "Cursor", "https://api.cursor.com/v1/chat/completions", "composer-2.5",
                    true}));

TEST(MailMessageJson, OlderObjectWithOnlyRequiredKeysReadsWithDefaults)
{
    const MailMessage message = MailMessage::fromJson(requiredObject());
    EXPECT_EQ(message.accountId, accountUuid);
    EXPECT_EQ(message.folder, MailFolder::inbox);
    EXPECT_EQ(message.date, Date::fromReferenceSeconds(787654321.5));
    EXPECT_EQ(message.cc, QString());
    EXPECT_EQ(message.bodyHTML, std::nullopt);
    EXPECT_EQ(message.bodyText, std::nullopt);
    EXPECT_TRUE(message.attachments.isEmpty());
    EXPECT_TRUE(message.references.isEmpty());
    EXPECT_EQ(message.snoozeUntil, std::nullopt);
    EXPECT_EQ(message.bucketSubId, std::nullopt);
    EXPECT_FALSE(message.listUnsubscribeOneClick);
    EXPECT_FALSE(message.bodyLoaded);

    // Built in code without the defaulted fields, the record is the same.
    EXPECT_EQ(message, (MailMessage{.id = QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D:inbox:42"),
                                    .accountId = accountUuid,
                                    .folder = MailFolder::inbox,
                                    .fromName = QStringLiteral("Ada"),
                                    .fromEmail = QStringLiteral("ada@example.com"),
                                    .to = QStringLiteral("me@example.com"),
                                    .subject = QStringLiteral("Hello"),
                                    .preview = QStringLiteral("Hi there"),
                                    .date = Date::fromReferenceSeconds(787654321.5),
                                    .unread = true}));

    const QJsonObject written = message.toJson();
    for (const char *key : {"cc", "attachments", "references", "listUnsubscribeOneClick", "bodyLoaded"})
        EXPECT_TRUE(written.contains(QLatin1String(key))) << key;
    for (const char *key : {"bodyHTML", "bodyText", "sourceMessageId", "bucketSubId", "trashedAt",
                            "internetMessageId", "inReplyTo", "snoozeUntil", "listUnsubscribe"})
        EXPECT_FALSE(written.contains(QLatin1String(key))) << key;
    EXPECT_EQ(written.size(), 18);
    EXPECT_EQ(written.value(QStringLiteral("accountId")).toString(), QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
}

TEST(MailMessageJson, EveryFieldRoundTripsThroughTheFileText)
{
    const MailMessage message = fullMessage();
    const QByteArray text = json::compact(message.toJson());
    const MailMessage read = MailMessage::fromJson(json::parseObject(text));
    EXPECT_EQ(read, message);
    EXPECT_EQ(qHash(read), qHash(message));
    EXPECT_EQ(read.toJson().size(), 27);
    EXPECT_EQ(read.attachments.at(1).size, 9000000000LL);
    EXPECT_EQ(read.date.referenceSeconds(), 787654321.123456789);
}

TEST(MailMessageJson, NullInDefaultedKeysReadsAsTheDefault)
{
    QJsonObject object = requiredObject();
    for (const char *key : {"cc", "attachments", "references", "bodyLoaded", "listUnsubscribeOneClick", "bodyHTML",
                            "snoozeUntil", "bucketSubId"})
        object.insert(QLatin1String(key), QJsonValue::Null);
    const MailMessage message = MailMessage::fromJson(object);
    EXPECT_EQ(message, MailMessage::fromJson(requiredObject()));
}

TEST(MailMessageJson, UnknownKeysAreIgnored)
{
    QJsonObject object = requiredObject();
    object.insert(QStringLiteral("futureField"), QStringLiteral("x"));
    EXPECT_EQ(MailMessage::fromJson(object), MailMessage::fromJson(requiredObject()));
}

struct BadMessage {
    const char *key;
    QJsonValue value; // Undefined removes the key
    const char *errorKey;
};

void PrintTo(const BadMessage &row, std::ostream *os)
{
    *os << row.key << " " << QJsonDocument(QJsonArray{row.value}).toJson(QJsonDocument::Compact).constData();
}

class MailMessageJsonRejects : public testing::TestWithParam<BadMessage> {};

TEST_P(MailMessageJsonRejects, TheWholeObjectNamingTheKey)
{
    const BadMessage &bad = GetParam();
    QJsonObject object = requiredObject();
    if (bad.value.isUndefined())
        object.remove(QLatin1String(bad.key));
    else
        object.insert(QLatin1String(bad.key), bad.value);
    try {
        MailMessage::fromJson(object);
        FAIL() << "read with " << bad.key;
    } catch (const StoredFormError &error) {
        EXPECT_EQ(error.key(), QLatin1String(bad.errorKey)) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MailMessageJsonRejects,
    testing::Values(
        BadMessage{"preview", QJsonValue(QJsonValue::Undefined), "preview"},
        BadMessage{"isUrgent", QJsonValue(QJsonValue::Undefined), "isUrgent"},
        BadMessage{"id", QJsonValue(QJsonValue::Null), "id"},
        BadMessage{"folder", QJsonValue(QStringLiteral("Inbox")), "folder"},
        BadMessage{"folder", QJsonValue(QStringLiteral("junk")), "folder"},
        BadMessage{"accountId", QJsonValue(QStringLiteral("not-a-uuid")), "accountId"},
        BadMessage{"date", QJsonValue(QStringLiteral("2024-01-01")), "date"},
        BadMessage{"unread", QJsonValue(1), "unread"},
        BadMessage{"cc", QJsonValue(5), "cc"},
        BadMessage{"references", QJsonValue(QJsonArray{QStringLiteral("<a@b>"), 3}), "references"},
        BadMessage{"attachments",
                   QJsonValue(QJsonArray{QJsonObject{{"id", "a"}, {"filename", "f"}, {"mimeType", "text/plain"},
                                                     {"size", 1}}}),
                   "attachments.isInline"},
        BadMessage{"attachments", QJsonValue(QJsonArray{QStringLiteral("a")}), "attachments.attachment"}));

TEST(MailAttachmentJson, ContentIdMayBeMissingButIsInlineMayNot)
{
    const MailAttachment attachment = MailAttachment::fromJson(
        QJsonObject{{"id", "1"}, {"filename", "a.txt"}, {"mimeType", "text/plain"}, {"size", 12}, {"isInline", false}});
    EXPECT_EQ(attachment.contentId, std::nullopt);
    EXPECT_FALSE(attachment.toJson().contains(QStringLiteral("contentId")));
    EXPECT_THROW(MailAttachment::fromJson(QJsonObject{{"id", "1"}, {"filename", "a.txt"}, {"mimeType", "text/plain"},
                                                      {"size", 12}}),
                 StoredFormError);
    EXPECT_THROW(MailAttachment::fromJson(QJsonObject{{"id", "1"}, {"filename", "a.txt"}, {"mimeType", "text/plain"},
                                                      {"size", 1.5}, {"isInline", false}}),
                 StoredFormError);
}

TEST(MailMessageEquality, StringsCompareAsCanonicalEquivalents)
{
    MailMessage composed = fullMessage();
    MailMessage decomposed = fullMessage();
    composed.subject = QString::fromUtf8("Caf\u00e9");
    decomposed.subject = QString::fromUtf8("Cafe\u0301");
    decomposed.fromName = QString::fromUtf8("Zoe\u0308");
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(qHash(composed, 7), qHash(decomposed, 7));
    EXPECT_EQ(composed.bodyHashForSummary(), decomposed.bodyHashForSummary());
}

TEST(MailMessageEquality, AnySingleFieldChangeMakesItUnequal)
{
    const MailMessage base = fullMessage();
    const std::vector<std::function<void(MailMessage &)>> changes = {
        [](MailMessage &m) { m.bodyLoaded = false; },
        [](MailMessage &m) { m.unread = false; },
        [](MailMessage &m) { m.bodyHTML.reset(); },
        [](MailMessage &m) { m.bodyText = QString(); }, // present but empty differs from absent
        [](MailMessage &m) { m.date = m.date.addingSeconds(1e-6); },
        [](MailMessage &m) { m.folder = MailFolder::trash; },
        [](MailMessage &m) { m.attachments[0].isInline = false; },
        [](MailMessage &m) { m.references.swapItemsAt(0, 1); },
        [](MailMessage &m) { m.bucketSubId.reset(); },
        [](MailMessage &m) { m.listUnsubscribeOneClick = false; },
    };
    QSet<size_t> hashes{qHash(base)};
    for (size_t i = 0; i < changes.size(); ++i) {
        MailMessage changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << "change " << i;
        hashes.insert(qHash(changed));
    }
    EXPECT_EQ(hashes.size(), qsizetype(changes.size() + 1)); // in general, distinct hashes too
}

TEST(MailMessageSummaryHash, IsFixedAcrossRunsAndFramesItsFields)
{
    MailMessage message = fullMessage();
    message.subject = QStringLiteral("Hello");
    message.bodyText.reset();
    message.bodyHTML = QStringLiteral("<p>Hi</p>");
    message.preview = QStringLiteral("Hi");
    // 64-bit FNV-1a over each field's length and UTF-8 bytes; a stored summary depends on this value.
    EXPECT_EQ(message.bodyHashForSummary(), 3638781218604957820LL);

    MailMessage empty;
    EXPECT_EQ(empty.bodyHashForSummary(), 901300984310592933LL);

    MailMessage shifted = message;
    shifted.subject = QStringLiteral("Hello<p>Hi</p>");
    shifted.bodyHTML = QString();
    EXPECT_NE(shifted.bodyHashForSummary(), message.bodyHashForSummary());

    MailMessage other = message;
    other.unread = !other.unread;
    other.bodyLoaded = !other.bodyLoaded;
    EXPECT_EQ(other.bodyHashForSummary(), message.bodyHashForSummary()); // only the texts count
}

struct ReplyAllRow {
    const char *to;
    const char *cc;
    bool expected;
};

void PrintTo(const ReplyAllRow &row, std::ostream *os)
{
    *os << "to '" << row.to << "' cc '" << row.cc << "'";
}

class MailMessageCanReplyAll : public testing::TestWithParam<ReplyAllRow> {};

TEST_P(MailMessageCanReplyAll, LooksAtCcThenACommaInTo)
{
    const ReplyAllRow &row = GetParam();
    const MailMessage message{.to = QString::fromUtf8(row.to), .cc = QString::fromUtf8(row.cc)};
    EXPECT_EQ(message.canReplyAll(), row.expected) << row.to << " / " << row.cc;
}

INSTANTIATE_TEST_SUITE_P(Cases, MailMessageCanReplyAll,
                         testing::Values(ReplyAllRow{"a@example.com", "   ", false},
                                         ReplyAllRow{"a@example.com", "\n\t\u2028", false},
                                         ReplyAllRow{"a@example.com, b@example.com", "", true},
                                         ReplyAllRow{"a@example.com", "c@example.com", true},
                                         ReplyAllRow{"\"Doe, Jane\" <j@example.com>", "", true},
                                         ReplyAllRow{"", "", false}));

TEST(MailMessageDerived, SnoozeAttachmentsAndUnsubscribe)
{
    MailMessage message = fullMessage();
    const Date until = *message.snoozeUntil;
    EXPECT_TRUE(message.isSnoozed(until.addingSeconds(-1)));
    EXPECT_FALSE(message.isSnoozed(until));
    EXPECT_FALSE(message.isSnoozed(until.addingSeconds(1)));
    message.snoozeUntil.reset();
    EXPECT_FALSE(message.isSnoozed(until.addingSeconds(-1)));

    ASSERT_EQ(message.visibleAttachments().size(), 1);
    EXPECT_EQ(message.visibleAttachments().front().id, QStringLiteral("a2"));
    message.attachments[1].isInline = true;
    EXPECT_TRUE(message.visibleAttachments().isEmpty());
    EXPECT_TRUE(message.hasAttachments); // stored, not derived

    EXPECT_TRUE(message.canUnsubscribe());
    message.listUnsubscribe = QStringLiteral("<http://lists.example.com/u>");
    EXPECT_FALSE(message.canUnsubscribe());
    message.listUnsubscribe.reset();
    EXPECT_FALSE(message.canUnsubscribe());
}

TEST(ComposeRecords, AttachmentsSizeImagesAndEquality)
{
    const ComposeAttachment photo{QUuid::createUuid(), QStringLiteral("p.jpg"), QStringLiteral("IMAGE/JPEG"),
                                  QByteArray(1000, 'x')};
    const ComposeAttachment text{QUuid::createUuid(), QStringLiteral("t.txt"), QStringLiteral("text/plain"),
                                 QByteArray("hello")};
    EXPECT_TRUE(photo.isImage());
    EXPECT_FALSE(text.isImage());
    EXPECT_TRUE((MailAttachment{.mimeType = QStringLiteral("Image/PNG")}.isImage()));
    EXPECT_FALSE((MailAttachment{.mimeType = QStringLiteral("application/image")}.isImage()));

    ComposeDraft draft{.accountId = accountUuid};
    EXPECT_EQ(draft.kind, ComposeKind::newMessage);
    EXPECT_EQ(draft.totalAttachmentBytes(), 0);
    draft.attachments = {photo, text};
    EXPECT_EQ(draft.totalAttachmentBytes(), 1005);

    ComposeAttachment changed = photo;
    EXPECT_EQ(changed, photo);
    EXPECT_EQ(qHash(changed), qHash(photo));
    changed.data.append('y');
    EXPECT_NE(changed, photo);
}

} // namespace mail_models_test
