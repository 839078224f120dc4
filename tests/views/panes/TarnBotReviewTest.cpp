// The inbox review used as a person uses it: the toolbar button opens and closes the panel, the
// panel's cards act on the mail, and syncs start quiet reviews, all against a fake model server and
// the real store on the test clock.
#include "views/panes/TarnBotHotButton.h"
#include "ScreenshotCheck.h"

#include "../../services/ai/FakeAIProvider.h"
#include "ActionStore.h"
#include "KeptSettings.h"

#include "core/store/SettingsStore.h"
#include "services/actions/ActionEngine.h"
#include "services/ai/EmailAIClient.h"
#include "services/assistant/TarnBotController.h"
#include "services/calendar/AgendaController.h"
#include "services/base/FeatureSettings.h"
#include "services/workspace/TaskStore.h"
#include "views/kit/ViewEnvironment.h"
#include "views/panes/TarnBotMark.h"
#include "views/panes/TarnBotPanel.h"
#include "views/panes/TarnBotReadingOverlay.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <numbers>

namespace tarn_bot_review_test {

using namespace tavix;
using namespace tavix::test;
using Phase = TarnBotController::Phase;

namespace {

// Runs the shared review controller, its toolbar button and its overlay against queued model
// replies, then reads the outcome from the controller's phase, from visible widgets found by
// object name and from the store. A typical test queues a reply, starts a review by a click, a
// direct scan or a sync ending, waits for the scanning phase to end and counts the requests the
// fake received. Scheduling runs on the test clock, while replies and animations take real time
// through the event loop. The controller and the agenda are shared by the whole process, so the
// fixture resets both around a test.
const QString modelPath = QStringLiteral("/local/v1/chat/completions");

// Builds one entry of the briefing's items array. The email argument is the message's number in
// the catalogue sent to the model, counted from 1, not a message id.
QJsonObject item(const QString &kind, const QString &title, std::optional<int> email = std::nullopt,
                 const QString &detail = QString(), const QString &suggestedReply = QString())
{
    // The detail key is written even when the text is empty; the two optional keys below are left
    // out instead.
    QJsonObject object{{QStringLiteral("kind"), kind}, {QStringLiteral("title"), title},
                       {QStringLiteral("detail"), detail}};
    // An item without a message carries no number at all, rather than 0 or null. The Lunch card
    // depends on this to get no Open button.
    if (email)
        object.insert(QStringLiteral("email"), *email);
    if (!suggestedReply.isEmpty())
        object.insert(QStringLiteral("suggestedReply"), suggestedReply);
    return object;
}

// Wraps a briefing as the text of a chat reply. The JSON is turned into a string first because the
// chat reply takes text, not a nested object.
AIReply briefing(const QString &summary, bool needsAttention, const QJsonArray &items = {})
{
    const QJsonObject object{{QStringLiteral("summary"), summary},
                             {QStringLiteral("needsAttention"), needsAttention},
                             {QStringLiteral("items"), items}};
    return AIReply::chat(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

// Fixture for the review tests. It points the on-device model at the fake, starts with two recent
// messages and has helpers that look up cards by their title. Tests that touch the button or the
// overlay must call showWindow first, because those pointers are null until then.
class ReviewTest : public ActionStoreTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so all the work here happens within
        // its lifetime.
        ActionStoreTest::SetUp();
        // The file goes before the load, and the load before the agenda's reload further down. In
        // another order the agenda could pick up tasks left by an earlier test, and the check for
        // exactly one open task would fail.
        removeStoreFile(storePath(QStringLiteral("tasks.json")));
        (void)TaskStore::load();
        // The agenda holds its task list from before the review; its calendars are out of reach.
        CalendarService::setConnectionFactory([] { return std::unique_ptr<CalendarStoreConnection>(); });
        AgendaController::shared().reloadTasks();
        // Keys under a name no real key has; the on-device model is the fake, so none is needed.
        EmailAIClient::setKeyNamePrefixForTests(QStringLiteral("tavix-test.review.ai."));
        // The address uses the same path that replies are queued under and requests are counted
        // by, so a review that reaches the model shows up in requests().
        UserDefaults::standard().set(QStringLiteral("tavixmail.aiOnDeviceURL"), fake.url(modelPath).toString());
        FeatureSettings::setAiOnDevice(true);
        FeatureSettings::setAiAutoReview(true);
        // Under the test key prefix this provider has no key. That is why switching the on-device
        // model off is enough to leave a review without a model.
        SettingsStore::saveAIProvider(EmailAIProvider::grok);
        // Reset after the settings are in place, so the controller starts idle and without a kept
        // result from an earlier test.
        controller().resetForTests();
        savedUptime = InstantButton::uptime();
        // Each reading of the button's clock is one later than the last: 1001, 1002 and so on. Two
        // clicks in a row, as in the tests that close and reopen the panel, therefore have
        // distinct press times however fast the test runs.
        InstantButton::uptime() = [this] { return pressedAt += 1; };
        // Ten minutes and two hours old, so both fall inside the 48 hours. Message 1 is the newer
        // and gets number 1 in the catalogue.
        store.setMessages({mail(1, MailFolder::inbox, [&](MailMessage &m) { m.date = now.addingSeconds(-600); }),
                           mail(2, MailFolder::inbox, [&](MailMessage &m) { m.date = now.addingSeconds(-7200); })});
    }
    void TearDown() override
    {
        // The widgets hold references to the store and the controller, so they go first, before
        // the reset could change anything they still show.
        window.reset();
        controller().resetForTests();
        // The replacement clock captures this fixture, so it must be gone before the fixture is
        // destroyed.
        InstantButton::uptime() = savedUptime;
        EmailAIClient::setKeyNamePrefixForTests(QString());
        removeStoreFile(storePath(QStringLiteral("tasks.json")));
        (void)TaskStore::load();
        // Closed and reloaded after the task file is removed, so tasks made by a test do not stay
        // in the shared agenda.
        AgendaController::shared().close();
        AgendaController::shared().reloadTasks();
        // Taken away after the agenda's last reload, so that reload still runs without a calendar
        // connection.
        CalendarService::setConnectionFactory({});
        ActionStoreTest::TearDown();
    }

    static TarnBotController &controller() { return TarnBotController::shared(); }

    // A toolbar button over a reading-pane-sized host with the panel's layer, as the window has them.
    void showWindow(std::optional<AppAppearance> appearance = std::nullopt)
    {
        // Replacing the window deletes the earlier one with its button, host and overlay. Pointers
        // a test kept from before a second call are then invalid; the three members are set anew
        // below.
        window = std::make_unique<QWidget>();
        // The colours are applied before the children are made, so the button and the overlay are
        // built under the chosen palette.
        if (appearance)
            ViewEnvironment::applySheetColours(window.get(), ThemePalette::forAppearance(*appearance));
        window->resize(1000, 700);
        button = new TarnBotHotButton(store, controller(), window.get());
        button->move(10, 10);
        host = new QWidget(window.get());
        // The host fills the window below a strip of 60: 60 + 640 = 700. The button at (10, 10)
        // lies in that strip.
        host->setGeometry(0, 60, 1000, 640);
        overlay = new TarnBotReadingOverlay(store, controller(), host);
        window->show();
        // A failed assertion here leaves this helper, not the calling test.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // The button is a toggle, so two calls in a row close and reopen an open panel.
    void clickButton() { QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center()); }
    // Waits until no review is running and the overlay has stopped moving, and returns false after
    // five seconds. Both conditions matter: a reply can arrive while the panel is still sliding,
    // and clicks aimed at moving widgets could miss.
    bool settle()
    {
        return QTest::qWaitFor([&] { return controller().phase() != Phase::scanning && !overlay->isAnimating(); }, 5000);
    }
    // Counts what reached the fake since the fixture was built. The fake is a member, so the count
    // starts at zero in every test.
    qsizetype requests() const { return fake.requests(modelPath).size(); }

    // Finds the card by its visible title and collects the texts of the action buttons under the
    // same parent, in child order. The title must match exactly.
    QStringList buttonsOfCard(const QString &title) const
    {
        for (QLabel *label : overlay->findChildren<QLabel *>(QStringLiteral("reviewItemTitle"))) {
            // Hidden labels are passed over, so a card that is no longer shown cannot stand in for
            // a visible one with the same title.
            if (!label->isVisible() || label->text() != title)
                continue;
            QStringList names;
            for (QAbstractButton *b : label->parentWidget()->findChildren<QAbstractButton *>(QStringLiteral("reviewItemAction")))
                names.append(b->text());
            return names;
        }
        // Differs from an empty list, which means the card is there but has no buttons. The check
        // on the stranger's card needs that difference.
        return {QStringLiteral("<no card>")};
    }
    // Returns null when the card or the button is not there; click() turns that into a test
    // failure.
    QAbstractButton *cardButton(const QString &card, const QString &title) const
    {
        for (QLabel *label : overlay->findChildren<QLabel *>(QStringLiteral("reviewItemTitle"))) {
            if (!label->isVisible() || label->text() != card)
                continue;
            for (QAbstractButton *b : label->parentWidget()->findChildren<QAbstractButton *>(QStringLiteral("reviewItemAction")))
                if (b->text() == title)
                    return b;
        }
        return nullptr;
    }
    // Returns the first visible widget with the name, or null both when there is none and when it
    // is hidden.
    template <typename T = QWidget>
    T *visible(const QString &name) const
    {
        for (T *found : overlay->findChildren<T *>(name))
            if (found->isVisible())
                return found;
        return nullptr;
    }
    void click(QWidget *widget)
    {
        // A missing widget is recorded as a failure and the test goes on, instead of crashing on
        // the null pointer.
        if (!widget) {
            ADD_FAILURE() << "nothing to click";
            return;
        }
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    FakeAIProvider fake;
    // The settings keys that SetUp and the tests change. As a member this is built before SetUp
    // writes to them and destroyed after TearDown, so a test that changes a further setting should
    // add its key here.
    KeptSettings kept{QStringLiteral("tavixmail.aiOnDeviceURL"), QStringLiteral("tavixmail.aiOnDevice"),
                      QStringLiteral("tavixmail.aiProvider"), QStringLiteral("tavixmail.aiAutoReview")};
    std::function<double()> savedUptime;
    double pressedAt = 1000;
    std::unique_ptr<QWidget> window;
    // These three are owned by the window through Qt's parent links and must not be deleted
    // separately.
    TarnBotHotButton *button = nullptr;
    QWidget *host = nullptr;
    TarnBotReadingOverlay *overlay = nullptr;
};

} // namespace

// The request count tells the steps apart: 1 after the first opening, still 1 after reopening, 2
// once message 2 has been read, and still 2 at the end. The failed review does not reach the fake,
// and the switch back finds the kept result.
TEST_F(ReviewTest, UnchangedMailIsReviewedOnceAndAReadChangeOrAnotherModelAsksAgain)
{
    showWindow();
    // Slow enough to see the panel settle while the review runs.
    fake.queue(modelPath, briefing(QStringLiteral("Carol needs an answer."), true,
                                   {item(QStringLiteral("reply"), QStringLiteral("Answer Carol"), 1)})
                              .slowed(600));
    clickButton();
    EXPECT_TRUE(controller().isPresented());
    EXPECT_EQ(controller().phase(), Phase::scanning);
    // Waits for the animation alone, not for the reply. The 600 ms delay leaves time to check the
    // disabled button and the scanning subtitle before the review ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !overlay->isAnimating(); }, 2000));
    ASSERT_TRUE(visible(QStringLiteral("reviewScanAgain")));
    EXPECT_FALSE(visible(QStringLiteral("reviewScanAgain"))->isEnabled());
    EXPECT_EQ(visible<QLabel>(QStringLiteral("reviewSubtitle"))->text(),
              QStringLiteral("Reading the last 48 hours across all inboxes…"));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(visible(QStringLiteral("reviewScanAgain"))->isEnabled());
    EXPECT_EQ(controller().phase(), Phase::ready);
    EXPECT_EQ(requests(), 1);
    EXPECT_EQ(visible<QLabel>(QStringLiteral("reviewSummary"))->text(), QStringLiteral("Carol needs an answer."));
    EXPECT_EQ(visible<QLabel>(QStringLiteral("reviewSubtitle"))->text(),
              QStringLiteral("Last 48 hours · 2 emails · action needed"));

    // Closed and opened again with nothing changed: the kept result, no request.
    clickButton();
    EXPECT_FALSE(controller().isPresented());
    clickButton();
    EXPECT_TRUE(controller().isPresented());
    EXPECT_EQ(controller().phase(), Phase::ready);
    ASSERT_TRUE(settle());
    EXPECT_EQ(requests(), 1);

    // A reviewed message read: the next opening asks again.
    store.actionEngine().markRead(actionId(2));
    fake.queue(modelPath, briefing(QStringLiteral("Nothing new."), false));
    // The panel is still open, so the first click closes it and the second opens it. The opening
    // is what compares the mail with the reviewed state and starts the scan.
    clickButton();
    clickButton();
    EXPECT_EQ(controller().phase(), Phase::scanning);
    ASSERT_TRUE(settle());
    EXPECT_EQ(requests(), 2);
    // A review that needs no attention and has no items ends as empty, although there is mail in
    // the window.
    EXPECT_EQ(controller().phase(), Phase::empty);

    // The on-device model switched off with no key for the provider: a new review, which fails
    // with the client's sentence while the earlier result is kept; switched back, the kept result
    // returns without a request.
    FeatureSettings::setAiOnDevice(false);
    click(visible(QStringLiteral("reviewScanAgain")));
    ASSERT_TRUE(settle());
    EXPECT_EQ(controller().phase(), Phase::error);
    EXPECT_FALSE(controller().isLit());
    // The failure changes the phase and the message but leaves the last good briefing in place.
    ASSERT_TRUE(controller().briefing());
    EXPECT_EQ(controller().briefing()->summary, QStringLiteral("Nothing new."));
    ASSERT_TRUE(visible<QLabel>(QStringLiteral("reviewErrorMessage")));
    EXPECT_EQ(visible<QLabel>(QStringLiteral("reviewErrorMessage"))->text(), *controller().errorMessage());
    EXPECT_EQ(visible<QLabel>(QStringLiteral("reviewSubtitle"))->text(), QStringLiteral("Couldn’t finish the scan"));
    click(visible(QStringLiteral("reviewOpenSettings")));
    EXPECT_TRUE(store.showAppSettings());
    FeatureSettings::setAiOnDevice(true);
    click(visible(QStringLiteral("reviewScanAgain")));
    // Checked without waiting: a kept result is applied within the click itself. It also shows
    // that Scan Again does not force a request when mail and model match an earlier review.
    EXPECT_EQ(controller().phase(), Phase::empty);
    EXPECT_FALSE(controller().errorMessage());
    EXPECT_EQ(requests(), 2);
}

TEST_F(ReviewTest, AnOlderRequestNeverOverwritesANewerStateCacheHitsIncluded)
{
    showWindow();
    fake.queue(modelPath, briefing(QStringLiteral("First look."), true, {item(QStringLiteral("task"), QStringLiteral("File it"))}));
    controller().scanInbox(store, true);
    ASSERT_TRUE(settle());
    ASSERT_EQ(controller().phase(), Phase::ready);

    // New mail starts a slow review; the mail goes again before it answers, so the next scan is a
    // cache hit on the first result. The slow answer arrives after and is dropped.
    const QList<MailMessage> before = store.messages();
    // A third message changes the set of mail under review, so this scan cannot use the first
    // result.
    store.setMessages(before + QList<MailMessage>{mail(3)});
    fake.queue(modelPath, briefing(QStringLiteral("Late answer."), false).slowed(300));
    controller().scanInbox(store, false);
    EXPECT_EQ(controller().phase(), Phase::scanning);
    // The request must have reached the fake before the mail changes again; otherwise no late
    // answer would be under way and the test would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests() == 2; }, 5000));
    store.setMessages(before);
    controller().scanInbox(store, false);
    EXPECT_EQ(controller().phase(), Phase::ready);
    // A dropped answer gives no signal to wait for, so the test lets 600 ms pass, twice the
    // reply's delay of 300 ms. Had the answer been accepted, the phase would have turned to empty.
    QTest::qWait(600);
    EXPECT_EQ(controller().phase(), Phase::ready);
    EXPECT_EQ(controller().briefing()->summary, QStringLiteral("First look."));

    // Two reviews in flight: the second one's outcome stands though the first answers last.
    store.setMessages(before + QList<MailMessage>{mail(4)});
    fake.queue(modelPath, briefing(QStringLiteral("Slow first."), true, {item(QStringLiteral("task"), QStringLiteral("A"))}).slowed(400));
    controller().scanInbox(store, false);
    // Waiting for the third request makes sure the slow reply goes to the first review and the
    // quick one to the second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests() == 3; }, 5000));
    store.setMessages(before + QList<MailMessage>{mail(5)});
    fake.queue(modelPath, briefing(QStringLiteral("Quick second."), false));
    controller().scanInbox(store, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller().phase() == Phase::empty; }, 5000));
    // Longer than the slow reply's 400 ms. That reply carries an item and would give the ready
    // phase, so it could not be mistaken for the empty phase of the second.
    QTest::qWait(700);
    EXPECT_EQ(controller().phase(), Phase::empty);
    EXPECT_EQ(controller().briefing()->summary, QStringLiteral("Quick second."));
}

