// The store's assistant features over a fake service: quick replies, translation, the digest,
// add-to-calendar drafts, summaries and bucket suggestions; what each sends, what each keeps, and
// that a switched-off feature sends nothing.
#include "AIFeatureSetup.h"
#include "ActionStore.h"

#include "core/text/MessageRowText.h"
#include "services/features/SenderBucketRules.h"
#include "services/messageai/MessageAIEngine.h"
#include "services/workspace/SignatureStore.h"
#include "services/workspace/SummaryStore.h"

#include <gmock/gmock.h>

#include <QTest>

#include <memory>

namespace message_ai_engine_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

const QUuid workCategory = QUuid::fromString(QStringLiteral("11111111-1111-4111-8111-111111111111"));
const QUuid clients = QUuid::fromString(QStringLiteral("22222222-2222-4222-8222-222222222222"));
const QUuid invoices = QUuid::fromString(QStringLiteral("33333333-3333-4333-8333-333333333333"));
const QUuid lifeCategory = QUuid::fromString(QStringLiteral("44444444-4444-4444-8444-444444444444"));
const QUuid travel = QUuid::fromString(QStringLiteral("55555555-5555-4555-8555-555555555555"));

template <typename T>
std::optional<T> settle(QCoro::Task<T> task)
{
    auto result = std::make_shared<std::optional<T>>();
    auto done = std::make_shared<bool>(false);
    [](QCoro::Task<T> inner, std::shared_ptr<std::optional<T>> into, std::shared_ptr<bool> end) -> QCoro::Task<void> {
        into->emplace(co_await std::move(inner));
        *end = true;
    }(std::move(task), result, done);
    EXPECT_TRUE(QTest::qWaitFor([&] { return *done; }, 20000));
    return *result;
}

void settle(QCoro::Task<void> task)
{
    auto done = std::make_shared<bool>(false);
    [](QCoro::Task<void> inner, std::shared_ptr<bool> end) -> QCoro::Task<void> {
        co_await std::move(inner);
        *end = true;
    }(std::move(task), done);
    EXPECT_TRUE(QTest::qWaitFor([&] { return *done; }, 20000));
}

class MessageAIEngineTest : public ActionStoreTest {
protected:
    void SetUp() override
    {
        ActionStoreTest::SetUp();
        removeStoreFile(storePath(QStringLiteral("ai-summaries.json")));
        removeStoreFile(storePath(QStringLiteral("sender-bucket-rules.json")));
        SummaryStore::forgetLoadedFile();
        if (!ai.begin())
            GTEST_SKIP() << "needs the test session's keyring";
        for (const NamedSignature &signature : SignatureStore::list(actionAccount))
            SignatureStore::removeSignature(signature.id, actionAccount);
        FeatureSettings::setAiQuickRepliesEnabled(true);
        FeatureSettings::setAiSummariesEnabled(true);
        FeatureSettings::setAiAutoBucket(true);
        store.setMessages({mail(1, MailFolder::inbox, [](MailMessage &m) {
            m.bodyText = QStringLiteral("Can we meet on Friday to go over the invoices?");
        })});
    }
    void TearDown() override
    {
        store.setShowCompose(false);
        ActionStoreTest::TearDown();
    }

    MessageAIEngine &engine() { return store.messageAI(); }

    void useBuckets()
    {
        store.setBucketCategories({BucketCategory::make({.id = workCategory, .name = QStringLiteral("Work"),
                                                         .subBuckets = QList<BucketSubItem>{{clients, QStringLiteral("Clients")},
                                                                        {invoices, QStringLiteral("Invoices")}}}),
                                   BucketCategory::make({.name = QStringLiteral("Empty"), .subBuckets = QList<BucketSubItem>{}}),
                                   BucketCategory::make({.id = lifeCategory, .name = QStringLiteral("Life"),
                                                         .subBuckets = QList<BucketSubItem>{{travel, QStringLiteral("Travel")}}})});
    }

    AIFeatureSetup ai;
};

} // namespace

// --- Quick replies -------------------------------------------------------------------------------

