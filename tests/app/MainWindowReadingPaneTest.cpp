#include "app/MainWindow.h"

#include "services/MailStore.h"
#include "views/FindBar.h"
#include "views/MailHTMLView.h"
#include "views/MessageActionBar.h"
#include "views/MessageBodyView.h"
#include "views/MessageDetailPanel.h"
#include "views/MessageDetailView.h"
#include "views/OpenMessageFind.h"

#include <gmock/gmock.h>

#include <QAction>
#include <QDir>
#include <QStackedWidget>
#include <QTest>

using namespace tavix;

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

TEST(MainWindowReadingPane, SavesScreenshotsWithAMessageOpenInBothAppearances)
{
    MailStore store;
    store.enableDemoMode();
    MainWindow window(store);
    window.show();
    store.selectMessage(QStringLiteral("demo-1"));
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        store.setAppearance(appearance);
        window.resize(1200, 760);
        // The pane draws the new palette once the queued change is delivered.
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.readingPane()->panel()->actionBar()->button(QStringLiteral("Reply"))->isVisible());
        const QString path = QStringLiteral(TAVIX_SCREENSHOT_DIR) + QStringLiteral("/main-window-message-") +
                             rawValue(appearance) + QStringLiteral(".png");
        EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
    }
}

namespace {

// A newsletter as senders style them: a coloured masthead, a headline, a card per story with a
// button, and a small-print footer.
const char newsletterHTML[] = R"HTML(
<div style="background:#f4f1ea;padding:24px 0;font-family:Georgia,serif">
<table width="600" cellpadding="0" cellspacing="0" style="margin:0 auto;background:#ffffff;border-radius:8px">
<tr><td style="background:#1f4e5f;color:#ffffff;padding:28px 32px;border-radius:8px 8px 0 0">
<div style="font-size:13px;letter-spacing:2px;text-transform:uppercase;color:#9fd3c7">The Harbour Weekly</div>
<div style="font-size:28px;font-weight:bold;margin-top:6px">Tide tables, new ferries and a lighthouse open day</div>
</td></tr>
<tr><td style="padding:24px 32px;color:#333333;font-size:16px;line-height:1.6">
<p>Good morning! This week the harbour authority published the summer timetable, and the old
lighthouse opens its doors to visitors for the first time in twelve years.</p>
<h2 style="color:#1f4e5f;font-size:20px;margin:20px 0 8px">Two new electric ferries</h2>
<p>From 1 June the crossing to the islands runs every 20 minutes, quieter and cleaner.</p>
<a href="https://example.com/ferries" style="display:inline-block;background:#e07a5f;color:#ffffff;padding:10px 20px;border-radius:6px;text-decoration:none;font-family:Arial,sans-serif">Read the timetable</a>
<h2 style="color:#1f4e5f;font-size:20px;margin:28px 0 8px">Lighthouse open day</h2>
<p>Climb the 114 steps on Saturday between 10:00 and 16:00. Entry is free; bring good shoes.</p>
</td></tr>
<tr><td style="padding:16px 32px;color:#888888;font-size:12px;font-family:Arial,sans-serif;border-top:1px solid #eeeeee">
You receive this because you subscribed at example.com. <a href="https://example.com/unsubscribe" style="color:#888888">Unsubscribe</a>
</td></tr>
</table></div>)HTML";

MailMessage extraMessage(const MailMessage &like, const char *id, const QString &subject, int minutesAgo)
{
    MailMessage m = like;
    m.id = QString::fromLatin1(id);
    m.subject = subject;
    m.attachments.clear();
    m.hasAttachments = false;
    m.date = Date::fromReferenceSeconds(like.date.referenceSeconds() - minutesAgo * 60.0);
    m.bodyLoaded = true;
    return m;
}

// Demo mail with a newsletter and a three-message conversation added beside it.
void addNewsletterAndConversation(MailStore &store)
{
    QList<MailMessage> all = store.messages();
    const MailMessage like = *store.message(QStringLiteral("demo-1"));
    MailMessage news = extraMessage(like, "shot-newsletter", QStringLiteral("This week at the harbour"), 5);
    news.fromName = QStringLiteral("The Harbour Weekly");
    news.fromEmail = QStringLiteral("news@harbour.example");
    news.bodyHTML = QString::fromUtf8(newsletterHTML);
    all.append(news);

    const QStringList bodies{QStringLiteral("<p>Shall we move the planning call to Thursday at 10?</p>"),
                             QStringLiteral("<p>Thursday works for me. I'll bring the budget sheet.</p>"),
                             QStringLiteral("<p>Great, Thursday 10:00 it is. Invitation on its way.</p>")};
    for (int i = 0; i < 3; ++i) {
        MailMessage part = extraMessage(like, QStringLiteral("shot-thread-%1").arg(i).toLatin1().constData(),
                                        i == 0 ? QStringLiteral("Planning call") : QStringLiteral("Re: Planning call"),
                                        60 - i * 20);
        part.internetMessageId = QStringLiteral("<thread-%1@example.com>").arg(i);
        if (i > 0) {
            part.inReplyTo = QStringLiteral("<thread-%1@example.com>").arg(i - 1);
            part.references = {QStringLiteral("<thread-0@example.com>")};
        }
        part.bodyHTML = bodies[i];
        all.append(part);
    }
    store.setMessages(all);
}

// Opens the message and saves the window once its body has been painted, in both appearances.
void saveWithMessageOpen(MailStore &store, MainWindow &window, const QString &id, const QString &name)
{
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    store.selectMessage(id);
    for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        store.setAppearance(appearance);
        window.resize(1200, 760);
        QCoreApplication::processEvents();
        MessageBodyView *body = window.readingPane()->panel()->body();
        ASSERT_TRUE(QTest::qWaitFor([&] { return body->htmlView() != nullptr; }, 10000));
        // Each appearance loads its own document; the grab waits for its first frame.
        const QString scheme = QStringLiteral("color-scheme\" content=\"") + rawValue(appearance);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return body->htmlView()->loadedDocument().contains(scheme) && body->htmlView()->documentHasPainted();
            },
            30000));
        QTest::qWait(300); // the fitted height settles
        const QString path = QStringLiteral(TAVIX_SCREENSHOT_DIR) + QLatin1Char('/') + name + QLatin1Char('-')
                             + rawValue(appearance) + QStringLiteral(".png");
        EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
    }
}

} // namespace

TEST(MainWindowReadingPane, SavesScreenshotsOfANewsletterAndAConversationInBothAppearances)
{
    MailStore store;
    store.enableDemoMode();
    addNewsletterAndConversation(store);
    MainWindow window(store);
    window.show();
    saveWithMessageOpen(store, window, QStringLiteral("shot-newsletter"), QStringLiteral("main-window-newsletter"));
    saveWithMessageOpen(store, window, QStringLiteral("shot-thread-2"), QStringLiteral("main-window-conversation"));
    EXPECT_EQ(store.threadMessages(*store.message(QStringLiteral("shot-thread-2"))).size(), 3);
}