TEST_F(ReviewTest, AnEmptyWindowAsksNothingAndSaysSo)
{
    // Only mail older than 48 hours, and mail snoozed into the future.
    store.setMessages({mail(1, MailFolder::inbox, [&](MailMessage &m) { m.date = now.addingSeconds(-49 * 3600); }),
                       mail(2, MailFolder::inbox, [&](MailMessage &m) { m.snoozeUntil = now.addingSeconds(3600); })});
    showWindow();
    clickButton();
    // Checked straight after the click: with nothing to review the controller goes to empty
    // without passing through a scan.
    EXPECT_EQ(controller().phase(), Phase::empty);
    ASSERT_TRUE(settle());
    EXPECT_EQ(requests(), 0);
    // No reply was queued, so this sentence comes from the application and not from the model.
    EXPECT_EQ(visible<QLabel>(QStringLiteral("reviewSummary"))->text(), QStringLiteral("No inbox mail from the last 48 hours."));
    EXPECT_EQ(visible<QLabel>(QStringLiteral("reviewNoItems"))->text(), QStringLiteral("No action items. You’re clear."));
    EXPECT_EQ(visible<QLabel>(QStringLiteral("reviewSubtitle"))->text(), QStringLiteral("Last 48 hours · nothing urgent"));
    EXPECT_FALSE(controller().isLit());
}

