/*
 * Opens messages from the list in windows of their own by double click and checks that such a
 * window follows the store through reading, starring, moving, deletion, return, downloads and a
 * change of appearance. The fixture starts the store, gives it one account and two inbox messages,
 * shows the main window and replaces the clock that InstantButton reads. Its helpers turn a
 * message id into a point in the list, and a double click there into the window that opened. The
 * order of set-up and teardown matters, because the window uses the store and the replaced clock
 * uses the fixture.
 */
#include "app/MainWindow.h"
#include "ScreenshotCheck.h"

#include "ActionStore.h"
#include "KeptSettings.h"
#include "ScriptedDeleteConfirmation.h"
#include "TaskOutcome.h"

#include "views/kit/DisplayControls.h"
#include "views/kit/InstantButton.h"
#include "views/kit/ViewEnvironment.h"
#include "views/list/MessageListModel.h"
#include "views/list/MessageListView.h"
#include "views/reading/FindBar.h"
#include "views/reading/MailHTMLView.h"
#include "views/reading/MessageActionBar.h"
#include "views/reading/MessageBodyView.h"
#include "views/reading/MessageDetailPanel.h"
#include "views/reading/MessageWindowView.h"
#include "views/reading/OpenMessageFind.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace message_window_test {

using namespace tavix;
using namespace tavix::test;

namespace {

// Collects the text of each label that shows as seen from the root. Whether the root itself is on
// screen does not matter, so this also works on a window that was never shown; empty labels are
// left out.
QStringList shownTexts(const QWidget *root)
{
    QStringList texts;
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        if (label->isVisibleTo(root) && !label->text().isEmpty())
            texts.append(label->text());
    }
    return texts;
}

// The main window over the test account's inbox, whose rows open in windows of their own.
class MessageWindow : public ActionStoreTest {
protected:
    void SetUp() override
    {
        ActionStoreTest::SetUp();
        // Choices left by an earlier run could bring in demo mail or archive a message as it
        // opens, and the tests count on their own two messages staying in the inbox.
        UserDefaults::standard().remove(QStringLiteral("tavixmail.demoOptIn"));
        UserDefaults::standard().remove(QStringLiteral("tavixmail.autoArchiveOnOpen"));
        const auto startUp = start(store.bootstrap());
        // The start-up has to be finished before the account and messages are set; one still
        // running could put its own over them.
        ASSERT_TRUE(QTest::qWaitFor([&] { return startUp->done(); }, 20000));
        store.setAccounts({MailAccount::make({.id = actionAccount, .email = QStringLiteral("me@example.com"),
                                              .displayName = QStringLiteral("Me")})});
        store.setMessages(inbox());
        // Each reading is one higher than the last: 101, 102 and so on from the starting 100.
        // Clicks that follow each other at once are therefore never read as the same moment.
        InstantButton::uptime() = [this] { return pressedAt += 1; };
        window = std::make_unique<MainWindow>(store);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        // The window goes before the base class takes down the store it works on. The clock is
        // then put back, because the replacement holds a pointer to this fixture and would outlive
        // it.
        window.reset();
        InstantButton::uptime() = savedUptime;
        ActionStoreTest::TearDown();
    }

    QList<MailMessage> inbox()
    {
        return {mail(1, MailFolder::inbox,
                     [](MailMessage &m) {
                         m.fromName = QStringLiteral("Riverside Library");
                         m.fromEmail = QStringLiteral("news@library.example");
                         m.subject = QStringLiteral("Late opening on Thursdays");
                         // 120 extra lines make the mail much taller than its window, which the
                         // scrolling test and the screenshot test both need.
                         m.bodyText = QStringLiteral("From next month the library stays open until 21:00.\n\n")
                                      + QStringLiteral("Another line of the programme.\n").repeated(120);
                         m.bodyLoaded = true;
                     }),
                mail(2, MailFolder::inbox, [](MailMessage &m) {
                    m.subject = QStringLiteral("Photos from the weekend");
                    m.date = m.date.addingSeconds(-86400);
                })};
    }

    // A point in the body of the message's list row, clear of its toggle and buttons.
    std::optional<QPoint> rowPoint(const QString &id)
    {
        MessageListView *list = window->messageList();
        // Model first, then list, so that the row rectangles belong to the store's present
        // messages. The row is searched by id, so no order of the list is assumed, and a message
        // without a row gives nullopt.
        list->model().refresh();
        list->refresh();
        for (int i = 0; i < list->model().rowCount(); ++i) {
            if (const MailMessage *shown = list->model().message(i); shown && shown->id == id)
                return list->list()->rowRect(i).center() - QPoint(60, 0);
        }
        return std::nullopt;
    }

