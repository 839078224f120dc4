// The triage and reading prompts against a fake service on loopback in both wire protocols: what
// each request carries (system text, prompt, cuts in user-perceived characters, limits) and how
// each answer is read.
#include "AIFeatureSetup.h"

#include <gmock/gmock.h>

#include <QJsonArray>
#include <QTest>

#include <memory>

namespace message_ai_prompts_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

template <typename T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::optional<EmailAIError> error;
};

template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        outcome->value.emplace(co_await std::move(task));
    } catch (const EmailAIError &error) {
        outcome->error = error;
    }
    outcome->done = true;
}

template <typename T>
Outcome<T> finish(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    collect(std::move(task), outcome);
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome->done; }, 20000));
    return *outcome;
}

// "é" written as e and a combining acute: one character a person sees, two code units.
QString combined(qsizetype count)
{
    return QString(QStringLiteral("e\u0301")).repeated(count);
}

class MessageAIPrompts : public testing::TestWithParam<EmailAIProvider> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ai.fake.isListening());
        if (!ai.begin(GetParam()))
            GTEST_SKIP() << "needs the test session's keyring";
    }
    AIFeatureSetup ai;
};

QList<EmailAIClient::BucketChoice> threeBuckets()
{
    return {{QUuid::createUuid(), QStringLiteral("Work \u203A Clients")},
            {QUuid::createUuid(), QStringLiteral("Work \u203A Invoices")},
            {QUuid::createUuid(), QStringLiteral("Life \u203A Travel")}};
}

} // namespace

TEST_P(MessageAIPrompts, ClassifyNumbersTheBucketsCutsTheBodyAndMapsTheAnswer)
{
    const QList<EmailAIClient::BucketChoice> buckets = threeBuckets();
    ai.queue(QStringLiteral("\n2\n"));
    const auto outcome = finish(EmailAIClient::classify(QStringLiteral("Invoice 42"), QStringLiteral("Acme Billing"),
                                                        combined(2500), buckets, false, ai.provider()));
    EXPECT_EQ(outcome.value, std::optional<QUuid>(buckets[1].id));
    ASSERT_EQ(ai.sent().size(), 1);
    const auto [system, prompt] = AIFeatureSetup::texts(ai.sent().first());
    EXPECT_EQ(system, QStringLiteral("You are an email triage classifier. Reply with only the number of the best "
                                     "matching category, or 0 if none clearly fit."));
    EXPECT_EQ(prompt, QStringLiteral("Categories:\n1. Work \u203A Clients\n2. Work \u203A Invoices\n3. Life \u203A "
                                     "Travel\n\nEmail:\nFrom: Acme Billing\nSubject: Invoice 42\nBody:\n")
                          + combined(2000) + QStringLiteral("\n\nReply with just the category number (0 if none fit)."));
    EXPECT_EQ(ai.sent().first().json().value(QStringLiteral("max_tokens")), QJsonValue(900));
}

TEST_P(MessageAIPrompts, ClassifyWithoutBucketsAsksNothingEvenWithoutAKey)
{
    ai.removeKeys();
    const auto outcome =
        finish(EmailAIClient::classify(QStringLiteral("s"), QStringLiteral("f"), QStringLiteral("b"), {}, false, ai.provider()));
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_EQ(outcome.value, std::optional<std::optional<QUuid>>(std::optional<QUuid>()));
    EXPECT_THAT(ai.fake.requests(), IsEmpty());
}