TEST_F(MessageAIEngineTest, QuickRepliesAreAskedOnceAndKeptForTheRun)
{
    ai.queue(ai.says(QStringLiteral("Yes\nNo\nMaybe later")).slowed(50));
    const MailMessage message = current(actionId(1));
    auto first = engine().loadQuickReplies(message);
    EXPECT_TRUE(store.quickReplyLoading().contains(message.id));
    settle(engine().loadQuickReplies(message)); // the second returns at once
    settle(std::move(first));
    EXPECT_THAT(store.quickReplySuggestions().value(message.id),
                ElementsAre(QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Maybe later")));
    EXPECT_THAT(store.quickReplyLoading(), IsEmpty());
    settle(engine().loadQuickReplies(message));
    EXPECT_EQ(ai.sent().size(), 1);
    const auto [system, prompt] = AIFeatureSetup::texts(ai.sent().first());
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("from Carol Jones.\n\nSubject: Subject 1\n\nCan we meet on Friday to go "
                                               "over the invoices?")));
}

TEST_F(MessageAIEngineTest, NoOptionsOrAFailureKeepNothingAndSaySo)
{
    const MailMessage message = current(actionId(1));
    ai.queue(QStringLiteral("\"\"\n- \n"));
    settle(engine().loadQuickReplies(message));
    EXPECT_FALSE(store.quickReplySuggestions().contains(message.id));
    EXPECT_EQ(toastText(), QStringLiteral("No reply suggestions available"));
    EXPECT_FALSE(ToastCenter::shared().current()->isError);

    ai.queue(AIReply{500, QByteArrayLiteral("{\"error\":{\"message\":\"Overloaded\"}}")});
    settle(engine().loadQuickReplies(message));
    EXPECT_FALSE(store.quickReplySuggestions().contains(message.id));
    EXPECT_TRUE(ToastCenter::shared().current()->isError);
    EXPECT_EQ(ToastCenter::shared().current()->systemImage, QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_THAT(store.quickReplyLoading(), IsEmpty());
    EXPECT_EQ(ai.sent().size(), 2); // each attempt asked again
}

TEST_F(MessageAIEngineTest, AQuickReplyFillsItsOwnDraftAboveTheSignature)
{
    SignatureStore::addSignature(QStringLiteral("Default"), QStringLiteral("Carol's colleague"), actionAccount);
    const MailMessage message = current(actionId(1));
    ai.queue(ai.says(QStringLiteral("\n  Friday works, see you then.  \n")).slowed(50));
    auto drafting = engine().useQuickReply(QStringLiteral("Friday works"), message);
    EXPECT_TRUE(store.showCompose());
    EXPECT_EQ(store.composeDraft().body, MessageAIEngine::draftPlaceholder);
    settle(std::move(drafting));
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("Friday works, see you then.\n\n\n\nCarol's colleague"));
    EXPECT_EQ(store.composeDraft().kind, ComposeKind::reply);
    const auto [system, prompt] = AIFeatureSetup::texts(ai.sent().first());
    EXPECT_TRUE(prompt.contains(QStringLiteral("The reply should express: \"Friday works\".")));
}

TEST_F(MessageAIEngineTest, ALateDraftNeverOverwritesTypingOrAnotherReply)
{
    const MailMessage message = current(actionId(1));
    // The user types after the placeholder: only the placeholder gives way.
    ai.queue(ai.says(QStringLiteral("Sounds good.")).slowed(50));
    auto first = engine().useQuickReply(QStringLiteral("Yes"), message);
    ComposeDraft typed = store.composeDraft();
    typed.body += QStringLiteral(" PS: bring the slides");
    store.setComposeDraft(typed);
    settle(std::move(first));
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("Sounds good. PS: bring the slides"));

    // A second tap replaces the first reply: the first answer goes nowhere.
    ai.queue(ai.says(QStringLiteral("First answer.")).slowed(150));
    ai.queue(ai.says(QStringLiteral("Second answer.")).slowed(10));
    auto older = engine().useQuickReply(QStringLiteral("Yes"), message);
    auto newer = engine().useQuickReply(QStringLiteral("No"), message);
    settle(std::move(newer));
    settle(std::move(older));
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("Second answer."));

    // A failure puts the starting body back (none here: no signature).
    ai.queue(AIReply{500, QByteArrayLiteral("{}")});
    settle(engine().useQuickReply(QStringLiteral("Yes"), message));
    EXPECT_EQ(store.composeDraft().body, QString());
    EXPECT_TRUE(ToastCenter::shared().current()->isError);
}

// --- Translation and digest ------------------------------------------------------------------------

