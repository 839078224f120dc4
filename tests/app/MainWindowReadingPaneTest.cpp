#include "app/MainWindow.h"

#include "views/kit/ViewEnvironment.h"
#include "ScreenshotCheck.h"
#include "ActionStore.h"
#include "KeptSettings.h"
#include "TaskOutcome.h"

#include "services/store/MailStore.h"
#include "views/reading/FindBar.h"
#include "views/reading/MailHTMLView.h"
#include "views/reading/MessageActionBar.h"
#include "views/reading/MessageBodyView.h"
#include "views/reading/MessageDetailPanel.h"
#include "views/reading/MessageDetailView.h"
#include "views/reading/OpenMessageFind.h"

#include <gmock/gmock.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <cmath>

namespace main_window_reading_pane_test {

using namespace tavix;
using namespace tavix::test;

TEST(MainWindowReadingPane, ShowsTheSelectedMessageInTheDetailColumnAndFindsInIt)
{
    MailStore store;
    store.enableDemoMode();
    MainWindow window(store);
    window.show();
    MessageDetailView *pane = window.readingPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_FALSE(pane->showsMessage());

    store.selectMessage(QStringLiteral("demo-1"));
    EXPECT_TRUE(pane->showsMessage());
    window.command(QStringLiteral("Find in Message"))->trigger();
    EXPECT_TRUE(pane->panel()->find().presented());
    EXPECT_TRUE(pane->panel()->findBar()->isVisible());
}

namespace {

const QString screenshotDir = QStringLiteral(TAVIX_SCREENSHOT_DIR);

// Whether that area of the image holds more than one colour: text or blocks drawn over the page.
bool showsContent(const QImage &image, const QRect &area)
{
    const QRect inside = area.intersected(image.rect());
    if (inside.isEmpty())
        return false;
    const QRgb background = image.pixel(inside.topLeft());
    for (int y = inside.top(); y <= inside.bottom(); y += 2)
        for (int x = inside.left(); x <= inside.right(); x += 2)
            if (image.pixel(x, y) != background)
                return true;
    return false;
}

// Switches the appearance, which loads the open message's body again, and waits until the engine
// has painted the new document and its fitted height has settled. The body must already be on
// screen, so that the watch starts before the load it waits for.
void showPaintedBody(MailStore &store, MainWindow &window, AppAppearance appearance)
{
    MailHTMLView *html = window.readingPane()->panel()->body()->htmlView();
    ASSERT_NE(html, nullptr);
    QStringList paintedDocuments;
    const QMetaObject::Connection watch = QObject::connect(html, &MailHTMLView::documentPainted, html, [&] {
        paintedDocuments.append(html->loadedDocument());
    });
    store.setAppearance(appearance);
    const QString scheme = QStringLiteral("<meta name=\"color-scheme\" content=\"") + rawValue(appearance);
    const bool painted = QTest::qWaitFor(
        [&] { return !paintedDocuments.isEmpty() && paintedDocuments.constLast().contains(scheme); }, 30000);
    QObject::disconnect(watch);
    ASSERT_TRUE(painted) << rawValue(appearance).toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return html->height() == static_cast<int>(std::ceil(html->contentHeight())); }, 10000));
    // The engine draws the resized page a frame or two after it was given its height.
    QTest::qWait(250);
}

// Saves the window with the message open, in both appearances, once each body has been painted.
void saveWithMessageOpen(MailStore &store, MainWindow &window, const QString &id, const QString &name)
{
    QDir().mkpath(screenshotDir);
    window.resize(1200, 760);
    // Opened in dark, so that the light screenshot waits on a load it watched from its start.
    store.setAppearance(AppAppearance::dark);
    store.selectMessage(id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.readingPane()->panel()->body()->htmlView() != nullptr; }, 10000));
    for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        showPaintedBody(store, window, appearance);
        if (testing::Test::HasFatalFailure())
            return;
        const QImage shot = window.grab().toImage();
        const MailHTMLView *html = window.readingPane()->panel()->body()->htmlView();
        const QRect body(html->mapTo(&window, QPoint()), html->size());
        EXPECT_TRUE(showsContent(shot, body)) << name.toStdString() << " " << rawValue(appearance).toStdString();
        const QString path = screenshotDir + QLatin1Char('/') + name + QLatin1Char('-') + rawValue(appearance)
                             + QStringLiteral(".png");
        // The mail keeps its own colours: a newsletter may be light in dark.
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(window, path, ViewEnvironment::palette(&window),
                                                       {.lightOnPurpose = {html}}));
    }
}

} // namespace

TEST(MainWindowReadingPane, SavesScreenshotsWithAMessageOpenInBothAppearances)
{
    const KeptSettings kept{appearanceSetting, layoutModeSetting};
    MailStore store;
    store.enableDemoMode();
    MainWindow window(store);
    window.show();
    saveWithMessageOpen(store, window, QStringLiteral("demo-1"), QStringLiteral("main-window-message"));
    EXPECT_TRUE(window.readingPane()->panel()->actionBar()->button(QStringLiteral("Reply"))->isVisible());
}

