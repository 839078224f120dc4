// The Ask-inbox pane as a person uses it from the main window: opened from its toolbar button,
// questions typed or picked from the suggestions and answered by a stand-in model on loopback,
// sources that open their message, and the pane closed by Escape, the backdrop or its button.
#include "../services/ai/FakeAIProvider.h"
#include "ActionStore.h"
#include "KeptSettings.h"

#include "app/MainWindow.h"
#include "services/ai/EmailAIClient.h"
#include "services/workspace/AskInboxController.h"
#include "views/kit/OverlayHost.h"
#include "views/list/MessageListView.h"
#include "views/panes/AskInboxPanel.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QLabel>
#include <QTest>

#include <algorithm>

namespace ask_inbox_pane_test {

using namespace tavix;
using namespace tavix::test;

namespace {

const QString localPath = QStringLiteral("/local/v1/chat/completions");
const QString onDeviceURLSetting = QStringLiteral("tavixmail.aiOnDeviceURL");
const QString onDeviceSetting = QStringLiteral("tavixmail.aiOnDevice");
const QString providerSetting = QStringLiteral("tavixmail.aiProvider");
const QString demoOptInSetting = QStringLiteral("tavixmail.demoOptIn");

class AskInboxPane : public ActionStoreTest {
protected:
    void SetUp() override
    {
        ActionStoreTest::SetUp();
        ASSERT_TRUE(fake.isListening());
        // No real key is ever read; the questions go to the stand-in on-device model.
        EmailAIClient::setKeyNamePrefixForTests(QStringLiteral("tavix-test.ask-pane."));
        UserDefaults::standard().set(onDeviceURLSetting, fake.url(localPath).toString());
        UserDefaults::standard().remove(onDeviceSetting);
        UserDefaults::standard().set(providerSetting, QStringLiteral("claude"));
        // An earlier test in this program may have left demo mail chosen; the store would start in
        // it and answer from the demo mailbox instead of this test's mail.
        UserDefaults::standard().remove(demoOptInSetting);
        ask().close();
        ask().clear();
        ask().setDraft(QString());
        messages = {mail(1, MailFolder::inbox, [](MailMessage &m) { m.subject = QStringLiteral("Rent reminder"); }),
                           mail(2, MailFolder::inbox, [](MailMessage &m) { m.subject = QStringLiteral("The rent went up"); }),
                           mail(3, MailFolder::inbox, [](MailMessage &m) { m.subject = QStringLiteral("Lunch on Friday"); }),
                    mail(4, MailFolder::inbox, [](MailMessage &m) { m.subject = QStringLiteral("Invoice 114 is due"); }),
                    mail(5, MailFolder::inbox, [](MailMessage &m) { m.subject = QStringLiteral("Your electricity bill is due"); })};
        window = std::make_unique<MainWindow>(store);
        window->resize(1200, 800);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Once the store's start has found no saved account, the test's own account and mail stay.
        ASSERT_TRUE(QTest::qWaitFor([&] { return store.needsOnboarding(); }, 10000));
        store.setAccounts({MailAccount::make({.id = actionAccount, .email = QStringLiteral("me@example.com"),
                                              .displayName = QStringLiteral("Me")})});
        store.setMessages(messages);
        ASSERT_FALSE(store.usingDemo());
        ASSERT_EQ(window->currentShell(), QStringLiteral("standard"));
    }
    void TearDown() override
    {
        window.reset();
        ask().close();
        ask().clear();
        ask().setDraft(QString());
        EmailAIClient::setKeyNamePrefixForTests(QString());
        ActionStoreTest::TearDown();
    }

    static AskInboxController &ask() { return AskInboxController::shared(); }

    AskInboxPanel *openByButton()
    {
        auto *button = window->findChild<AskInboxHotButton *>();
        EXPECT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        AskInboxPanel *panel = window->askInboxPanel();
        EXPECT_NE(panel, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel && panel->isVisible() && !window->overlays()->isFading(); }, 3000));
        return panel;
    }
    // Types into the focused widget, as a person does.
    void typeText(const QString &text) { QTest::keyClicks(QApplication::focusWidget(), text); }
    void press(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }
    void waitForAnswer()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ask().isThinking(); }, 10000));
    }
    QStringList answers(AskInboxPanel *panel) const
    {
        QStringList texts;
        for (QLabel *label : panel->findChildren<QLabel *>(QStringLiteral("askAnswer")))
            texts.append(label->text());
        return texts;
    }

    KeptSettings kept{onDeviceURLSetting, onDeviceSetting, providerSetting, appearanceSetting, demoOptInSetting};
    FakeAIProvider fake;
    QList<MailMessage> messages;
    std::unique_ptr<MainWindow> window;
};

} // namespace