TEST_F(MessageAIEngineTest, TranslationReturnsTheTextOrNothingWithAToast)
{
    const MailMessage message = current(actionId(1));
    ai.queue(QStringLiteral("\u00BFNos vemos el viernes?"));
    EXPECT_EQ(settle(engine().translate(message, QStringLiteral("Spanish"))),
              std::optional<std::optional<QString>>(QStringLiteral("\u00BFNos vemos el viernes?")));
    EXPECT_TRUE(AIFeatureSetup::texts(ai.sent().first()).second.startsWith(
        QStringLiteral("Translate the following email into Spanish.\n\nSubject: Subject 1\n\nCan we meet")));

    ai.removeKeys();
    EXPECT_EQ(settle(engine().translate(message, QStringLiteral("French"))),
              std::optional<std::optional<QString>>(std::optional<QString>()));
    EXPECT_TRUE(ToastCenter::shared().current()->isError);
    EXPECT_EQ(ai.sent().size(), 1);
}

TEST_F(MessageAIEngineTest, TheDigestCoversTheTwentyNewestUnreadInboxMessages)
{
    QList<MailMessage> messages;
    for (int uid = 1; uid <= 25; ++uid)
        messages.append(mail(uid, MailFolder::inbox, [&](MailMessage &m) { m.date = now.addingSeconds(-uid * 60); }));
    messages.append(mail(30, MailFolder::archive));
    messages.append(mail(31, MailFolder::inbox, [](MailMessage &m) { m.unread = false; }));
    messages.append(mail(32, MailFolder::inbox, [&](MailMessage &m) {
        m.snoozeUntil = now.addingSeconds(600);
        m.date = now;
    }));
    messages.append(mail(33, MailFolder::inbox, [&](MailMessage &m) {
        m.snoozeUntil = now.addingSeconds(-600); // woke already
        m.date = now;
        m.preview = QString(QStringLiteral("x")).repeated(300);
    }));
    store.setMessages(messages);

    QList<MessageAIEngine::DigestItem> asked;
    engine().setDigestRequest([&](QList<MessageAIEngine::DigestItem> items, bool, EmailAIProvider) -> QCoro::Task<QString> {
        asked = items;
        co_return QStringLiteral("\n  Two things need you today.  \n");
    });
    settle(engine().generateDigest());
    ASSERT_EQ(asked.size(), 20);
    EXPECT_EQ(asked.first(), (MessageAIEngine::DigestItem{QStringLiteral("Carol Jones"), QStringLiteral("Subject 33"),
                                                          QString(QStringLiteral("x")).repeated(240)}));
    EXPECT_EQ(asked.last().subject, QStringLiteral("Subject 19"));
    EXPECT_EQ(store.digestText(), QStringLiteral("Two things need you today."));
    EXPECT_EQ(store.digestGeneratedAt(), now);
    EXPECT_FALSE(store.digestLoading());

    // A failed regeneration keeps the earlier digest.
    engine().setDigestRequest([](QList<MessageAIEngine::DigestItem>, bool, EmailAIProvider) -> QCoro::Task<QString> {
        throw EmailAIError::timedOut();
        co_return QString();
    });
    settle(engine().generateDigest());
    EXPECT_EQ(store.digestText(), QStringLiteral("Two things need you today."));
    EXPECT_EQ(store.digestError(), EmailAIError::timedOut().description());
    EXPECT_EQ(toastText(), EmailAIError::timedOut().description());

    // Nothing unread: the fixed text, and no request.
    store.setMessages({mail(40, MailFolder::inbox, [](MailMessage &m) { m.unread = false; })});
    bool requested = false;
    engine().setDigestRequest([&](QList<MessageAIEngine::DigestItem>, bool, EmailAIProvider) -> QCoro::Task<QString> {
        requested = true;
        co_return QString();
    });
    store.setDigestText(std::nullopt);
    engine().openDigest();
    EXPECT_TRUE(store.showDigest());
    EXPECT_TRUE(QTest::qWaitFor([&] { return store.digestText().has_value(); }, 2000));
    EXPECT_EQ(store.digestText(), MessageAIEngine::emptyDigestText);
    EXPECT_FALSE(requested);
}

// --- Add to calendar -----------------------------------------------------------------------------