TEST_F(ReviewTest, SyncEndingsOneSecondApartMakeOneReviewTwoSecondsAfterTheLast)
{
    showWindow();
    // Coming on screen scheduled one already; the sync endings replace it.
    EXPECT_TRUE(controller().isAutoScanPending());
    fake.queue(modelPath, briefing(QStringLiteral("Quiet."), false));
    // The change from syncing to not syncing is what schedules a review, so each pair of calls is
    // one sync ending.
    store.setSyncing(true);
    store.setSyncing(false);
    advance(std::chrono::seconds(1));
    store.setSyncing(true);
    store.setSyncing(false);
    // The first ending is at 0 s and the second at 1 s, which moves the review to 3 s. This step
    // reaches 2.9 s, where it is still waiting; the next 200 ms reach 3.1 s and start it.
    advance(std::chrono::milliseconds(1900));
    EXPECT_EQ(controller().phase(), Phase::idle);
    EXPECT_EQ(requests(), 0);
    advance(std::chrono::milliseconds(200));
    EXPECT_EQ(controller().phase(), Phase::scanning);
    EXPECT_FALSE(controller().isPresented());
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller().phase() == Phase::empty; }, 5000));
    // Well past the time a second review would have come if the first ending, or the one from
    // coming on screen, had kept its own timer.
    advance(std::chrono::seconds(5));
    EXPECT_EQ(requests(), 1);

    // The start of a sync schedules nothing.
    store.setSyncing(true);
    // Nothing was waiting here, as the review above had already run, so false shows that the start
    // of a sync adds none.
    EXPECT_FALSE(controller().isAutoScanPending());
    store.setSyncing(false);
    EXPECT_TRUE(controller().isAutoScanPending());
}