    // An item view takes its mouse events on the viewport, so clicks sent to the view itself would
    // not reach the rows.
    QWidget *listViewport() const { return window->messageList()->list()->viewport(); }

    // Double-clicks the list row of the message, as a person opens it in a window of its own.
    MessageWindowView *openInWindow(const QString &id)
    {
        const std::optional<QPoint> at = rowPoint(id);
        if (!at)
            return nullptr;
        QTest::mouseDClick(listViewport(), Qt::LeftButton, {}, *at);
        // Ends the double click, so that no button counts as held down when the next click comes.
        QTest::mouseRelease(listViewport(), Qt::LeftButton, {}, *at);
        // Looked up by id and not taken as the newest, because a message that is already open has
        // to give its existing window. The result is null when the message has no row or no window
        // opened.
        for (MessageWindowView *open : window->messageWindows()) {
            if (open->messageId() == id)
                return open;
        }
        return nullptr;
    }

    double pressedAt = 100;
    // Read when the fixture is constructed, before SetUp replaces the clock. Moved into SetUp
    // after that step, it would save the replacement instead.
    std::function<double()> savedUptime = InstantButton::uptime();
    const KeptSettings kept{appearanceSetting, layoutModeSetting};
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(MessageWindow, ADoubleClickOpensTheMessageInItsOwnWindowWhereItsButtonsAct)
{
    const QString id = actionId(1);
    MessageWindowView *opened = openInWindow(id);
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->isVisible());
    EXPECT_TRUE(opened->isWindow());
    EXPECT_EQ(opened->size(), QSize(MessageWindowView::defaultWidth, MessageWindowView::defaultHeight));
    EXPECT_EQ(opened->minimumSize(), QSize(MessageWindowView::minimumWidth, MessageWindowView::minimumHeight));
    ASSERT_TRUE(opened->showsMessage());
    EXPECT_THAT(shownTexts(opened->panel()), testing::Contains(QStringLiteral("Late opening on Thursdays")));
    // Opening marks it read, and the window follows the store's copy.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !current(id).unread; }, 5000));
    // The button names what a click would do, so Unread appears once the message is read. The bar
    // changes after the store does, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened->panel()->actionBar()->button(QStringLiteral("Unread")); }, 5000));

    // The same bar is used through star, archive and move, so it has to change its buttons in
    // place. The buttons themselves are looked up by name each time, as every move changes which
    // ones there are.
    MessageActionBar *bar = opened->panel()->actionBar();
    QTest::mouseClick(bar->button(QStringLiteral("Star")), Qt::LeftButton);
    EXPECT_TRUE(current(id).starred);
    QTest::mouseClick(bar->button(QStringLiteral("Archive")), Qt::LeftButton);
    EXPECT_EQ(current(id).folder, MailFolder::archive);
    // Still the same message, now offering to go back.
    EXPECT_TRUE(opened->showsMessage());
    ASSERT_NE(bar->button(QStringLiteral("Move to Inbox")), nullptr);
    // This also brings the row back into the inbox list, which the double click below needs:
    // without a row, openInWindow returns null.
    QTest::mouseClick(bar->button(QStringLiteral("Move to Inbox")), Qt::LeftButton);
    EXPECT_EQ(current(id).folder, MailFolder::inbox);

    // Opening the same message again brings its window forward instead of another.
    EXPECT_EQ(openInWindow(id), opened);
    EXPECT_EQ(window->messageWindows().size(), 1);
}