TEST_F(MessageAIEngineTest, AnEventDraftStartsAtTheSelectionsDateTheMessagesOrTheNextHour)
{
    const Calendar calendar = store.userCalendar();
    now = *calendar.date(2026, 5, 12, 14, 20); // a Tuesday
    MailMessage message = current(actionId(1));
    message.bodyText = QStringLiteral("The review is on May 13 at 9am.");
    engine().beginAddToCalendar(message, QStringLiteral("lunch on Friday at 1pm"));
    ASSERT_TRUE(store.calendarDraft());
    EXPECT_EQ(store.calendarDraft()->start, *calendar.date(2026, 5, 15, 13, 0));
    EXPECT_EQ(store.calendarDraft()->title, QStringLiteral("Subject 1"));
    EXPECT_EQ(store.calendarDraft()->notes, QStringLiteral("From carol@example.org"));
    EXPECT_EQ(store.calendarDraft()->durationMinutes, 60);

    engine().beginAddToCalendar(message, QStringLiteral("no date in here"));
    EXPECT_EQ(store.calendarDraft()->start, *calendar.date(2026, 5, 13, 9, 0));

    message.bodyText = QStringLiteral("Nothing to schedule.");
    message.subject = QString();
    engine().beginAddToCalendar(message, std::nullopt);
    EXPECT_EQ(store.calendarDraft()->start, *calendar.date(2026, 5, 12, 15, 0));

    // Late in the evening the next hour is tomorrow's first, never a time already gone.
    EXPECT_EQ(MessageAIEngine::defaultEventStart(*calendar.date(2026, 5, 12, 23, 40), calendar),
              *calendar.date(2026, 5, 13, 0, 0));
}

// --- Summaries -----------------------------------------------------------------------------------

TEST_F(MessageAIEngineTest, ASummaryIsAskedOncePerBodyAndSurvivesARestart)
{
    MailMessage message = current(actionId(1));
    ai.queue(ai.says(QStringLiteral("Carol wants to meet Friday.")).slowed(50));
    const qint64 revision = store.summaryRevision();
    auto first = engine().summarize(message);
    auto second = engine().summarize(message); // shares the first request
    EXPECT_EQ(settle(std::move(first)), std::optional<std::optional<QString>>(QStringLiteral("Carol wants to meet Friday.")));
    EXPECT_EQ(settle(std::move(second)), std::optional<std::optional<QString>>(QStringLiteral("Carol wants to meet Friday.")));
    EXPECT_EQ(settle(engine().summarize(message)), std::optional<std::optional<QString>>(QStringLiteral("Carol wants to meet Friday.")));
    EXPECT_EQ(ai.sent().size(), 1);
    EXPECT_EQ(store.summaryRevision(), revision + 1);

    SummaryStore::forgetLoadedFile(); // a new run reads the file
    EXPECT_EQ(engine().cachedSummary(message), QStringLiteral("Carol wants to meet Friday."));

    message.bodyText = QStringLiteral("Friday is off; Monday instead.");
    EXPECT_EQ(engine().cachedSummary(message), std::nullopt);
    ai.queue(QStringLiteral("Carol moves the meeting to Monday."));
    settle(engine().summarize(message));
    EXPECT_EQ(ai.sent().size(), 2);
    EXPECT_EQ(engine().cachedSummary(message), QStringLiteral("Carol moves the meeting to Monday."));

    // A failure stores nothing, says why, and a later press asks again.
    message.bodyText = QStringLiteral("Third version.");
    ai.queue(AIReply{500, QByteArrayLiteral("{}")});
    EXPECT_EQ(settle(engine().summarize(message)), std::optional<std::optional<QString>>(std::optional<QString>()));
    EXPECT_TRUE(ToastCenter::shared().current()->isError);
    EXPECT_EQ(store.summaryRevision(), revision + 2);
}

TEST_F(MessageAIEngineTest, SwitchedOffFeaturesSendNothing)
{
    FeatureSettings::setAiSummariesEnabled(false);
    FeatureSettings::setAiQuickRepliesEnabled(false);
    FeatureSettings::setAiAutoBucket(false);
    useBuckets();
    SenderBucketRules::remember(QStringLiteral("carol@example.org"), travel);
    const MailMessage message = current(actionId(1));
    settle(engine().summarize(message));
    settle(engine().loadQuickReplies(message));
    settle(engine().useQuickReply(QStringLiteral("Yes"), message));
    settle(engine().suggestBucketIfNeeded(message));
    EXPECT_THAT(ai.fake.requests(), IsEmpty());
    EXPECT_FALSE(store.showCompose());
    EXPECT_FALSE(current(actionId(1)).bucketSubId.has_value()); // not even the rule files it
}