// Each case turns off one of the two conditions after a review is already waiting, so both the
// cancelling and the refusal to schedule anew are covered.
TEST_F(ReviewTest, NoQuietReviewWithoutTheSwitchOrAReachableModel)
{
    struct Case {
        const char *name;
        bool autoReview;
        bool onDevice;
    };
    for (const Case &c : {Case{"review switched off", false, true}, Case{"no model and no key", true, false}}) {
        SCOPED_TRACE(c.name);
        controller().resetForTests();
        // Both switches go back on first, since the previous case left one off. Without a review
        // waiting at this point, the later check that none is pending would prove little.
        FeatureSettings::setAiAutoReview(true);
        FeatureSettings::setAiOnDevice(true);
        controller().scheduleAutoScan(store);
        ASSERT_TRUE(controller().isAutoScanPending());
        FeatureSettings::setAiAutoReview(c.autoReview);
        FeatureSettings::setAiOnDevice(c.onDevice);
        // A sync ending: the waiting review goes and none takes its place.
        store.setSyncing(true);
        store.setSyncing(false);
        controller().scheduleAutoScan(store);
        EXPECT_FALSE(controller().isAutoScanPending());
        // One second more than the two-second delay, so a review that was still waiting would have
        // started.
        advance(std::chrono::seconds(3));
        EXPECT_EQ(controller().phase(), Phase::idle);
        EXPECT_EQ(requests(), 0);
    }
}