TEST_F(MessageWindow, SaysTheMessageIsUnavailableWhileItIsGoneWithoutClosing)
{
    const QString id = actionId(1);
    MessageWindowView *opened = openInWindow(id);
    ASSERT_NE(opened, nullptr);
    // A copy taken while the message exists. After the deletion the store can no longer give it,
    // and the end of the test puts this copy back.
    const MailMessage message = current(id);

    // Deleted from the window itself: to the Trash, then for good.
    ScriptedDeleteConfirmation confirm;
    confirm.answer = true;
    QTest::mouseClick(opened->panel()->actionBar()->button(QStringLiteral("Move to Trash")), Qt::LeftButton);
    ASSERT_EQ(current(id).folder, MailFolder::trash);
    // In the Trash the bar offers Delete Permanently where it offered Move to Trash, so the button
    // is looked up anew after the first click.
    QTest::mouseClick(opened->panel()->actionBar()->button(QStringLiteral("Delete Permanently")), Qt::LeftButton);
    ASSERT_FALSE(store.message(id));

    // Read with no wait: the window has to notice the loss during the click itself, and stay open.
    EXPECT_FALSE(opened->showsMessage());
    EXPECT_TRUE(opened->isVisible());
    EXPECT_THAT(shownTexts(opened->unavailableState()),
                testing::IsSupersetOf({QStringLiteral("Message unavailable"),
                                       QStringLiteral("This email is no longer in Tavix Mail. It may have been "
                                                      "deleted or moved.")}));
    EXPECT_EQ(opened->unavailableState()->actionButton(), nullptr);

    // A message with the same id returning, as a sync can bring it back, shows again.
    QList<MailMessage> all = store.messages();
    // setMessages takes the whole list, so the copy is added to what the store still holds. It
    // returns with its old id and inbox folder, and the open window has to find it by that id.
    all.append(message);
    store.setMessages(all);
    EXPECT_TRUE(opened->showsMessage());
    EXPECT_EQ(opened->panel()->message()->id, id);
}

TEST_F(MessageWindow, TheAttachmentRowEndsWithTheWindowsOwnDownloadAfterTheSelectionMovesOn)
{
    // The account has no sign-in, so every download ends at once without the files.
    store.updateMessage(store.messagePosition(actionId(1)), [](MailMessage &m) { m.hasAttachments = true; });
    MessageWindowView *opened = openInWindow(actionId(1));
    ASSERT_NE(opened, nullptr);
    // Gives the text of the first row label that shows, or an empty string when none does, so
    // hidden labels with the same object name do not count.
    const auto rowText = [&] {
        for (const QLabel *label : opened->findChildren<QLabel *>(QStringLiteral("attachmentLoadingText"))) {
            if (label->isVisibleTo(opened))
                return label->text();
        }
        return QString();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowText() == QStringLiteral("The attachments could not be loaded."); },
                                10000));

    // Reading another message in the main window ends the store's download of this one; the
    // window does not go back to waiting for it.
    const std::optional<QPoint> other = rowPoint(actionId(2));
    ASSERT_TRUE(other);
    QTest::mouseClick(listViewport(), Qt::LeftButton, {}, *other);
    // From here on the store's download state speaks of the second message, so the window can no
    // longer read the outcome for its own message there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.attachmentLoadMessageId() == actionId(2); }, 5000));
    // Any change to the first message makes its window look at the store again, the moment at
    // which it could fall back to waiting. The position is looked up again for each update, since
    // it holds only for the present list.
    store.updateMessage(store.messagePosition(actionId(1)), [](MailMessage &m) { m.starred = true; });
    EXPECT_EQ(rowText(), QStringLiteral("The attachments could not be loaded."));
}

TEST_F(MessageWindow, AnIdThatNamesNoMessageShowsUnavailable)
{
    // Built without the main window and never shown. No id at all and an id outside the inbox,
    // which holds only 1 and 2, must lead to the same state.
    MessageWindowView none(store, std::nullopt);
    EXPECT_FALSE(none.showsMessage());
    MessageWindowView unknown(store, actionId(99));
    EXPECT_FALSE(unknown.showsMessage());
    EXPECT_THAT(shownTexts(unknown.unavailableState()), testing::Contains(QStringLiteral("Message unavailable")));
}

TEST_F(MessageWindow, FollowsTheAppearanceSettingAtOnce)
{
    MessageWindowView *opened = openInWindow(actionId(1));
    ASSERT_NE(opened, nullptr);
    // Three steps make sure of two real changes whatever the start: from dark, the first changes
    // nothing, but the next two do.
    for (AppAppearance appearance : {AppAppearance::dark, AppAppearance::light, AppAppearance::dark}) {
        store.setAppearance(appearance);
        EXPECT_EQ(ViewEnvironment::palette(opened->panel()).background,
                  ThemePalette::forAppearance(appearance).background)
            << rawValue(appearance).toStdString();
    }
}

