// The store's assistant features without a mail server: questions answered from the cached mail
// by a local model stand-in, the choice of an unsubscribe channel with its bookkeeping and
// "Archive all", and the bot hand-off's clipboard, link and refusals.
#include "../ai/FakeAIProvider.h"
#include "ActionStore.h"
#include "KeptSettings.h"

#include "core/store/SenderMuteStore.h"
#include "core/store/UnsubscribedSenderStore.h"
#include "platform/BrowserOpener.h"
#include "platform/Pasteboard.h"
#include "platform/SchemeHandlers.h"
#include "services/ai/EmailAIClient.h"
#include "services/assistant/AssistantEngine.h"

#include <gmock/gmock.h>

#include <QTest>

namespace assistant_engine_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

const QString localPath = QStringLiteral("/local/v1/chat/completions");
const QString onDeviceURLSetting = QStringLiteral("tavixmail.aiOnDeviceURL");
const QString onDeviceSetting = QStringLiteral("tavixmail.aiOnDevice");
const QString providerSetting = QStringLiteral("tavixmail.aiProvider");
const QString unsubscribedSetting = QStringLiteral("tavixmail.unsubscribedSenders");
const QString mutedSetting = QStringLiteral("tavixmail.mutedSenders");
const QString rosterSetting = QStringLiteral("tavixmail.tarnBots");
const QString selectedBotSetting = QStringLiteral("tavixmail.tarnBot.selectedId");

class AssistantEngineTest : public ActionStoreTest {
protected:
    void SetUp() override
    {
        ActionStoreTest::SetUp();
        ASSERT_TRUE(fake.isListening());
        // No real key is ever read: the cloud road finds none under the tests' own names.
        EmailAIClient::setKeyNamePrefixForTests(QStringLiteral("tavix-test.assistant."));
        UserDefaults::standard().set(onDeviceURLSetting, fake.url(localPath).toString());
        for (const QString &key : {onDeviceSetting, unsubscribedSetting, mutedSetting, rosterSetting, selectedBotSetting})
            UserDefaults::standard().remove(key);
        UserDefaults::standard().set(providerSetting, QStringLiteral("claude"));
        store.setUnsubscribedSenders({});
        BrowserOpener::install([this](const QUrl &url) {
            opened.append(url);
            return true;
        });
        Pasteboard::install([this](const QString &text) { clipboard = text; });
        SchemeHandlers::setAnswerForTests([this](const QString &scheme) {
            askedSchemes.append(scheme);
            return botInstalled;
        });
    }
    void TearDown() override
    {
        SchemeHandlers::setAnswerForTests({});
        Pasteboard::install({});
        BrowserOpener::install({});
        EmailAIClient::setKeyNamePrefixForTests(QString());
        ActionStoreTest::TearDown();
    }

    AssistantEngine &engine() { return store.assistantEngine(); }

    // Runs the question to its end.
    void ask(const QString &question)
    {
        bool done = false;
        [](MailStore &store, QString question, AskInboxController &controller, bool &done) -> QCoro::Task<void> {
            // Named, not a temporary of the awaiting expression (which the compiler may destroy twice).
            QCoro::Task<void> task = store.answerAskInbox(question, controller);
            co_await std::move(task);
            done = true;
        }(store, question, controller, done);
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    }

    QString lastPrompt() const
    {
        const QJsonArray messages = fake.requests(localPath).last().json().value(QStringLiteral("messages")).toArray();
        return messages.last()[QStringLiteral("content")].toString();
    }

    const ToastItem &toast() const { return *ToastCenter::shared().current(); }

    KeptSettings kept{onDeviceURLSetting, onDeviceSetting, providerSetting, unsubscribedSetting,
                      mutedSetting,       rosterSetting,   selectedBotSetting};
    FakeAIProvider fake;
    AskInboxController controller;
    QList<QUrl> opened;
    QString clipboard;
    QStringList askedSchemes;
    bool botInstalled = true;
};

// ---- Ask inbox -------------------------------------------------------------------------------

