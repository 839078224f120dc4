// The inbox prompts of the assistant client against a fake AI service on loopback: the unread
// digest, questions over numbered mail, and the review of recent mail with the reading of its
// JSON briefing. API keys go into the test session's keyring under the tests' own names.
#include "FakeAIProvider.h"
#include "KeptSettings.h"

#include "platform/KeychainHelper.h"
#include "platform/UserDefaults.h"
#include "services/ai/EmailAIClient.h"

#include <gmock/gmock.h>

#include <QJsonArray>
#include <QTest>

#include <memory>

namespace email_ai_client_inbox_test {

using namespace tavix;
using test::AIReply;
using test::AIRequest;
using test::FakeAIProvider;

namespace {

const QString keyPrefix = QStringLiteral("tavix-test.ai-inbox.");
const QString localPath = QStringLiteral("/local/v1/chat/completions");
const QString onDeviceURLSetting = QStringLiteral("tavixmail.aiOnDeviceURL");

QString pathFor(EmailAIProvider provider)
{
    if (provider == EmailAIProvider::claude)
        return QStringLiteral("/claude/v1/messages");
    return QStringLiteral("/") + rawValue(provider) + QStringLiteral("/v1/chat/completions");
}

QString baseURLSetting(EmailAIProvider provider)
{
    return QStringLiteral("tavixmail.aiBaseURL.") + rawValue(provider);
}

template <typename T>
struct Ending {
    bool done = false;
    std::optional<T> value;
    std::optional<EmailAIError> error;
};

template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<Ending<T>> ending)
{
    try {
        ending->value.emplace(co_await std::move(task));
    } catch (const EmailAIError &error) {
        ending->error = error;
    }
    ending->done = true;
}

template <typename T>
Ending<T> finish(QCoro::Task<T> task)
{
    auto ending = std::make_shared<Ending<T>>();
    collect(std::move(task), ending);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ending->done; }, 20000)) << "the request never ended";
    return *ending;
}

MailMessage mail(const char *id, const std::function<void(MailMessage &)> &tweak = {})
{
    MailMessage message;
    message.id = QString::fromLatin1(id);
    message.fromName = QStringLiteral("Ada Lovelace");
    message.fromEmail = QStringLiteral("Ada@Example.org");
    message.subject = QStringLiteral("Engine notes");
    message.preview = QStringLiteral("Preview");
    message.date = Date::fromReferenceSeconds(800000000);
    if (tweak)
        tweak(message);
    return message;
}

class EmailAIClientInboxTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.isListening());
        EmailAIClient::setKeyNamePrefixForTests(keyPrefix);
        try {
            KeychainHelper::saveSecret(QStringLiteral("sk-test"), keyPrefix + rawValue(EmailAIProvider::grok));
            KeychainHelper::saveSecret(QStringLiteral("sk-test"), keyPrefix + rawValue(EmailAIProvider::claude));
        } catch (const KeychainError &error) {
            GTEST_SKIP() << "needs the test session's keyring: " << error.sentence().toStdString();
        }
        for (const EmailAIProvider provider : allCases<EmailAIProvider>())
            UserDefaults::standard().set(baseURLSetting(provider), fake.url(pathFor(provider)).toString());
        UserDefaults::standard().remove(onDeviceURLSetting);
    }
    void TearDown() override
    {
        for (const EmailAIProvider provider : allCases<EmailAIProvider>())
            KeychainHelper::deleteSecret(keyPrefix + rawValue(provider));
        EmailAIClient::setKeyNamePrefixForTests(QString());
    }

    // The system text and prompt of the one request sent to `path`.
    std::pair<QString, QString> sentTexts(const QString &path, const QJsonObject &body)
    {
        if (path == pathFor(EmailAIProvider::claude))
            return {body.value(QStringLiteral("system")).toString(),
                    body.value(QStringLiteral("messages")).toArray().first()[QStringLiteral("content")].toString()};
        const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
        return {messages.at(0)[QStringLiteral("content")].toString(), messages.at(1)[QStringLiteral("content")].toString()};
    }

    test::KeptSettings kept{baseURLSetting(EmailAIProvider::grok),   baseURLSetting(EmailAIProvider::claude),
                            baseURLSetting(EmailAIProvider::chatgpt), baseURLSetting(EmailAIProvider::cursor),
                            onDeviceURLSetting};
    FakeAIProvider fake;
};