TEST_F(MessageWindow, UpAndDownScrollTheMessageUnlessTextIsBeingEdited)
{
    MessageWindowView *opened = openInWindow(actionId(1));
    ASSERT_NE(opened, nullptr);
    opened->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(opened));
    QScrollBar *bar = opened->panel()->scrollArea()->verticalScrollBar();
    // The page gets its height only after it has loaded. A range above 200 leaves room for two
    // steps down without reaching the end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 200; }, 30000));
    opened->panel()->setFocus();

    QTest::keyClick(opened->panel(), Qt::Key_Down);
    QTest::keyClick(opened->panel(), Qt::Key_Down);
    // Taken after two steps down, so that one step up has to give a smaller value without having
    // to return to the top.
    const int down = bar->value();
    EXPECT_GT(down, 0);
    QTest::keyClick(opened->panel(), Qt::Key_Up);
    EXPECT_LT(bar->value(), down);
    EXPECT_EQ(store.selectedMessageId(), actionId(1)) << "the keys scroll; they do not walk the list";

    // In the find field the arrows are the field's.
    QTest::keyClick(opened, Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(opened->panel()->find().presented());
    // Taken after the find bar has opened, because the bar may itself move the page or change its
    // height.
    const int before = bar->value();
    QLineEdit *field = opened->panel()->findBar()->field();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 2000));
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(bar->value(), before);
}

TEST_F(MessageWindow, SavesScreenshotsOfTheWindowInBothAppearances)
{
    MessageWindowView *opened = openInWindow(actionId(1));
    ASSERT_NE(opened, nullptr);
    const QString dir = QStringLiteral(TAVIX_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        store.setAppearance(appearance);
        // Fetched again in each round instead of being kept across the change of appearance, which
        // may replace the body.
        MessageBodyView *body = opened->panel()->body();
        ASSERT_NE(body, nullptr);
        // Only the start of the tag, up to the appearance's name. It tells the page made for this
        // appearance from the one of the round before.
        const QString scheme = QStringLiteral("<meta name=\"color-scheme\" content=\"") + rawValue(appearance);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return body->htmlView() && body->htmlView()->loadedDocument().contains(scheme); }, 30000));
        // The engine paints the page a few frames after it loaded, and the body takes the page's
        // height after that: the picture waits until the page behind the mail shows the
        // appearance's own ground with the mail's words on it (a dark page is dark before its words
        // are drawn), and the window has looked the same for a tenth of a second.
        const bool dark = appearance == AppAppearance::dark;
        // Starts as a null image, so the first picture always differs and starts the timer;
        // elapsed() is never asked of a timer that has not run.
        QImage previous;
        QElapsedTimer steady;
        const auto grounded = [&] {
            // The mail runs to about 2,800 px: the body has its measured height, not the first one.
            if (!body->htmlView()->documentShown() || body->htmlView()->contentHeight() < 1000)
                return false;
            const QImage shown = body->htmlView()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            if (shown.isNull())
                return false;
            // A point 4 pixels in from the lower right corner stands for the page's ground.
            const QRgb ground = shown.pixel(shown.width() - 4, shown.height() - 4);
            const int gray = qGray(ground);
            // Dark needs a gray below 100 and light one above 155. A value between them, such as
            // 120, fits neither and means another try.
            if (dark ? gray >= 100 : gray <= 155)
                return false;
            int ink = 0;
            // Looks at every second pixel of every second row, a quarter of the page. Ten samples
            // with a contrast of at least 3:1 to the ground count as words drawn.
            for (int y = 0; y < shown.height(); y += 2)
                for (int x = 0; x < shown.width(); x += 2)
                    ink += tavix::test::contrastRatio(shown.pixel(x, y), ground) >= 3 ? 1 : 0;
            if (ink < 10)
                return false;
            const QImage whole = opened->grab().toImage();
            // Any difference restarts the count, so the wait ends only when no picture taken over
            // 100 ms has changed.
            if (whole != previous) {
                previous = whole;
                steady.start();
                return false;
            }
            return steady.elapsed() >= 100;
        };
        // EXPECT and not ASSERT, so that a page that never settles is still saved and can be
        // looked at.
        EXPECT_TRUE(QTest::qWaitFor(grounded, 15000)) << rawValue(appearance).toStdString();
        const QString path = dir + QStringLiteral("/message-window-") + rawValue(appearance) + QStringLiteral(".png");
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*opened, path, tavix::ViewEnvironment::palette(opened)));
    }
}

} // namespace message_window_test
