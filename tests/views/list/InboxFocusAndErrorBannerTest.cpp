// The list header's Inbox | Focused switch and the error banner above the list, clicked as a person
// would, with the banner's 10 seconds on the test clock.
#include "views/list/InboxFocusToggle.h"
#include "ScreenshotCheck.h"
#include "views/list/SyncErrorBanner.h"

#include "ActionStore.h"
#include "KeptSettings.h"

#include "services/store/MailStore.h"
#include "theme/ThemePalette.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/InstantButton.h"
#include "views/list/MessageListModel.h"
#include "views/list/MessageListView.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QTest>

#include <memory>

namespace inbox_focus_and_error_banner_test {

using namespace tavix;
using namespace tavix::test;
using namespace std::chrono_literals;

namespace {

// Puts a MessageListView over the base fixture's store and controls both clocks: advance() moves
// the banner's time, and the replaced uptime function supplies the buttons' time. Tests change the
// store, call settle() to bring the pane up to date, and then read or click it.
class ListHeaderFixture : public ActionStoreTest {
protected:
    void SetUp() override
    {
        ActionStoreTest::SetUp();
        // Each reading is 1 more than the last, starting at 1001, so two readings never coincide
        // however fast the test clicks.
        InstantButton::uptime() = [this] { return uptime += 1; };
    }
    // The pane goes first, while the store it refers to is still in use. The uptime function is
    // then put back because the replacement captures this fixture, which is about to be destroyed.
    void TearDown() override
    {
        pane.reset();
        InstantButton::uptime() = savedUptime;
        ActionStoreTest::TearDown();
    }

    // Message uid is dated 60 * uid seconds back, so uid 3 is moved by three minutes and uid 1 by
    // one. With 0 messages the loop does not run and the pane shows its empty state.
    void showPane(int messages)
    {
        QList<MailMessage> list;
        for (int uid = 1; uid <= messages; ++uid)
            list.append(mail(uid, MailFolder::inbox, [uid](MailMessage &m) { m.date = m.date.addingSeconds(-60.0 * uid); }));
        store.setMessages(list);
        store.selectFolder(MailFolder::inbox);
        pane = std::make_unique<MessageListView>(store);
        pane->resize(460, 720);
        pane->show();
        settle();
    }

    // Refreshes the model before the view that reads it, so a test can check the pane without
    // running the event loop.
    void settle()
    {
        pane->model().refresh();
        pane->refresh();
        // Lays out a banner that just arrived, as the next turn of the event loop would.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }

    // Passing nullopt clears the text. The pane is settled before returning, so the banner can be
    // read on the next line.
    void setError(std::optional<QString> text)
    {
        store.setErrorMessage(std::move(text));
        settle();
    }

    // False in two different cases: there is no banner object because there is no text to show, or
    // the banner exists but was hidden by its time or by Dismiss.
    bool bannerShowing() const { return pane->errorBanner() && pane->errorBanner()->isShowing(); }

    void click(QWidget *button) { QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center()); }