TEST_P(MessageAIPrompts, QuickReplyOptionsAndTheDraftCarryTheirPromptsAndCuts)
{
    ai.queue(QStringLiteral("1. Sounds good!\n2. \"Can we talk at 3pm\"\n- Not this time.\n4. Later"));
    const auto options = finish(EmailAIClient::quickReplyIntents(QStringLiteral("Lunch?"), combined(3100),
                                                                 QStringLiteral("Ann Lee"), false, ai.provider()));
    ASSERT_TRUE(options.value) << (options.error ? options.error->description().toStdString() : "");
    EXPECT_THAT(*options.value, ElementsAre(QStringLiteral("Sounds good!"), QStringLiteral("Can we talk at 3pm"),
                                            QStringLiteral("Not this time")));
    auto [system, prompt] = AIFeatureSetup::texts(ai.sent().last());
    EXPECT_EQ(system, QStringLiteral("You suggest very short tappable reply options for an email. Output only the "
                                     "options, one per line, at most 5 words each, no numbering, no quotes, no "
                                     "trailing punctuation."));
    EXPECT_EQ(prompt, QStringLiteral("Suggest 3 distinct short reply options I could tap to respond to this email from "
                                     "Ann Lee.\n\nSubject: Lunch?\n\n")
                          + combined(3000));

    ai.queue(QStringLiteral("\n\nSure, see you there.\n"));
    const auto draft = finish(EmailAIClient::quickReplyDraft(QStringLiteral("Lunch?"), combined(4001), QStringLiteral("Ann Lee"),
                                                             QStringLiteral("Yes, \"noon\" works"), false, ai.provider()));
    EXPECT_EQ(draft.value, QStringLiteral("Sure, see you there."));
    std::tie(system, prompt) = AIFeatureSetup::texts(ai.sent().last());
    EXPECT_EQ(system, QStringLiteral("You write brief, friendly, natural email replies. Output only the reply body "
                                     "\u2014 no subject line, no greeting placeholders like [Name], and no signature."));
    EXPECT_EQ(prompt, QStringLiteral("Write a short email reply to Ann Lee. The reply should express: \"Yes, \"noon\" "
                                     "works\".\nBase it on the email below and keep it concise (2\u20134 "
                                     "sentences).\n\nSubject: Lunch?\n\n")
                          + combined(4000));
}

TEST_P(MessageAIPrompts, TranslationSummaryAndQuestionCarryTheirTextsAndLimits)
{
    ai.queue(QStringLiteral("Hola"));
    const QString body = combined(5999) + QStringLiteral("\U0001F44D\U0001F3FD") + QStringLiteral("tail");
    EXPECT_EQ(finish(EmailAIClient::translate(QStringLiteral("Twenty character sub"), body,
                                              QStringLiteral("Chinese (Simplified)"), false, ai.provider()))
                  .value,
              QStringLiteral("Hola"));
    auto [system, prompt] = AIFeatureSetup::texts(ai.sent().last());
    EXPECT_EQ(system, QStringLiteral("You are a translator. Translate the user's email into Chinese (Simplified). "
                                     "Preserve meaning and tone. Output only the translation, no preamble or notes."));
    // The 6,000th character is an emoji with its skin tone: it stays whole.
    EXPECT_EQ(prompt, QStringLiteral("Translate the following email into Chinese (Simplified).\n\nSubject: Twenty "
                                     "character sub\n\n")
                          + combined(5999) + QStringLiteral("\U0001F44D\U0001F3FD"));

    ai.queue(QStringLiteral("Ann asks for lunch on Friday."));
    EXPECT_EQ(finish(EmailAIClient::summarize(QStringLiteral("Lunch?"), QString(), combined(4000), false, ai.provider())).value,
              QStringLiteral("Ann asks for lunch on Friday."));
    std::tie(system, prompt) = AIFeatureSetup::texts(ai.sent().last());
    EXPECT_EQ(system, QStringLiteral("You summarize emails in one concise sentence (max 25 words). No preamble, no "
                                     "quotes, no markdown."));
    EXPECT_EQ(prompt, QStringLiteral("Summarize this email in ONE short sentence a busy person can scan. Focus on what "
                                     "is being asked or told, and any deadline.\n\nFrom: \nSubject: Lunch?\nBody:\n")
                          + combined(4000));

    ai.queue(QStringLiteral("Nothing about that here."));
    EXPECT_EQ(finish(EmailAIClient::answerInboxQuestion(QStringLiteral("When is lunch?"), QStringLiteral("[1] From: Ann"),
                                                        false, ai.provider()))
                  .value,
              QStringLiteral("Nothing about that here."));
    std::tie(system, prompt) = AIFeatureSetup::texts(ai.sent().last());
    EXPECT_TRUE(system.startsWith(QStringLiteral("You are Tavix Mail's inbox assistant.")));
    EXPECT_EQ(prompt, QStringLiteral("Question: When is lunch?\n\nEmails you can use (each is numbered):\n[1] From: "
                                     "Ann\n\nAnswer the question in a few sentences. Cite the emails you used with "
                                     "[number]. If nothing relevant is here, say you couldn't find it in the available "
                                     "mail."));
    const QJsonObject last = ai.sent().last().json();
    EXPECT_EQ(last.value(QStringLiteral("max_tokens")), QJsonValue(900));
    if (ai.provider() != EmailAIProvider::claude) {
        EXPECT_EQ(last.value(QStringLiteral("temperature")), QJsonValue(0.5));
    }
}