// One briefing holds all the kinds of card, and the panel is reopened between actions. The last
// item names message 9 while the mailbox has two, so it belongs to no message.
TEST_F(ReviewTest, EachCardActionDoesItsWorkAndClosesThePanelButRemindMe)
{
    showWindow();
    // The catalogue is ranked: message 1 (newer) is number 1, message 2 number 2.
    fake.queue(modelPath,
               briefing(QStringLiteral("Four things."), true,
                        {item(QStringLiteral("reply"), QStringLiteral("Answer Carol"), 1, QStringLiteral("She asks."),
                              QStringLiteral("Friday works for me.")),
                         item(QStringLiteral("task"), QStringLiteral("Send the report"), 2),
                         item(QStringLiteral("calendar"), QStringLiteral("Lunch"), std::nullopt, QStringLiteral("At noon")),
                         item(QStringLiteral("followup"), QStringLiteral("Chase the invoice"), 2),
                         item(QStringLiteral("info"), QStringLiteral("Newsletter"), 1),
                         item(QStringLiteral("reply"), QStringLiteral("Answer a stranger"), 9)}));
    clickButton();
    ASSERT_TRUE(settle());
    EXPECT_EQ(buttonsOfCard(QStringLiteral("Answer Carol")), (QStringList{QStringLiteral("Open"), QStringLiteral("Reply")}));
    EXPECT_EQ(buttonsOfCard(QStringLiteral("Send the report")), (QStringList{QStringLiteral("Open"), QStringLiteral("Add Task")}));
    // Lunch has no message to open, so adding it to the calendar is its one action.
    EXPECT_EQ(buttonsOfCard(QStringLiteral("Lunch")), QStringList{QStringLiteral("Add to Calendar")});
    EXPECT_EQ(buttonsOfCard(QStringLiteral("Chase the invoice")), (QStringList{QStringLiteral("Open"), QStringLiteral("Remind me")}));
    EXPECT_EQ(buttonsOfCard(QStringLiteral("Newsletter")), QStringList{QStringLiteral("Open")});
    // The card is shown although its number matches no message, but with nothing to open or answer
    // it has no buttons.
    EXPECT_EQ(buttonsOfCard(QStringLiteral("Answer a stranger")), QStringList{});
    const auto kindOf = [&](int index) { return overlay->findChildren<QLabel *>(QStringLiteral("reviewItemKind")).value(index)->text(); };
    // Index 3 is the fourth item queued. Its kind is written as one word in the reply and shown as
    // two.
    EXPECT_EQ(kindOf(3), QStringLiteral("FOLLOW UP"));

    // Remind me: a follow-up due tomorrow at 08:00, and the panel stays.
    click(cardButton(QStringLiteral("Chase the invoice"), QStringLiteral("Remind me")));
    ASSERT_EQ(store.followUps().size(), 1);
    // The item's number 2 has been turned back into the id of the second message.
    EXPECT_EQ(store.followUps()[0].messageId, actionId(2));
    EXPECT_TRUE(controller().isPresented());

    // Opens the panel again after an action closed it and waits until its cards can be clicked.
    // Failed assertions in here leave the lambda, not the test.
    const auto reopen = [&] {
        clickButton();
        ASSERT_TRUE(controller().isPresented());
        ASSERT_TRUE(settle());
    };

    // Add Task goes through the agenda: the task is first in the agenda's list, the agenda opens,
    // and the agenda's own next change keeps it in the file.
    AgendaController &agenda = AgendaController::shared();
    click(cardButton(QStringLiteral("Send the report"), QStringLiteral("Add Task")));
    EXPECT_FALSE(controller().isPresented());
    ASSERT_EQ(agenda.openTasks().size(), 1);
    // Copied rather than referenced, because the agenda's list changes when the next task is
    // added.
    const TavixTask made = agenda.openTasks()[0];
    EXPECT_EQ(made.title, QStringLiteral("Send the report"));
    EXPECT_EQ(made.linkedMessageId, actionId(2));
    EXPECT_EQ(made.linkedSubject, QStringLiteral("Subject 2"));
    EXPECT_EQ(toastText(), QStringLiteral("Task added"));
    EXPECT_TRUE(agenda.isPresented());
    agenda.close();
    // The agenda saves its own list. Had the card written its task to the file behind the agenda's
    // back, this save would have dropped it; instead the new task is first and the card's task
    // second.
    ASSERT_TRUE(agenda.addTask(QStringLiteral("Call the bank")));
    const QList<TavixTask> tasks = TaskStore::load();
    ASSERT_EQ(tasks.size(), 2);
    EXPECT_EQ(tasks[0].title, QStringLiteral("Call the bank"));
    EXPECT_EQ(tasks[1].id, made.id);

    reopen();
    click(cardButton(QStringLiteral("Lunch"), QStringLiteral("Add to Calendar")));
    EXPECT_FALSE(controller().isPresented());
    ASSERT_TRUE(store.calendarDraft());
    EXPECT_EQ(store.calendarDraft()->title, QStringLiteral("Lunch"));
    // The draft starts one hour after the test clock's now. The item's "At noon" is not read as a
    // time and ends up in the notes.
    EXPECT_EQ(store.calendarDraft()->start.referenceSeconds(), now.addingSeconds(3600).referenceSeconds());
    EXPECT_EQ(store.calendarDraft()->durationMinutes, 30);
    EXPECT_EQ(store.calendarDraft()->notes, QStringLiteral("At noon"));

    reopen();
    click(cardButton(QStringLiteral("Answer Carol"), QStringLiteral("Reply")));
    EXPECT_FALSE(controller().isPresented());
    EXPECT_TRUE(store.showCompose());
    ASSERT_TRUE(store.composeDraft().referenceMessage);
    EXPECT_EQ(store.composeDraft().referenceMessage->id, actionId(1));
    // The suggested reply must come first. Text may follow it, but only after a blank line.
    EXPECT_TRUE(store.composeDraft().body == QStringLiteral("Friday works for me.")
                || store.composeDraft().body.startsWith(QStringLiteral("Friday works for me.\n\n")))
        << store.composeDraft().body.toStdString();
    // Puts the compose window away so that the next steps begin without it.
    store.setShowCompose(false);

    reopen();
    click(cardButton(QStringLiteral("Newsletter"), QStringLiteral("Open")));
    EXPECT_FALSE(controller().isPresented());
    EXPECT_EQ(store.selectedMessageId(), actionId(1));

    // A click on the dimmed backdrop closes; the column's own clicks do not.
    reopen();
    // The column is the panel's content, so a click in its middle must not count as a click on the
    // backdrop.
    click(overlay->panel()->column());
    EXPECT_TRUE(controller().isPresented());
    QTest::mouseClick(overlay->panel(), Qt::LeftButton, {}, QPoint(20, 300));
    EXPECT_FALSE(controller().isPresented());
    // The first opening made the one request; the later ones showed the kept result, so the card
    // actions did not make the reviewed mail look changed.
    EXPECT_EQ(requests(), 1);
}