TEST_F(EmailAIClientInboxTest, TheDigestListsTheItemsAsGivenAndReturnsTheAnswerUnchanged)
{
    const QString path = pathFor(EmailAIProvider::grok);
    fake.queue(path, AIReply::chat(QStringLiteral("\n\n• Highlights: the rent.\n## Not parsed")));
    const auto ending = finish(EmailAIClient::digest(
        {{QStringLiteral("Ada"), QStringLiteral("Rent"), QStringLiteral("Due Friday")},
         {QStringLiteral("Bob\nSmith"), QStringLiteral("Lunch?"), QStringLiteral("Noon")}},
        false, EmailAIProvider::grok));
    EXPECT_EQ(ending.value, QStringLiteral("• Highlights: the rent.\n## Not parsed"));
    ASSERT_EQ(fake.requests(path).size(), 1);
    const QJsonObject body = fake.requests(path).first().json();
    const auto [system, prompt] = sentTexts(path, body);
    EXPECT_EQ(system, QStringLiteral("You write a concise, scannable morning inbox briefing. Use short bullet points, "
                                     "plain text, no preamble, no markdown headers."));
    EXPECT_EQ(prompt,
              QStringLiteral("Here are my unread emails. Give me a brief briefing with three parts:\n\u2022 Highlights: "
                             "3\u20135 bullets on what actually matters.\n\u2022 Needs a reply: a short list of which "
                             "senders/subjects likely need my response.\n\u2022 Can skip: note any newsletters, receipts, "
                             "or automated notices I can ignore.\n\nKeep it tight and easy to scan.\n\nEmails:\n"
                             "1. From Ada \u2014 Rent: Due Friday\n2. From Bob\nSmith \u2014 Lunch?: Noon"));
    EXPECT_EQ(body.value(QStringLiteral("max_tokens")), QJsonValue(900));
    EXPECT_EQ(body.value(QStringLiteral("temperature")), QJsonValue(0.5));
}

TEST_F(EmailAIClientInboxTest, AQuestionGoesWithItsNumberedContextAndTheCitingInstruction)
{
    const QString path = pathFor(EmailAIProvider::claude);
    fake.queue(path, AIReply::messages(QStringLiteral("The rent is due Friday [1].")));
    const QString context = QStringLiteral("[1] From: Ada <ada@example.org> | Date: x | Subject: Rent\nDue Friday");
    const auto ending = finish(
        EmailAIClient::answerInboxQuestion(QStringLiteral("When is rent due?"), context, false, EmailAIProvider::claude));
    EXPECT_EQ(ending.value, QStringLiteral("The rent is due Friday [1]."));
    ASSERT_EQ(fake.requests(path).size(), 1);
    const QJsonObject body = fake.requests(path).first().json();
    const auto [system, prompt] = sentTexts(path, body);
    EXPECT_EQ(system,
              QStringLiteral("You are Tavix Mail's inbox assistant. Answer the user's question using ONLY the emails "
                             "provided. Cite the emails you rely on inline with bracketed numbers like [1] or [2], "
                             "matching the numbered list. If the provided emails do not contain the answer, say so "
                             "briefly instead of guessing. Be concise and specific."));
    EXPECT_EQ(prompt, QStringLiteral("Question: When is rent due?\n\nEmails you can use (each is numbered):\n") + context
                          + QStringLiteral("\n\nAnswer the question in a few sentences. Cite the emails you used with "
                                           "[number]. If nothing relevant is here, say you couldn't find it in the "
                                           "available mail."));
    EXPECT_EQ(body.value(QStringLiteral("max_tokens")), QJsonValue(900));
    EXPECT_FALSE(body.contains(QStringLiteral("temperature")));
}