    double uptime = 1000;
    // Copied while the fixture is being constructed, before SetUp replaces the function, so this
    // holds the one to restore.
    std::function<double()> savedUptime = InstantButton::uptime();
    std::unique_ptr<MessageListView> pane;
};

} // namespace

TEST_F(ListHeaderFixture, TheSwitchShowsTheOtherListAndLeavesTheActiveOneAlone)
{
    showPane(3);
    InboxFocusToggle *toggle = pane->focusToggle();
    ASSERT_TRUE(toggle->isVisibleTo(pane.get()));
    EXPECT_TRUE(toggle->inboxSegment()->isActive());
    EXPECT_FALSE(toggle->focusedSegment()->isActive());
    EXPECT_EQ(toggle->inboxSegment()->toolTip(), QStringLiteral("Show all inbox mail"));
    EXPECT_EQ(toggle->focusedSegment()->toolTip(), QStringLiteral("Show only high-priority mail"));

    // A click on the active segment changes nothing, not even the open message.
    store.selectMessage(actionId(2));
    // Both kinds of selection are filled so that a click which reset the list would show up in
    // either.
    store.setMultiSelectedIds({actionId(1), actionId(3)});
    click(toggle->inboxSegment());
    EXPECT_EQ(store.specialView(), std::nullopt);
    EXPECT_EQ(store.selectedMessageId(), actionId(2));
    EXPECT_EQ(store.multiSelectedIds().size(), 2);

    click(toggle->focusedSegment());
    // Focused is a special view on top of the inbox: the selected folder stays the same while both
    // selections are cleared.
    EXPECT_EQ(store.specialView(), TavixSpecialView::focused);
    EXPECT_EQ(store.selectedFolder(), MailFolder::inbox);
    EXPECT_EQ(store.selectedMessageId(), std::nullopt);
    EXPECT_TRUE(store.multiSelectedIds().isEmpty());
    EXPECT_TRUE(toggle->focusedSegment()->isActive());
    EXPECT_FALSE(toggle->inboxSegment()->isActive());

    // The switch cleared the selection, so a message is opened again to show that a click on the
    // active Focused segment also leaves it alone.
    store.selectMessage(actionId(1));
    click(toggle->focusedSegment());
    EXPECT_EQ(store.selectedMessageId(), actionId(1));

    click(toggle->inboxSegment());
    EXPECT_EQ(store.specialView(), std::nullopt);
    EXPECT_EQ(store.selectedFolder(), MailFolder::inbox);
    EXPECT_EQ(store.selectedMessageId(), std::nullopt);
    EXPECT_TRUE(toggle->inboxSegment()->isActive());
}

TEST_F(ListHeaderFixture, TheBannerHidesTenSecondsAfterEachNewText)
{
    showPane(2);
    EXPECT_EQ(pane->errorBanner(), nullptr);
    setError(QStringLiteral("Ada: The server refused the password."));
    ASSERT_TRUE(bannerShowing());
    EXPECT_EQ(pane->errorBanner()->message(), QStringLiteral("Ada: The server refused the password."));
    advance(9900ms);
    EXPECT_TRUE(bannerShowing());
    // Together with the 9900 ms before, this makes exactly 10 seconds: the banner is still up at
    // 9.9 and gone at 10.
    advance(100ms);
    EXPECT_FALSE(bannerShowing());
    // The time limit hides only the banner; the store keeps the text.
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Ada: The server refused the password."));

    // A sync that ends with the same text leaves it hidden.
    store.setErrorMessage(std::nullopt);
    // There is no settle() between clearing and setting, so the test never refreshes the pane with
    // an empty text. It sees the same text as before, and that does not bring the banner back.
    store.setErrorMessage(QStringLiteral("Ada: The server refused the password."));
    settle();
    EXPECT_FALSE(bannerShowing());

    // A different text shows it again; a newer one still starts its 10 seconds over.
    setError(QStringLiteral("Ada: The connection timed out."));
    EXPECT_TRUE(bannerShowing());
    advance(6s);
    setError(QStringLiteral("Ada: The connection was lost."));
    // Now 12 seconds after the first text but only 6 after the newer one. The 4 seconds that
    // follow complete the newer text's own 10.
    advance(6s);
    EXPECT_TRUE(bannerShowing()) << "the older text's time must not hide the newer one";
    advance(4s);
    EXPECT_FALSE(bannerShowing());
}

TEST_F(ListHeaderFixture, DismissHidesTheBannerAndKeepsTheStoresText)
{
    showPane(0);
    setError(QStringLiteral("Ada: The server refused the password."));
    ASSERT_TRUE(bannerShowing());
    InstantButton *dismiss = pane->errorBanner()->dismissButton();
    EXPECT_EQ(dismiss->toolTip(), QStringLiteral("Dismiss"));
    EXPECT_EQ(dismiss->accessibleName(), QStringLiteral("Dismiss"));
    click(dismiss);
    EXPECT_FALSE(bannerShowing());
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Ada: The server refused the password."));
    // The empty list still says why.
    ASSERT_NE(pane->emptyState(), nullptr);
    EXPECT_EQ(pane->shownEmptyState().title, QStringLiteral("Could not load mail"));

    // The text gone and a new one later: a new banner, shown, with a fresh 10 seconds.
    advance(20s);
    setError(std::nullopt);
    // Clearing the text removes the banner altogether, whereas Dismiss left it in place but
    // hidden.
    EXPECT_EQ(pane->errorBanner(), nullptr);
    setError(QStringLiteral("Ada: The connection timed out."));
    EXPECT_TRUE(bannerShowing());
    advance(9s);
    EXPECT_TRUE(bannerShowing());
}

// Uses a store of its own in demo mode instead of the fixture's. The error text is set and the
// pane refreshed, yet no banner is even created, which is stricter than one that is hidden.
TEST(SyncErrorBannerInDemoMode, IsNeverShown)
{
    // Declared before the store and the pane, so it is destroyed after both and covers the whole
    // time demo mode is on.
    const KeptSettings kept{QStringLiteral("tavixmail.demoOptIn")};
    MailStore demo;
    demo.enableDemoMode();
    MessageListView pane(demo);
    demo.setErrorMessage(QStringLiteral("Couldn't read the Outbox. That file was left unchanged."));
    pane.refresh();
    EXPECT_EQ(pane.errorBanner(), nullptr);
}

TEST_F(ListHeaderFixture, ALongTextShowsFourLinesInABoxNoTallerThan96Points)
{
    showPane(1);
    QStringList notes;
    for (int i = 1; i <= 8; ++i)
        notes.append(QStringLiteral("Account %1: The server did not answer in time, so saved mail is shown.").arg(i));
    // Eight notes separated by blank lines are far more than the banner may show, which forces
    // both the line limit and the ellipsis (U+2026) on the last line kept.
    setError(notes.join(QStringLiteral("\n\n")));
    SyncErrorBanner *banner = pane->errorBanner();
    ASSERT_NE(banner, nullptr);
    const QStringList lines = banner->shownLines();
    ASSERT_EQ(lines.size(), SyncErrorBanner::maximumLines);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("Account 1:")));
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
    EXPECT_LE(banner->boxRect().height(), SyncErrorBanner::maximumBoxHeight);

    // A short text takes one line and no ellipsis.
    setError(QStringLiteral("Ada: The connection timed out."));
    // Reads through the pointer taken earlier: replacing one text directly with another keeps the
    // same banner object.
    EXPECT_EQ(banner->shownLines(), QStringList{QStringLiteral("Ada: The connection timed out.")});
}