TEST_F(AssistantEngineTest, AnAnswerKeepsTheSourcesItCitesInRankOrder)
{
    store.setMessages({
        mail(1, MailFolder::inbox, [](MailMessage &m) { m.subject = QStringLiteral("Rent reminder"); }),
        mail(2, MailFolder::archive, [](MailMessage &m) { m.preview = QStringLiteral("the rent went up"); }),
        mail(3, MailFolder::sent, [](MailMessage &m) { m.fromName = QStringLiteral("Rent Office"); }),
        mail(4),
    });
    fake.queue(localPath, AIReply::chat(QStringLiteral("It went up [3], see also [1].")));
    ask(QStringLiteral("  What about the rent?  "));

    ASSERT_EQ(controller.turns().size(), 1);
    const AskTurn &turn = controller.turns().first();
    EXPECT_EQ(turn.question, QStringLiteral("What about the rent?"));
    EXPECT_EQ(turn.answer, QStringLiteral("It went up [3], see also [1]."));
    EXPECT_FALSE(turn.isThinking);
    EXPECT_FALSE(turn.isError);
    ASSERT_EQ(turn.citations.size(), 2);
    EXPECT_EQ(turn.citations[0], (AskCitation{actionId(1), 1, QStringLiteral("Rent reminder"), QStringLiteral("Carol Jones")}));
    EXPECT_EQ(turn.citations[1].messageId, actionId(2, MailFolder::archive));
    EXPECT_EQ(turn.citations[1].index, 3);
    EXPECT_FALSE(controller.isThinking());

    const QString prompt = lastPrompt();
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("Question: What about the rent?\n\nEmails you can use (each is "
                                                 "numbered):\n[1] From: Carol Jones <carol@example.org> | Date: ")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("\n\n[2] From: Rent Office <carol@example.org>")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("\n\n[3] From: Carol Jones")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("[4]")));
}

TEST_F(AssistantEngineTest, NoMailAndNoMatchAreToldApartAndAskNothing)
{
    ask(QStringLiteral("Where is my parcel?"));
    ASSERT_EQ(controller.turns().size(), 1);
    EXPECT_EQ(controller.turns()[0].answer,
              QStringLiteral("I couldn't find any mail to search yet. Try syncing your inbox first."));
    EXPECT_FALSE(controller.turns()[0].isError);

    store.setMessages({mail(1)});
    ask(QStringLiteral("Where is my parcel?"));
    ASSERT_EQ(controller.turns().size(), 2);
    EXPECT_EQ(controller.turns()[1].answer,
              QStringLiteral("I couldn't find any mail that matches your question. Try other words from the message."));
    EXPECT_THAT(controller.turns()[1].citations, IsEmpty());
    EXPECT_THAT(fake.requests(), IsEmpty());

    // Blank questions change nothing.
    ask(QStringLiteral(" \n "));
    EXPECT_EQ(controller.turns().size(), 2);
}

// The word index is made from the texts as they were: a change of them leaves it unused until it
// is made again, so a question always ranks the mail as it is.
TEST_F(AssistantEngineTest, QuestionsRankTheTextsAsTheyAreNowWhileTheWordIndexCatchesUp)
{
    store.setMessages({mail(1, MailFolder::inbox, [](MailMessage &m) { m.subject = QStringLiteral("Rent reminder"); }),
                       mail(2)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.askInboxIndex() != nullptr; }, 10000));
    QList<MailMessage> changed = store.messages();
    changed[1].subject = QStringLiteral("Water bill");
    store.setMessages(changed);
    EXPECT_EQ(store.askInboxIndex(), nullptr);

    for (int round = 0; round < 2; ++round) {
        fake.queue(localPath, AIReply::chat(QStringLiteral("Due soon [1].")));
        ask(QStringLiteral("The water bill?"));
        ASSERT_EQ(controller.turns().size(), round + 1);
        ASSERT_EQ(controller.turns()[round].citations.size(), 1) << controller.turns()[round].answer.toStdString();
        EXPECT_EQ(controller.turns()[round].citations[0].messageId, actionId(2));
        // The second round asks once the index is made from the changed texts.
        ASSERT_TRUE(QTest::qWaitFor([&] { return store.askInboxIndex() != nullptr; }, 10000));
    }
}