TEST_P(MessageAIPrompts, ServiceFailuresReachTheCallerUnchanged)
{
    ai.queue(AIReply{401, QByteArrayLiteral("{\"error\":{\"message\":\"Invalid key\"}}")});
    const auto refused = finish(EmailAIClient::summarize(QStringLiteral("s"), QStringLiteral("f"), QStringLiteral("b"),
                                                         false, ai.provider()));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->errorCase(), EmailAIError::Case::apiError);

    ai.queue(AIReply{200, QByteArrayLiteral("not json at all")});
    const auto unreadable = finish(EmailAIClient::quickReplyIntents(QStringLiteral("s"), QStringLiteral("b"),
                                                                    QStringLiteral("f"), false, ai.provider()));
    ASSERT_TRUE(unreadable.error);
    EXPECT_EQ(unreadable.error->errorCase(), EmailAIError::Case::unreadableReply);
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, MessageAIPrompts,
                         testing::Values(EmailAIProvider::chatgpt, EmailAIProvider::claude),
                         [](const testing::TestParamInfo<EmailAIProvider> &info) {
                             return rawValue(info.param).toStdString();
                         });

TEST(MessageAIAnswers, ABucketAnswerCountsOnlyWhenItStartsWithAListedNumber)
{
    QList<EmailAIClient::BucketChoice> buckets;
    for (int i = 0; i < 12; ++i)
        buckets.append({QUuid::createUuid(), QStringLiteral("B") + QString::number(i + 1)});
    const QList<EmailAIClient::BucketChoice> three = buckets.mid(0, 3);
    const QList<std::tuple<QString, QList<EmailAIClient::BucketChoice>, std::optional<QUuid>>> rows{
        {QStringLiteral("2"), three, buckets[1].id},
        {QStringLiteral("\n\n3\n\n"), three, buckets[2].id},
        {QStringLiteral("0"), three, std::nullopt},
        {QStringLiteral("4"), three, std::nullopt},
        {QStringLiteral("Category 2"), three, std::nullopt},
        {QStringLiteral("12abc"), buckets, buckets[11].id},
        {QStringLiteral("12abc"), three, std::nullopt},
        {QStringLiteral("\u0662"), three, std::nullopt},                 // an Arabic-Indic two
        {QStringLiteral("99999999999999999999"), buckets, std::nullopt}, // past 64 bits
        {QString(), three, std::nullopt},
    };
    for (const auto &[answer, offered, chosen] : rows)
        EXPECT_EQ(EmailAIClient::chosenBucket(answer, offered), chosen) << answer.toStdString();
}

TEST(MessageAIAnswers, ReplyOptionsLoseOnlyTheirListMarkersQuotesAndFullStops)
{
    const QList<std::pair<QString, QStringList>> rows{
        {QStringLiteral("1. Yes, works for me.\n2. \"Need more time\"\n3) Call me?\n4. Fourth"),
         {QStringLiteral("Yes, works for me"), QStringLiteral("Need more time"), QStringLiteral("Call me?")}},
        {QStringLiteral("\u2022 Meet at 3\r\n* Room 101\n- See you in 2"),
         {QStringLiteral("Meet at 3"), QStringLiteral("Room 101"), QStringLiteral("See you in 2")}},
        {QStringLiteral("10.30 is fine\u2028'Thanks!'"), {QStringLiteral("10.30 is fine"), QStringLiteral("Thanks!")}},
        {QStringLiteral("\n\n  \n\r\n"), {}},
        {QStringLiteral("2."), {}},
    };
    for (const auto &[answer, options] : rows)
        EXPECT_EQ(EmailAIClient::replyOptions(answer), options) << answer.toStdString();
}

} // namespace message_ai_prompts_test