// Opening takes the focus; Escape closes the pane before the window's own Escape (which clears the
// selection) and, with the pane gone, reaches the window again. The typed text and the transcript
// outlive the pane; the button changes nothing while it is shown.
TEST_F(AskInboxPane, EscapeClosesItFirstAndTheTextOutlivesThePane)
{
    store.setMultiSelectedIds({actionId(1), actionId(2)});
    AskInboxPanel *panel = openByButton();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(ask().isPresented());
    EXPECT_EQ(QApplication::focusWidget(), panel->questionField());
    typeText(QStringLiteral("half a thought"));
    EXPECT_EQ(ask().draft(), QStringLiteral("half a thought"));

    // Pressed again while shown: the same pane stays.
    auto *button = window->findChild<AskInboxHotButton *>();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(window->askInboxPanel(), panel);

    press(Qt::Key_Escape);
    EXPECT_FALSE(ask().isPresented());
    EXPECT_EQ(window->askInboxPanel(), nullptr);
    EXPECT_EQ(store.multiSelectedIds().size(), 2) << "the window's Escape ran too";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->overlays()->isFading(); }, 3000));

    AskInboxPanel *again = openByButton();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->questionField()->toPlainText(), QStringLiteral("half a thought"));
    press(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->overlays()->isFading(); }, 3000));
    window->messageList()->setFocus();
    QTest::keyClick(window->messageList(), Qt::Key_Escape);
    EXPECT_TRUE(store.multiSelectedIds().isEmpty()) << "with the pane gone Escape is the window's again";
}

// A suggestion is sent at once and empties the field; an answer citing [2] shows that source alone,
// whose chip opens its message and closes the pane; reopening shows the same transcript.
TEST_F(AskInboxPane, ASuggestionIsAnsweredAndItsSourceOpensTheMessage)
{
    AskInboxPanel *panel = openByButton();
    ASSERT_NE(panel, nullptr);
    const QList<QAbstractButton *> suggestions = panel->suggestionButtons();
    ASSERT_EQ(suggestions.size(), 4);
    QStringList shown;
    for (QAbstractButton *button : suggestions)
        shown.append(button->text());
    EXPECT_EQ(shown, AskInboxPanel::suggestions());
    EXPECT_FALSE(panel->clearButton()->isVisible());

    typeText(QStringLiteral("something else"));
    fake.queue(localPath, AIReply::chat(QStringLiteral("It went up, see [2].")).slowed(300));
    QTest::mouseClick(suggestions.at(2), Qt::LeftButton);
    ASSERT_EQ(ask().turns().size(), 1);
    EXPECT_EQ(ask().turns().first().question, QStringLiteral("Any invoices or bills due?"));
    EXPECT_TRUE(panel->questionField()->toPlainText().isEmpty());
    EXPECT_TRUE(ask().isThinking());
    EXPECT_FALSE(panel->sendButton()->isEnabled());
    waitForAnswer();
    EXPECT_EQ(answers(panel), QStringList{QStringLiteral("It went up, see [2].")});
    const QList<AskCitation> cited = ask().turns().first().citations;
    ASSERT_EQ(cited.size(), 1);
    EXPECT_EQ(cited.first().index, 2);
    // Asked about this test's mail, not another mailbox's: the source is one of its bills, and the
    // model was shown it.
    ASSERT_EQ(fake.requests(localPath).size(), 1);
    const QByteArray asked = fake.requests(localPath).first().body;
    const auto source = std::find_if(messages.cbegin(), messages.cend(),
                                     [&](const MailMessage &m) { return m.id == cited.first().messageId; });
    ASSERT_NE(source, messages.cend()) << cited.first().messageId.toStdString();
    EXPECT_TRUE(source->subject.contains(QStringLiteral("due"))) << source->subject.toStdString();
    EXPECT_TRUE(asked.contains(source->subject.toUtf8())) << source->subject.toStdString();
    ASSERT_EQ(panel->sourceChips().size(), 1);
    EXPECT_TRUE(panel->clearButton()->isVisible());

    QAbstractButton *chip = panel->sourceChips().first();
    QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
    EXPECT_FALSE(ask().isPresented());
    EXPECT_EQ(store.selectedMessageId(), std::optional<QString>(cited.first().messageId));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->overlays()->isFading(); }, 3000));

    AskInboxPanel *again = openByButton();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(answers(again), QStringList{QStringLiteral("It went up, see [2].")});
}