TEST_F(AssistantEngineTest, AFailureBecomesTheTurnsErrorAndWithoutAModelOrKeyNothingIsSent)
{
    store.setMessages({mail(1)});
    UserDefaults::standard().set(onDeviceSetting, false);
    ask(QStringLiteral("subject"));
    ASSERT_EQ(controller.turns().size(), 1);
    EXPECT_TRUE(controller.turns()[0].isError);
    EXPECT_EQ(controller.turns()[0].answer,
              QStringLiteral("Add your Claude API key in AI settings to use the writing helper."));
    EXPECT_THAT(controller.turns()[0].citations, IsEmpty());
    EXPECT_THAT(fake.requests(), IsEmpty());
    EXPECT_FALSE(controller.isThinking());
}

TEST_F(AssistantEngineTest, ClearWhileAnsweringDropsTheLateAnswerAndASecondQuestionWaitsItsTurn)
{
    store.setMessages({mail(1)});
    fake.queue(localPath, AIReply::chat(QStringLiteral("Late [1]")));
    bool done = false;
    [](MailStore &store, AskInboxController &controller, bool &done) -> QCoro::Task<void> {
        const QString question = QStringLiteral("subject one");
        QCoro::Task<void> task = store.answerAskInbox(question, controller);
        co_await std::move(task);
        done = true;
    }(store, controller, done);
    EXPECT_TRUE(controller.isThinking());
    ASSERT_EQ(controller.turns().size(), 1);
    EXPECT_TRUE(controller.turns()[0].isThinking);

    ask(QStringLiteral("subject two")); // dropped: one question at a time
    EXPECT_EQ(controller.turns().size(), 1);
    controller.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    EXPECT_THAT(controller.turns(), IsEmpty());
    EXPECT_FALSE(controller.isThinking());
    EXPECT_EQ(fake.requests().size(), 1);
}

// ---- Unsubscribe ---------------------------------------------------------------------------

MailMessage withHeader(MailMessage message, const QString &header, bool oneClick = false)
{
    message.listUnsubscribe = header;
    message.listUnsubscribeOneClick = oneClick;
    return message;
}

TEST_F(AssistantEngineTest, TheChannelFollowsTheHeaderAndTheWebPageRecordsNothing)
{
    const MailMessage plain = mail(1);
    engine().unsubscribe(plain);
    EXPECT_EQ(toast().message, QStringLiteral("No unsubscribe option was found in this email."));
    EXPECT_EQ(toast().systemImage, QStringLiteral("xmark.circle"));
    EXPECT_TRUE(toast().isError);

    // A web link without the one-click flag opens the page, again on every press.
    ToastCenter::shared().dismiss();
    const MailMessage web = withHeader(mail(2), QStringLiteral("<https://news.example.com/leave?u=1>"));
    engine().unsubscribe(web);
    engine().unsubscribe(web);
    EXPECT_THAT(opened, ElementsAre(QUrl(QStringLiteral("https://news.example.com/leave?u=1")),
                                    QUrl(QStringLiteral("https://news.example.com/leave?u=1"))));
    EXPECT_THAT(store.unsubscribedSenders(), IsEmpty());
    EXPECT_THAT(store.unsubscribePending(), IsEmpty());
    EXPECT_FALSE(ToastCenter::shared().current());

    // A mailto: link without an address does nothing at all.
    engine().unsubscribe(withHeader(mail(3), QStringLiteral("<mailto:?subject=x>")));
    EXPECT_FALSE(ToastCenter::shared().current());
    EXPECT_EQ(opened.size(), 2);

    // A sender already unsubscribed, in any letter case, is left alone.
    store.setUnsubscribedSenders({QStringLiteral("carol@example.org")});
    engine().unsubscribe(withHeader(mail(4, MailFolder::inbox, [](MailMessage &m) { m.fromEmail = QStringLiteral("CAROL@example.org"); }),
                                    QStringLiteral("<https://news.example.com/x>")));
    EXPECT_EQ(opened.size(), 2);
}