TEST_F(ReviewTest, TheButtonLightsOnlyWhenTheReviewFoundSomethingAndItsTimerRestsWhenStill)
{
    showWindow();
    TarnBotMark *mark = button->mark();
    // Checks the mark's state together with its timer and the tooltip, so a look that is right but
    // leaves the timer running still fails.
    const auto expectLook = [&](bool blinking, bool lit, bool ticking, const QString &help) {
        EXPECT_EQ(mark->blinking(), blinking);
        EXPECT_EQ(mark->lit(), lit);
        EXPECT_EQ(mark->frameTimer().isActive(), ticking);
        EXPECT_EQ(button->toolTip(), help);
    };
    const QString invite = QStringLiteral("Ask Grok to review the last 48 hours across all inboxes");
    expectLook(false, false, false, invite);
    // The resting look: a faint rim and a half-bright spark, with no timer needed because neither
    // changes over time.
    EXPECT_DOUBLE_EQ(mark->rimOpacity(0), 0.28);
    EXPECT_DOUBLE_EQ(mark->sparkOpacity(0), 0.62);

    fake.queue(modelPath, briefing(QStringLiteral("Notes only."), false,
                                   {item(QStringLiteral("info"), QStringLiteral("FYI"), 1)}).slowed(200));
    controller().scanInbox(store, false);
    expectLook(true, false, true, QStringLiteral("Grok is reviewing the last 48 hours of your inboxes…"));
    EXPECT_EQ(mark->frameTimer().interval(), TarnBotMark::throbIntervalMs);
    // The throb: lowest and highest beats a quarter period either side of zero.
    const double quarter = (std::numbers::pi / 2) / 5.2;
    // The beat follows a sine at 5.2 radians per unit of time, so a quarter period is 1.5708 /
    // 5.2, about 0.302. At the negative quarter the beat is at its lowest, 0.42, and the rim is
    // 0.28 + 0.22 × 0.42 = 0.3724.
    EXPECT_NEAR(mark->rimOpacity(-quarter), 0.28 + 0.22 * 0.42, 1e-9);
    // At the positive quarter the beat is 1, so the spark is 0.35 + 0.45 = 0.8.
    EXPECT_NEAR(mark->sparkOpacity(quarter), 0.35 + 0.45, 1e-9);

    // Only notes and nothing needing attention: settled, not lit, timer stopped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller().phase() == Phase::empty; }, 5000));
    expectLook(false, false, false, invite);

    // Reading message 1 makes the mail differ from the reviewed state; without it the next scan
    // would return the kept result and the queued reply would go unused.
    store.actionEngine().markRead(actionId(1));
    fake.queue(modelPath, briefing(QStringLiteral("Act."), true, {item(QStringLiteral("deadline"), QStringLiteral("Due"), 1)}));
    controller().scanInbox(store, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller().phase() == Phase::ready; }, 5000));
    expectLook(false, true, true, QStringLiteral("Grok found things that need attention — click to open"));
    // The lit look has its own interval for the rays, so the timer must be given the new one when
    // the throb ends.
    EXPECT_EQ(mark->frameTimer().interval(), TarnBotMark::raysIntervalMs);
    EXPECT_DOUBLE_EQ(mark->rimOpacity(0), 0.55);
    EXPECT_DOUBLE_EQ(mark->sparkOpacity(0), 0.92);

    // Open with nothing found: a steady glow without rays or ticking.
    store.setMessages({});
    // With no mail left, opening the panel gives the empty result at once, which also puts out the
    // light from the review before.
    clickButton();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(mark->presented());
    expectLook(false, false, false, invite);
    // An open panel raises the rim to the same 0.55 as the lit look, although nothing was found.
    EXPECT_DOUBLE_EQ(mark->rimOpacity(0), 0.55);
}