// Clear while a question is pending empties the transcript at once; the late answer lands nowhere,
// the thinking still ends, and nothing can be sent until it has. A blank field never sends.
TEST_F(AskInboxPane, ClearWhilePendingDropsTheLateAnswerAndBlankTextIsNeverSent)
{
    AskInboxPanel *panel = openByButton();
    ASSERT_NE(panel, nullptr);
    typeText(QStringLiteral("   "));
    QTest::keyClick(panel->questionField(), Qt::Key_Return, Qt::ShiftModifier);
    typeText(QStringLiteral("  "));
    EXPECT_FALSE(panel->sendButton()->isEnabled());
    press(Qt::Key_Return);
    EXPECT_TRUE(ask().turns().isEmpty());
    EXPECT_FALSE(ask().draft().isEmpty()) << "the blank text was thrown away";

    panel->questionField()->selectAll();
    fake.queue(localPath, AIReply::chat(QStringLiteral("Too late")).slowed(600));
    typeText(QStringLiteral("What about the rent?"));
    press(Qt::Key_Return);
    ASSERT_EQ(ask().turns().size(), 1);
    ASSERT_TRUE(panel->clearButton()->isVisible());
    QTest::mouseClick(panel->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(ask().turns().isEmpty());
    EXPECT_EQ(panel->suggestionButtons().first()->isVisible(), true);

    // Typed while the dropped question is still being answered: kept, not sent.
    typeText(QStringLiteral("Lunch?"));
    press(Qt::Key_Return);
    QTest::mouseClick(panel->suggestionButtons().first(), Qt::LeftButton);
    EXPECT_TRUE(ask().turns().isEmpty());
    EXPECT_EQ(ask().draft(), QStringLiteral("Lunch?"));
    waitForAnswer();
    EXPECT_TRUE(ask().turns().isEmpty()) << "the late answer found a turn";

    fake.queue(localPath, AIReply::chat(QStringLiteral("Friday [1].")));
    press(Qt::Key_Return);
    waitForAnswer();
    ASSERT_EQ(ask().turns().size(), 1);
    EXPECT_EQ(ask().turns().first().question, QStringLiteral("Lunch?"));
    EXPECT_EQ(answers(panel), QStringList{QStringLiteral("Friday [1].")});
}

// A click on the dimmed backdrop closes the pane, a click inside the card does not; the close button
// closes it too.
TEST_F(AskInboxPane, TheBackdropAndTheCloseButtonCloseItButTheCardDoesNot)
{
    AskInboxPanel *panel = openByButton();
    ASSERT_NE(panel, nullptr);
    QTest::mouseClick(panel, Qt::LeftButton, {}, panel->card()->geometry().center());
    EXPECT_TRUE(ask().isPresented());
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(5, panel->height() / 2));
    EXPECT_FALSE(ask().isPresented());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->overlays()->isFading(); }, 3000));

    panel = openByButton();
    ASSERT_NE(panel, nullptr);
    QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(ask().isPresented());
}

TEST_F(AskInboxPane, SavesScreenshotsInBothAppearances)
{
    const QString folder = qEnvironmentVariable("TAVIX_SCREENSHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "set TAVIX_SCREENSHOTS to a folder to write them";
    fake.queue(localPath, AIReply::chat(QStringLiteral("Your rent went up from March [2]; the reminder is in [1].")));
    AskInboxPanel *panel = openByButton();
    ASSERT_NE(panel, nullptr);
    typeText(QStringLiteral("What about the rent?"));
    press(Qt::Key_Return);
    waitForAnswer();
    for (const AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        store.setAppearance(appearance);
        ask().close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->overlays()->isFading(); }, 3000));
        panel = openByButton();
        ASSERT_NE(panel, nullptr);
        QTest::qWait(50);
        const QString name = appearance == AppAppearance::dark ? QStringLiteral("ask-inbox-dark.png") : QStringLiteral("ask-inbox-light.png");
        EXPECT_TRUE(window->grab().save(QDir(folder).filePath(name)));
    }
}

} // namespace ask_inbox_pane_test