TEST_F(AssistantEngineTest, AMailThatCannotBeSentLeavesTheSenderAsItWasAndSaysWhy)
{
    // Web and mail offered, no one-click: the mail is chosen, and the page is not opened.
    const MailMessage both = withHeader(
        mail(1), QStringLiteral("<https://news.example.com/x>, <mailto:leave@news.example.com?subject=remove%20me>"));
    engine().unsubscribe(both);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.unsubscribePending().isEmpty(); }, 20000));
    ASSERT_TRUE(ToastCenter::shared().current());
    EXPECT_TRUE(toast().message.startsWith(QStringLiteral("Unsubscribe email failed: "))) << toast().message.toStdString();
    EXPECT_GT(toast().message.size(), QStringLiteral("Unsubscribe email failed: ").size());
    EXPECT_THAT(opened, IsEmpty());
    EXPECT_THAT(store.unsubscribedSenders(), IsEmpty());

    // The receiving account is gone: the pending mark goes silently.
    ToastCenter::shared().dismiss();
    engine().unsubscribe(withHeader(mail(2, MailFolder::inbox, [](MailMessage &m) { m.accountId = QUuid::createUuid(); }),
                                    QStringLiteral("<mailto:leave@news.example.com>"), true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.unsubscribePending().isEmpty(); }, 20000));
    EXPECT_FALSE(ToastCenter::shared().current());
}

TEST_F(AssistantEngineTest, ArchiveAllMovesOnlyTheSendersInboxMailAndMutesThemEvenWhenThereIsNone)
{
    const auto from = [](const char *address) {
        return [address](MailMessage &m) { m.fromEmail = QString::fromLatin1(address); };
    };
    store.setMessages({mail(1, MailFolder::inbox, from("News@Example.com")), mail(2, MailFolder::inbox, from("news@example.com")),
                       mail(3, MailFolder::inbox, from("news@example.com")), mail(4, MailFolder::archive, from("news@example.com")),
                       mail(5, MailFolder::sent, from("news@example.com")), mail(6)});
    store.archiveAllFrom(QStringLiteral("News@example.COM"));
    EXPECT_EQ(toast().message, QStringLiteral("Archived 3 and muted News@example.COM"));
    EXPECT_EQ(toast().systemImage, QStringLiteral("archivebox.fill"));
    qsizetype archived = 0;
    for (const MailMessage &message : store.messages())
        archived += message.folder == MailFolder::archive ? 1 : 0;
    EXPECT_EQ(archived, 4);
    EXPECT_EQ(store.message(actionId(6)).value_or(MailMessage{}).folder, MailFolder::inbox);
    EXPECT_TRUE(SenderMuteStore::muted().contains(QStringLiteral("news@example.com")));

    store.archiveAllFrom(QStringLiteral("nobody@example.com"));
    EXPECT_EQ(toast().message, QStringLiteral("Archived 0 and muted nobody@example.com"));
    EXPECT_TRUE(SenderMuteStore::muted().contains(QStringLiteral("nobody@example.com")));
}

// ---- Bot hand-off --------------------------------------------------------------------------

TarnBotTarget bot(const char *name, const char *email, std::optional<QString> agent = std::nullopt)
{
    return TarnBotTarget{QUuid::createUuid(), QString::fromLatin1(name), QString::fromLatin1(email), std::move(agent)};
}