TEST_F(ReviewTest, SavesScreenshotsOfTheLitButtonAndThePanelInBothAppearances)
{
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (const AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        // Without this the second round would begin with the panel still presented, so the click
        // would close it, and the first round's result would still be kept.
        controller().resetForTests();
        showWindow(appearance);
        fake.queue(modelPath,
                   briefing(QStringLiteral("Carol asked about Friday and the invoice is due tomorrow. The rest can wait."),
                            true,
                            {item(QStringLiteral("reply"), QStringLiteral("Answer Carol about Friday"), 1,
                                  QStringLiteral("She wants to meet on Friday afternoon."), QStringLiteral("Friday works.")),
                             item(QStringLiteral("deadline"), QStringLiteral("Pay the invoice"), 2,
                                  QStringLiteral("Due tomorrow at noon.")),
                             item(QStringLiteral("calendar"), QStringLiteral("Team lunch"), std::nullopt,
                                  QStringLiteral("Thursday at 12:30.")),
                             item(QStringLiteral("info"), QStringLiteral("Weekly newsletter"), 1)}));
        clickButton();
        ASSERT_TRUE(settle());
        ASSERT_TRUE(controller().isLit());
        // A fixed frame time puts the rays in the same place on every run.
        button->mark()->setFrameTimeForTests(1.0);
        // Gives the widgets time to repaint before the picture is taken.
        QTest::qWait(50);
        const QString path =
            QStringLiteral(TAVIX_SCREENSHOT_DIR "/review-panel-") + rawValue(appearance) + QStringLiteral(".png");
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*window, path, tavix::ViewEnvironment::palette(window.get())));
    }
}