namespace {

// A newsletter as senders style them: a coloured masthead, headings, a highlighted block, a
// button-like link and a small-print footer; no images.
const char newsletterHTML[] = R"HTML(
<div style="background:#eef2f7;padding:16px 0;font-family:Helvetica,Arial,sans-serif">
<table width="560" cellpadding="0" cellspacing="0" style="margin:0 auto;background:#ffffff;border-radius:10px">
<tr><td style="background:#234b6e;color:#ffffff;padding:18px 26px;border-radius:10px 10px 0 0">
<div style="font-size:11px;letter-spacing:2px;text-transform:uppercase;color:#a9d2f3">Riverside Library · Monthly</div>
<h1 style="font-size:21px;margin:6px 0 0;color:#ffffff">Late opening and a repair café</h1>
</td></tr>
<tr><td style="padding:14px 26px 18px;color:#2f3640;font-size:14px;line-height:1.5">
<p style="margin:0 0 12px">From next month the library stays open until 21:00 on Thursdays.</p>
<a href="https://example.com/library/events" style="display:inline-block;background:#e4572e;color:#ffffff;padding:9px 20px;border-radius:6px;text-decoration:none;font-weight:bold">See all events</a>
<div style="background:#fff4d6;border-left:4px solid #f0a500;padding:10px 14px;margin:14px 0 4px;border-radius:4px">
<strong>Reminder:</strong> loans taken out before 1 March are due back by the end of the month.
</div>
<h2 style="color:#234b6e;font-size:17px;margin:16px 0 4px">Repair café, every second Saturday</h2>
<p style="margin:0">Bring a lamp, a jacket or a bicycle light; volunteers help you fix it over a cup of tea.</p>
<h2 style="color:#234b6e;font-size:17px;margin:16px 0 4px">New reading rooms</h2>
<p style="margin:0">Forty desks with lamps and power, bookable for half a day at the front desk.</p>
</td></tr>
<tr><td style="padding:12px 26px;color:#8a929c;font-size:12px;border-top:1px solid #e3e7ec">
You receive this because you joined the library's mailing list.
<a href="https://example.com/library/unsubscribe" style="color:#8a929c">Unsubscribe</a>
</td></tr>
</table></div>)HTML";

// The test account's inbox: a newsletter, a three-message conversation and a few other letters.
class MainWindowOpenMail : public ActionStoreTest {
protected:
    void SetUp() override
    {
        ActionStoreTest::SetUp();
        // Start-up reads the account file, which holds none, and would take the demo mail if the
        // setting asked for it; the test account and its mail are given once it is done.
        UserDefaults::standard().remove(QStringLiteral("tavixmail.demoOptIn"));
        const auto startUp = start(store.bootstrap());
        ASSERT_TRUE(QTest::qWaitFor([&] { return startUp->done(); }, 20000));
        store.setAccounts({MailAccount::make({.id = actionAccount, .email = QStringLiteral("me@example.com"),
                                              .displayName = QStringLiteral("Me")})});
        store.setMessages(inbox());
        ASSERT_FALSE(store.needsOnboarding());
        window = std::make_unique<MainWindow>(store);
        window->show();
    }
    void TearDown() override
    {
        window.reset();
        ActionStoreTest::TearDown();
    }