TEST_F(AssistantEngineTest, OpeningInTheBotCopiesTheMessageAndOpensItsLinkOnlyWhenSomethingHandlesIt)
{
    const TarnBotTarget agent = bot("Research", "", QStringLiteral("agent_7-b"));
    const TarnBotTarget plainBot = bot("Plain", "", QStringLiteral("bad id!"));
    TarnBotRosterStore::save({plainBot, agent});
    TarnBotRosterStore::setSelectedId(agent.id);
    const MailMessage message = mail(1, MailFolder::inbox, [](MailMessage &m) {
        m.subject = QStringLiteral("Plans");
        m.bodyText = QStringLiteral("See you at 5.\n\nOn Mon, Bob wrote:\n> earlier");
    });
    engine().openInTarnBot(message, std::nullopt);
    EXPECT_TRUE(clipboard.startsWith(QStringLiteral("From: Carol Jones <carol@example.org>\nSubject: Plans\nDate: ")));
    EXPECT_TRUE(clipboard.endsWith(QStringLiteral("\n\nSee you at 5."))) << clipboard.toStdString();
    EXPECT_THAT(askedSchemes, ElementsAre(QStringLiteral("tarnbot")));
    EXPECT_THAT(opened, ElementsAre(QUrl(QStringLiteral("tarnbot://app/v1/agent/agent_7-b"))));
    EXPECT_EQ(toast().message, QStringLiteral("Copied for Research \u2014 paste with Ctrl+V"));

    TarnBotRosterStore::setSelectedId(plainBot.id);
    engine().openInTarnBot(message, QStringLiteral("  just this  "));
    EXPECT_TRUE(clipboard.endsWith(QStringLiteral("\n\njust this")));
    EXPECT_EQ(opened.last(), QUrl(QStringLiteral("tarnbot://app/v1/open")));

    // Nothing handles the scheme: the desktop is not asked to open it, and only the error shows.
    botInstalled = false;
    clipboard.clear();
    engine().openInTarnBot(message, std::nullopt);
    EXPECT_EQ(opened.size(), 2);
    EXPECT_FALSE(clipboard.isEmpty());
    EXPECT_EQ(toast().message, QStringLiteral("Tarn Bot isn\u2019t installed. Install it, then try again."));
    EXPECT_TRUE(toast().isError);
}

TEST_F(AssistantEngineTest, ADispatchPreparesItsSnippetAndRefusesWhatCannotBeSent)
{
    const TarnBotTarget noAddress = bot("Chief", "  ");
    TarnBotRosterStore::save({noAddress});
    const QString longBody = QString(1300, u'b');
    const MailMessage message = mail(1, MailFolder::inbox, [&](MailMessage &m) { m.bodyText = longBody; });
    store.beginTarnBotDispatch(message, std::nullopt);
    ASSERT_TRUE(store.grokDispatchDraft());
    EXPECT_EQ(store.grokDispatchDraft()->selectedText, QString(1200, u'b'));
    EXPECT_EQ(store.grokDispatchDraft()->botId, noAddress.id);
    const TarnBotDispatchDraft draft = *store.grokDispatchDraft();

    const auto send = [&](const TarnBotTarget &target) {
        std::optional<std::optional<QString>> result;
        [](MailStore &store, TarnBotDispatchDraft draft, TarnBotTarget target,
           std::optional<std::optional<QString>> &result) -> QCoro::Task<void> {
            const QString note = QStringLiteral("note");
            QCoro::Task<std::optional<QString>> task = store.sendTarnBotDispatch(draft, target, note);
            result = co_await std::move(task);
        }(store, draft, target, result);
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
        return result.value_or(std::nullopt);
    };
    EXPECT_EQ(send(noAddress), QStringLiteral("Add an email address for Chief."));
    // The account has no stored sign-in: its sentence comes back, and nothing is remembered.
    const TarnBotTarget withAddress = bot("Helper", "helper@bots.example");
    const std::optional<QString> refusal = send(withAddress);
    ASSERT_TRUE(refusal);
    EXPECT_FALSE(refusal->isEmpty());
    EXPECT_NE(TarnBotRosterStore::selectedId(), withAddress.id);
    EXPECT_FALSE(ToastCenter::shared().current() && toast().message.startsWith(QStringLiteral("Sent to")));

    store.setAccounts({});
    EXPECT_EQ(send(withAddress), QStringLiteral("Select a connected account to send from."));
    store.enableDemoMode();
    EXPECT_EQ(send(withAddress), QStringLiteral("Connect a real account to send to a Tarn Bot."));
}

} // namespace
} // namespace assistant_engine_test