// In a box of 100 by 50 the shorter side is 50, so the tips lie 25 from the centre at (50, 25),
// and the waist corners lie 7 from it, which is 0.28 of that reach.
TEST(TarnBotMarkShape, TheSparkReachesHalfTheShorterSideAndItsWaistLiesOnTheDiagonals)
{
    const QPainterPath spark = TarnBotMark::sparkPath(QRectF(0, 0, 100, 50));
    // Eight corners and one element more; the loop below measures the first eight.
    ASSERT_EQ(spark.elementCount(), 9);
    const QPointF centre(50, 25);
    for (int k = 0; k < 8; ++k) {
        const QPointF corner(spark.elementAt(k).x, spark.elementAt(k).y);
        const QPointF d = corner - centre;
        EXPECT_NEAR(std::hypot(d.x(), d.y()), k % 2 == 0 ? 25 : 7, 1e-9) << k;
        // Odd corners are the waist. Equal distances across and down put them on a diagonal, about
        // 4.95 each way for a radius of 7.
        if (k % 2 == 1) {
            EXPECT_NEAR(std::abs(d.x()), std::abs(d.y()), 1e-9) << k;
        }
    }
    // Straight up first, then clockwise.
    EXPECT_NEAR(spark.elementAt(0).y, 0, 1e-9);
    // Element 2 is the second tip, to the right of the centre: 50 + 25 = 75. Together with the
    // first tip at the top, this fixes the direction.
    EXPECT_NEAR(spark.elementAt(2).x, 75, 1e-9);
}

// The fingerprint decides whether mail counts as already reviewed, so its exact text matters: id,
// unread as 1 or 0, and date in Unix seconds, with a bar between messages.
TEST(TarnBotFingerprint, IdsReadStatesAndDatesInOrder)
{
    MailMessage a;
    a.id = QStringLiteral("a");
    a.unread = true;
    a.date = Date::fromUnixSeconds(1718000000);
    MailMessage b;
    b.id = QStringLiteral("b");
    b.date = Date::fromUnixSeconds(1718000000.25);
    EXPECT_EQ(TarnBotController::fingerprint({}), QString());
    // A whole second keeps its ".0" and a quarter second its ".25", so dates that differ by a
    // fraction are told apart. The second message leaves unread at its default, which is written
    // as 0.
    EXPECT_EQ(TarnBotController::fingerprint({a, b}), QStringLiteral("a:1:1718000000.0|b:0:1718000000.25"));
    // The same messages in another order count as changed mail.
    EXPECT_NE(TarnBotController::fingerprint({a, b}), TarnBotController::fingerprint({b, a}));
}

} // namespace tarn_bot_review_test