// --- Bucket suggestions --------------------------------------------------------------------------

TEST_F(MessageAIEngineTest, ABucketIsSuggestedOncePerMessageVersionFromTheSubBuckets)
{
    useBuckets();
    ai.queue(QStringLiteral("3"));
    const MailMessage message = current(actionId(1));
    settle(engine().suggestBucketIfNeeded(message));
    EXPECT_EQ(store.bucketSuggestions().value(message.id), travel);
    EXPECT_EQ(engine().bucketLabel(travel), QStringLiteral("Life \u203A Travel"));
    EXPECT_TRUE(AIFeatureSetup::texts(ai.sent().first()).second.startsWith(
        QStringLiteral("Categories:\n1. Work \u203A Clients\n2. Work \u203A Invoices\n3. Life \u203A Travel\n\n")));

    // Shown again, dismissed and shown again: nothing more is asked for the same texts.
    settle(engine().suggestBucketIfNeeded(message));
    engine().dismissBucketSuggestion(message.id);
    settle(engine().suggestBucketIfNeeded(message));
    EXPECT_EQ(ai.sent().size(), 1);
    EXPECT_FALSE(store.bucketSuggestions().contains(message.id));

    // New texts are a new question; an answer naming nothing leaves no suggestion.
    MailMessage edited = message;
    edited.bodyText = QStringLiteral("Updated body");
    ai.queue(QStringLiteral("0"));
    settle(engine().suggestBucketIfNeeded(edited));
    EXPECT_EQ(ai.sent().size(), 2);
    EXPECT_FALSE(store.bucketSuggestions().contains(message.id));
}

TEST_F(MessageAIEngineTest, AcceptingFilesAndLearnsTheSenderWhoseLaterMailIsFiledWithoutAsking)
{
    useBuckets();
    ai.queue(QStringLiteral("2"));
    settle(engine().suggestBucketIfNeeded(current(actionId(1))));
    engine().acceptBucketSuggestion(actionId(1));
    EXPECT_EQ(current(actionId(1)).bucketSubId, invoices);
    EXPECT_FALSE(store.bucketSuggestions().contains(actionId(1)));
    EXPECT_EQ(SenderBucketRules::bucket(QStringLiteral("CAROL@example.org")), invoices);

    store.setMessages({current(actionId(1)), mail(2, MailFolder::inbox, [](MailMessage &m) {
                           m.fromEmail = QStringLiteral("Carol@Example.org");
                       })});
    settle(engine().suggestBucketIfNeeded(current(actionId(2))));
    EXPECT_EQ(current(actionId(2)).bucketSubId, invoices);
    EXPECT_EQ(ai.sent().size(), 1);

    // A rule whose sub-bucket is gone asks the assistant after all; failures stay silent.
    SenderBucketRules::remember(QStringLiteral("carol@example.org"), QUuid::createUuid());
    store.setMessages({mail(3)});
    ToastCenter::shared().dismiss();
    ai.queue(AIReply{500, QByteArrayLiteral("{}")});
    settle(engine().suggestBucketIfNeeded(current(actionId(3))));
    EXPECT_EQ(ai.sent().size(), 2);
    EXPECT_FALSE(ToastCenter::shared().current().has_value());
    EXPECT_FALSE(store.bucketSuggestions().contains(actionId(3)));

    // Accepting for a message that left the cache files nothing it can find and learns no rule.
    QHash<QString, QUuid> suggestions{{actionId(9), clients}};
    store.setBucketSuggestions(suggestions);
    engine().acceptBucketSuggestion(actionId(9));
    EXPECT_FALSE(store.bucketSuggestions().contains(actionId(9)));
}

TEST_F(MessageAIEngineTest, WithoutAKeyNothingIsSentAndTheMessageMayBeAskedAboutLater)
{
    useBuckets();
    ai.removeKeys();
    const MailMessage message = current(actionId(1));
    settle(engine().suggestBucketIfNeeded(message));
    EXPECT_THAT(ai.fake.requests(), IsEmpty());
    ai.storeKey(ai.provider());
    ai.queue(QStringLiteral("1"));
    settle(engine().suggestBucketIfNeeded(message));
    EXPECT_EQ(store.bucketSuggestions().value(message.id), clients);
}

} // namespace message_ai_engine_test