    QList<MailMessage> inbox()
    {
        QList<MailMessage> all;
        all.append(mail(1, MailFolder::inbox, [](MailMessage &m) {
            m.fromName = QStringLiteral("Riverside Library");
            m.fromEmail = QStringLiteral("news@library.example");
            m.subject = QStringLiteral("Late opening and a repair café");
            m.preview = QStringLiteral("From next month the library stays open until 21:00 on Thursdays.");
            m.bodyHTML = QString::fromUtf8(newsletterHTML);
            m.bodyLoaded = true;
            m.date = m.date.addingSeconds(-600);
        }));
        const QStringList bodies = {
            QStringLiteral("<p>Hi both,</p><p>Could we move the planning call to Thursday? Wednesday is full of "
                           "interviews here.</p><p>Ana</p>"),
            QStringLiteral("<p>Thursday works for me. I'll bring the budget sheet and the list of open "
                           "questions from last time.</p><p>Ben</p>"),
            QStringLiteral("<p>Great, Thursday 10:00 it is. The invitation is on its way, with the room "
                           "and the call link.</p><p>Carol</p>")};
        const QStringList previews = {QStringLiteral("Hi both, Could we move the planning call to Thursday?"),
                                      QStringLiteral("Thursday works for me. I'll bring the budget sheet."),
                                      QStringLiteral("Great, Thursday 10:00 it is. The invitation is on its way.")};
        const QStringList senders = {QStringLiteral("Ana Silva"), QStringLiteral("Ben Okafor"),
                                     QStringLiteral("Carol Jones")};
        for (int i = 0; i < 3; ++i) {
            all.append(mail(10 + i, MailFolder::inbox, [&](MailMessage &m) {
                m.fromName = senders[i];
                m.fromEmail = senders[i].section(u' ', 0, 0).toLower() + QStringLiteral("@example.org");
                m.subject = i == 0 ? QStringLiteral("Planning call") : QStringLiteral("Re: Planning call");
                m.internetMessageId = QStringLiteral("<planning-%1@example.org>").arg(i);
                if (i > 0) {
                    m.inReplyTo = QStringLiteral("<planning-%1@example.org>").arg(i - 1);
                    m.references = {QStringLiteral("<planning-0@example.org>")};
                }
                m.bodyHTML = bodies[i];
                m.preview = previews[i];
                m.bodyLoaded = true;
                m.unread = i == 2;
                m.date = m.date.addingSeconds(-3600.0 * (3 - i));
            }));
        }
        all.append(mail(20, MailFolder::inbox, [](MailMessage &m) {
            m.fromName = QStringLiteral("Dan Meyer");
            m.fromEmail = QStringLiteral("dan@example.org");
            m.subject = QStringLiteral("Photos from the weekend");
            m.preview = QStringLiteral("Here are the ones from the lake, the rest follow tomorrow.");
            m.unread = false;
            m.date = m.date.addingSeconds(-86400);
        }));
        return all;
    }

    // The screenshots switch the saved appearance; it goes back after each test.
    const KeptSettings kept{appearanceSetting, layoutModeSetting};
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(MainWindowOpenMail, SavesScreenshotsOfANewsletterInBothAppearances)
{
    saveWithMessageOpen(store, *window, actionId(1), QStringLiteral("main-window-newsletter"));
    EXPECT_TRUE(window->readingPane()->showsMessage());
    EXPECT_TRUE(window->readingPane()->panel()->body()->htmlView()->loadedDocument().contains(
        QStringLiteral("See all events")));
}

TEST_F(MainWindowOpenMail, SavesScreenshotsOfAConversationInBothAppearances)
{
    const QString latest = actionId(12);
    ASSERT_EQ(store.threadMessages(*store.message(latest)).size(), 3);
    saveWithMessageOpen(store, *window, latest, QStringLiteral("main-window-conversation"));
    const QLabel *count = window->readingPane()->findChild<QLabel *>(QStringLiteral("conversationCount"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), QStringLiteral("3 messages in this conversation"));
}

namespace {

// Opens the message and waits until its body has loaded in the reading pane.
MailWebView *openBody(MailStore &store, MainWindow &window, const QString &id)
{
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        return nullptr;
    store.selectMessage(id);
    MessageBodyView *body = window.readingPane()->panel()->body();
    if (!QTest::qWaitFor([&] { return body->htmlView() && body->htmlView()->loadCount() > 0; }, 10000))
        return nullptr;
    QSignalSpy loaded(body->htmlView(), &MailHTMLView::documentLoaded);
    if (!loaded.wait(30000))
        return nullptr;
    return body->htmlView()->webView();
}

} // namespace

TEST_F(MainWindowOpenMail, KeysInTheMessageBodySelectItsTextAndStillWalkTheList)
{
    const QString id = actionId(1);
    MailWebView *web = openBody(store, *window, id);
    ASSERT_NE(web, nullptr);
    QWidget *surface = web->focusProxy();
    ASSERT_NE(surface, nullptr);
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(surface->width() / 2, 40));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == surface; }, 2000));

    QTest::keyClick(surface, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(store.multiSelectedIds().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return web->selectedText().contains(QStringLiteral("repair café")); }, 5000));

    // The body only shows mail, so Delete from it still deletes the open message.
    QTest::keyClick(surface, Qt::Key_Delete);
    ASSERT_TRUE(store.message(id));
    EXPECT_EQ(store.message(id)->folder, MailFolder::trash);
}

TEST_F(MainWindowOpenMail, EscapeInTheFindFieldClosesTheFindBar)
{
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    store.selectMessage(actionId(1));
    const QSet<QString> selected{actionId(10), actionId(11)};
    store.setMultiSelectedIds(selected);
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
    MessageDetailPanel *panel = window->readingPane()->panel();
    ASSERT_TRUE(panel->find().presented());
    QLineEdit *field = panel->findBar()->field();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 2000));
    QTest::keyClicks(field, QStringLiteral("library"));

    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(panel->find().presented());
    EXPECT_FALSE(panel->findBar()->isVisible());
    EXPECT_TRUE(panel->find().query().isEmpty());
    EXPECT_EQ(store.multiSelectedIds(), selected) << "the window's Escape is not the find field's";
}

} // namespace main_window_reading_pane_test