TEST_F(EmailAIClientInboxTest, TheReviewSendsItsCatalogueAtItsOwnLimitsAndTiesItemsBackToIt)
{
    const QString path = pathFor(EmailAIProvider::grok);
    const QList<MailMessage> catalogue{
        mail("m1",
             [](MailMessage &m) {
                 m.unread = true;
                 m.bodyText = QString(499, u'x') + QStringLiteral("\U0001F44DCUT");
             }),
        mail("m2", [](MailMessage &m) { m.fromEmail = QStringLiteral("plain@example.org"); }),
    };
    fake.queue(path, AIReply::chat(QStringLiteral(
                         "```json\n{\"summary\":\" Ada needs you. \",\"needsAttention\":true,\"items\":[{\"kind\":"
                         "\"Reply\",\"title\":\"Answer Ada\",\"email\":1,\"suggestedReply\":\"Sure.\"}]}\n```")));
    const auto ending = finish(EmailAIClient::scanInbox(catalogue, 48, {QStringLiteral("ada@example.org")}, false,
                                                        EmailAIProvider::grok));
    ASSERT_TRUE(ending.value) << (ending.error ? ending.error->description().toStdString() : "");
    EXPECT_EQ(ending.value->summary, QStringLiteral("Ada needs you."));
    EXPECT_TRUE(ending.value->needsAttention);
    EXPECT_EQ(ending.value->scannedCount, 2);
    ASSERT_EQ(ending.value->items.size(), 1);
    EXPECT_EQ(ending.value->items[0].messageId, QStringLiteral("m1"));
    EXPECT_EQ(ending.value->items[0].sender, QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(ending.value->items[0].kind, GrokEmailItem::Kind::reply);

    const QJsonObject body = fake.requests(path).first().json();
    EXPECT_EQ(body.value(QStringLiteral("max_tokens")), QJsonValue(1600));
    EXPECT_EQ(body.value(QStringLiteral("temperature")), QJsonValue(0.2));
    const auto [system, prompt] = sentTexts(path, body);
    const QStringList systemLines = system.split(u'\n');
    ASSERT_EQ(systemLines.size(), 21);
    EXPECT_EQ(systemLines[0], QStringLiteral("You are Grok, the user's chief of staff for email. You are reviewing EVERY "
                                             "inbox from the last 48 hours \u2014 not a single message. Return ONLY a "
                                             "JSON object (no markdown fences):"));
    EXPECT_EQ(systemLines[6], QStringLiteral("      \"kind\": \"reply\" | \"deadline\" | \"task\" | \"calendar\" | "
                                             "\"followup\" | \"info\","));
    EXPECT_EQ(systemLines[20],
              QStringLiteral("- If the window is quiet, needsAttention=false and a short summary is enough."));
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("Time window: last 48 hours, all inboxes (2 emails).\n\n1. [unread, "
                                                 "VIP] From Ada Lovelace <Ada@Example.org> \u00B7 ")))
        << prompt.left(120).toStdString();
    // 500 characters of text: the thumbs-up is the last one kept, whole.
    EXPECT_TRUE(prompt.contains(QStringLiteral("\nSubject: Engine notes\n") + QString(499, u'x')
                                + QStringLiteral("\U0001F44D\n\n2. From Ada Lovelace <plain@example.org> \u00B7 ")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("CUT")));
}

TEST_F(EmailAIClientInboxTest, AnOnDeviceAnswerThatHoldsNoBriefingFailsWithoutAskingTheCloud)
{
    UserDefaults::standard().set(onDeviceURLSetting, fake.url(localPath).toString());
    fake.queue(localPath, AIReply::chat(QStringLiteral("{\"a\":1} and {\"b\":2}")));
    const auto ending = finish(EmailAIClient::scanInbox({mail("m1")}, 48, {}, true, EmailAIProvider::grok));
    ASSERT_TRUE(ending.error);
    EXPECT_EQ(ending.error->description(), QStringLiteral("Could not read a response from the AI service."));
    EXPECT_TRUE(fake.requests(pathFor(EmailAIProvider::grok)).isEmpty());
}

struct BriefingRow {
    const char *name;
    const char *reply;
    std::optional<QString> summary; // nothing: no briefing
    QList<std::optional<QString>> messageIds{};
    QList<std::optional<QString>> senders{};
    QStringList titles{};
    bool needsAttention = false;
};