TEST_F(ListHeaderFixture, SavesScreenshotsOfTheSwitchAndTheBannerInBothAppearances)
{
    showPane(4);
    setError(QStringLiteral("Showing saved mail until sync succeeds.\n\nAda: The server refused the password."));
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (const auto &[name, palette] : {std::pair{QStringLiteral("light"), &ThemePalette::light()},
                                        std::pair{QStringLiteral("dark"), &ThemePalette::dark()}}) {
        // A new host for each appearance. Its window colour and its palette are set before the
        // pane moves in, so the pane finds them on its new parent.
        QWidget host;
        host.setAutoFillBackground(true);
        QPalette fill = host.palette();
        fill.setColor(QPalette::Window, palette->background);
        host.setPalette(fill);
        ViewEnvironment::setPalette(&host, *palette);
        pane->setParent(&host);
        host.resize(460, 420);
        pane->setGeometry(host.rect());
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        // Gives the window real time to paint. The banner's 10 seconds run on the test clock, so
        // this wait does not use them up.
        QTest::qWait(50);
        const QString path = QStringLiteral(TAVIX_SCREENSHOT_DIR "/message-list-error-banner-") + name + QStringLiteral(".png");
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(host, path, tavix::ViewEnvironment::palette(&host)));
        // Detached before the host goes out of scope. A QWidget deletes its children, and the pane
        // is owned by the fixture's unique_ptr and needed for the next pass.
        pane->setParent(nullptr);
    }
}

} // namespace inbox_focus_and_error_banner_test