TEST(GrokEmailBriefingParse, TheAnswerIsReadLenientlyButItemsOnlyNameMessagesOfTheCatalogue)
{
    QList<MailMessage> catalogue;
    for (int i = 1; i <= 3; ++i)
        catalogue.append(mail(QByteArray("id-" + QByteArray::number(i)).constData(), [i](MailMessage &m) {
            m.fromName = QStringLiteral("Sender ") + QString::number(i);
        }));
    const QString s2 = QStringLiteral("Sender 2");
    const QList<BriefingRow> rows{
        {"prose around a fenced object", "Here you go:\n```json\n{\"summary\":\"S\",\"items\":[]}\n```\nDone.",
         QStringLiteral("S")},
        {"two objects", "{\"summary\":\"A\"} {\"summary\":\"B\"}", std::nullopt},
        {"closing brace first", "} nothing {", std::nullopt},
        {"top-level array", "[\"summary\", \"S\"]", std::nullopt},
        // The object inside an array is found by its braces like any other.
        {"object inside an array", "[{\"summary\":\"S\"}]", QStringLiteral("S")},
        {"numbers in every form",
         R"({"summary":"S","items":[{"title":"a","email":2},{"title":"b","email":"2"},{"title":"c","email":2.0},
            {"title":"d","index":2},{"title":"e","email":" 2 "}]})",
         QStringLiteral("S"),
         {QStringLiteral("id-2"), QStringLiteral("id-2"), QStringLiteral("id-2"), QStringLiteral("id-2"),
          QStringLiteral("id-2")},
         {s2, s2, s2, s2, s2},
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e")}},
        {"numbers naming nothing keep the answer's sender",
         R"({"summary":"S","items":[{"title":"a","email":0,"sender":"X"},{"title":"b","email":4},{"title":"c","email":1e300},{"title":"d","email":"3."}]})",
         QStringLiteral("S"),
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         {QStringLiteral("X"), std::nullopt, std::nullopt, std::nullopt},
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}},
        // An id is taken only when the catalogue holds it; any other falls back to the number.
        {"ids of the catalogue only",
         R"({"summary":"S","items":[{"title":"a","messageId":"id-3","email":1,"sender":"Fake"},
            {"title":"b","messageId":"acct:inbox:999","email":2,"sender":"Fake"},
            {"title":"c","messageId":"acct:inbox:999","sender":"Fake"},{"title":"d","messageId":"","email":1}]})",
         QStringLiteral("S"),
         {QStringLiteral("id-3"), QStringLiteral("id-2"), std::nullopt, QStringLiteral("id-1")},
         {QStringLiteral("Sender 3"), s2, QStringLiteral("Fake"), QStringLiteral("Sender 1")},
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}},
        {"titles, details and kinds",
         R"({"needs_attention":true,"items":[{"detail":"only detail","kind":"urgent"},{"detail":"d","kind":"Deadline"},
            {"title":"","detail":""},"not an object"]})",
         std::nullopt},
        {"items without a summary",
         R"({"needsAttention":"yes","needs_attention":true,"items":[{"detail":"only detail","kind":"urgent"},{"detail":"d","kind":"Deadline"},{"title":" ","detail":" "}]})",
         QStringLiteral("Grok reviewed your recent mail."),
         {std::nullopt, std::nullopt},
         {std::nullopt, std::nullopt},
         {QStringLiteral("Note"), QStringLiteral("Deadline")},
         true},
        {"nothing at all", R"({"items":[]})", std::nullopt},
    };
    for (const BriefingRow &row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<GrokEmailBriefing> briefing =
            GrokEmailBriefing::parse(QString::fromUtf8(row.reply), catalogue);
        ASSERT_EQ(briefing.has_value(), row.summary.has_value());
        if (!briefing)
            continue;
        EXPECT_EQ(briefing->summary, *row.summary);
        EXPECT_EQ(briefing->needsAttention, row.needsAttention);
        QList<std::optional<QString>> ids;
        QList<std::optional<QString>> senders;
        QStringList titles;
        for (const GrokEmailItem &item : briefing->items) {
            ids.append(item.messageId);
            senders.append(item.sender);
            titles.append(item.title);
        }
        EXPECT_EQ(ids, row.messageIds);
        EXPECT_EQ(senders, row.senders);
        EXPECT_EQ(titles, row.titles);
    }
}

TEST(GrokEmailBriefingParse, RepliesAreTrimmedAndActionItemsAreAnyKindButNotes)
{
    const auto briefing = GrokEmailBriefing::parse(
        QStringLiteral(R"({"summary":"S","items":[{"title":"a","kind":"info","suggestedReply":"   ","suggested_reply":"x"},
            {"title":"b","kind":"info","suggested_reply":" Thanks! "}]})"),
        {});
    ASSERT_TRUE(briefing);
    EXPECT_EQ(briefing->items[0].suggestedReply, std::nullopt);
    EXPECT_EQ(briefing->items[1].suggestedReply, QStringLiteral("Thanks!"));
    EXPECT_NE(briefing->items[0].id, briefing->items[1].id);
    EXPECT_FALSE(briefing->hasActionItems());
    GrokEmailBriefing withTask = *briefing;
    withTask.items[1].kind = GrokEmailItem::Kind::task;
    EXPECT_TRUE(withTask.hasActionItems());
    EXPECT_EQ(icon(GrokEmailItem::Kind::deadline), QStringLiteral("clock.badge.exclamationmark"));
    EXPECT_EQ(label(GrokEmailItem::Kind::followup), QStringLiteral("Follow up"));
}

} // namespace
} // namespace email_ai_client_inbox_test
