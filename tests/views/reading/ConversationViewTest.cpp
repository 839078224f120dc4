/*
 * Checks how the reading pane shows a mail thread: one part per message, newest at the top, with
 * bodies and header cards that can appear later than the parts. The tests fill the store, select a
 * message, and then read the state of the panel inside a real, shown MessageDetailView. Structure
 * is mostly checked right after the selection, while bodies, documents and downloads are awaited
 * with a time limit because they arrive through the event loop. The long-thread tests use a
 * shorter pane, so that parts far down stay without body or card until they scroll in. The pane,
 * the store and the replaced button clock belong to the fixture and are set up anew for each test.
 */
#include "views/reading/ConversationPartView.h"
#include "views/reading/MessageDetailPanel.h"
#include "views/reading/MessageDetailView.h"

#include "ActionStore.h"
#include "WebPageWait.h"

#include "views/kit/DisplayControls.h"
#include "views/kit/InstantButton.h"
#include "views/reading/AddressLines.h"
#include "views/reading/FindBar.h"
#include "views/reading/MailHTMLView.h"
#include "views/reading/MailWebProfile.h"
#include "views/reading/MailWebView.h"
#include "views/reading/MessageActionBar.h"
#include "views/reading/MessageBodyView.h"
#include "views/reading/MessageHeaderCard.h"
#include "views/reading/OpenMessageFind.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QPointer>
#include <QTest>

#include <algorithm>

namespace conversation_view_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;

namespace {

// Gives the text of the first label with this object name that is not hidden inside root. The
// result is empty when no such label exists, and also when the label's text is empty, so a
// comparison with QString() covers both.
QString shownLabel(const QWidget *root, const QString &name)
{
    for (const QLabel *label : root->findChildren<QLabel *>(name)) {
        if (label->isVisibleTo(root))
            return label->text();
    }
    return {};
}

// A three-message conversation in the test account's inbox, Ana's first and Carol's last,
// with a letter from elsewhere.
class Conversation : public ActionStoreTest {
protected:
    void SetUp() override
    {
        ActionStoreTest::SetUp();
        // A stored value of this setting would outlive a single run, so it is removed before the
        // tests select anything.
        UserDefaults::standard().remove(QStringLiteral("tavixmail.autoArchiveOnOpen"));
        // Replaces the shared button clock with one that moves on by 1 at each reading: the first
        // reading gives 101, the next 102. Two clicks sent directly after one another therefore
        // never carry the same time.
        InstantButton::uptime() = [this] { return pressedAt += 1; };
        view.resize(760, 900);
        view.show();
    }
    void TearDown() override
    {
        // The replacement clock captures this fixture, so the saved one must be back before the
        // fixture is destroyed; otherwise the next reading would use a dead object.
        InstantButton::uptime() = savedUptime;
        ActionStoreTest::TearDown();
    }

    // Message i (0 oldest) of the conversation, with an HTML body unless the tweak says otherwise.
    MailMessage member(int i, const std::function<void(MailMessage &)> &tweak = {})
    {
        // The index i goes straight into these lists, so it must be 0, 1 or 2.
        static const QStringList senders = {QStringLiteral("Ana Silva"), QStringLiteral("Ben Okafor"),
                                            QStringLiteral("Carol Jones")};
        static const QStringList bodies = {QStringLiteral("<p>Could we move the planning call to Thursday?</p>"),
                                           QStringLiteral("<p>Thursday works; I will bring the budget sheet.</p>"),
                                           QStringLiteral("<p>Thursday 10:00 it is, the invitation follows.</p>")};
        // The uid is 10 + i, so the tests know Ana's message as 10, Ben's as 11 and Carol's as 12.
        return mail(10 + i, MailFolder::inbox, [&](MailMessage &m) {
            m.fromName = senders[i];
            m.fromEmail = senders[i].section(u' ', 0, 0).toLower() + QStringLiteral("@example.org");
            m.subject = i == 0 ? QStringLiteral("Planning call") : QStringLiteral("Re: Planning call");
            m.internetMessageId = QStringLiteral("<planning-%1@example.org>").arg(i);
            // A reply names the message just before it as its parent and the first message as its
            // reference. Message 2 thus answers planning-1 and refers to planning-0.
            if (i > 0) {
                m.inReplyTo = QStringLiteral("<planning-%1@example.org>").arg(i - 1);
                m.references = {QStringLiteral("<planning-0@example.org>")};
            }
            m.bodyHTML = bodies[i];
            m.bodyLoaded = true;
            // Dates rise with i: message 0 is three hours old, message 2 one hour old. The
            // newest-first order of the parts rests on this.
            m.date = now.addingSeconds(-3600.0 * (3 - i));
            // The tweak runs last, so it can override whatever was set above, including the id and
            // the folder.
            if (tweak)
                tweak(m);
        });
    }

    void showConversation(const std::function<void(MailMessage &)> &tweakMiddle = {})
    {
        // The tweak reaches the middle message only, uid 11. Uid 30 is outside the thread and
        // gives the tests a single message to switch to.
        store.setMessages({member(0), member(1, tweakMiddle), member(2), mail(30)});
    }

    MessageDetailPanel *panel() const { return view.panel(); }
    QList<ConversationPartView *> parts() const { return panel()->conversationParts(); }
    // Finds the part by message id, not by position. The result is null when the thread is not on
    // screen or the message has another id, as the draft in a later test does; most callers
    // dereference it directly, so they must have selected the thread first.
    ConversationPartView *part(qint64 uid) const
    {
        for (ConversationPartView *p : parts()) {
            if (p->messageId() == actionId(uid))
                return p;
        }
        return nullptr;
    }
    // Compares with the current selection, so it turns false again as soon as another message is
    // selected, until the panel reports that one as revealed.
    bool revealed() const { return panel()->revealedThreadId() == store.selectedMessageId(); }

    double pressedAt = 100;
    // Initialised when the fixture is constructed, before SetUp replaces the clock, so it holds
    // the clock that TearDown must put back.
    std::function<double()> savedUptime = InstantButton::uptime();
    // Constructed before SetUp and destroyed after TearDown, so the pane sees the whole test.
    MessageDetailView view{store};
};

} // namespace

TEST_F(Conversation, ShowsEveryMessageNewestFirstWithTheOpenOneOutlined)
{
    showConversation();
    // Opened in the middle: the outline follows the open message, not the position.
    store.selectMessage(actionId(11));

    EXPECT_EQ(shownLabel(&view, QStringLiteral("conversationCount")), QStringLiteral("3 messages in this conversation"));
    QStringList senders;
    QList<bool> dividers;
    QList<bool> outlines;
    // Read without any wait: the parts must be there as soon as selectMessage returns.
    for (ConversationPartView *p : parts()) {
        senders.append(shownLabel(p, QStringLiteral("senderLine")));
        dividers.append(p->divider() != nullptr);
        outlines.append(p->headerCard()->highlighted());
    }
    EXPECT_THAT(senders, ElementsAre(QStringLiteral("Carol Jones"), QStringLiteral("Ben Okafor"),
                                     QStringLiteral("Ana Silva")));
    // The top part has no divider; the two below it have one.
    EXPECT_THAT(dividers, ElementsAre(false, true, true));
    EXPECT_THAT(outlines, ElementsAre(false, true, false));
    // The conversation draws the cards: no card of the single layout above them.
    EXPECT_EQ(view.findChild<QWidget *>(QStringLiteral("messageHeader"))->findChild<MessageHeaderCard *>(), nullptr);

    // A single message goes back to the single layout, without a count.
    store.selectMessage(actionId(30));
    // A thread of one message creates no parts at all; the panel's own body view shows it instead.
    EXPECT_TRUE(parts().isEmpty());
    EXPECT_EQ(shownLabel(&view, QStringLiteral("conversationCount")), QString());
    EXPECT_NE(panel()->body(), nullptr);
    EXPECT_TRUE(panel()->body()->isVisibleTo(&view));
}

TEST_F(Conversation, OnlyTheOpenMessagesBodyStartsAndTheOthersFollowAfterTheReveal)
{
    showConversation();
    // Started before the selection, so the elapsed time covers the whole wait for the reveal and
    // can be compared with revealFrameWaitMs.
    QElapsedTimer clock;
    clock.start();
    store.selectMessage(actionId(12));
    ASSERT_EQ(parts().size(), 3);
    // Before the event loop runs, only the open message may have a body view. The other two must
    // still be null, so that they do not compete with the message the user asked for.
    EXPECT_NE(part(12)->body(), nullptr);
    EXPECT_EQ(part(11)->body(), nullptr);
    EXPECT_EQ(part(10)->body(), nullptr);

    ASSERT_TRUE(QTest::qWaitFor([&] { return revealed(); }, 2000));
    // Not before the open message's document is on screen, unless the engine keeps it too long.
    EXPECT_TRUE(!part(12)->body()->awaitsFirstFrame() || clock.elapsed() >= MessageDetailPanel::revealFrameWaitMs);
    // There is no extra wait here: once the panel reports the reveal, the other two parts must
    // already have their bodies.
    EXPECT_NE(part(11)->body(), nullptr);
    EXPECT_NE(part(10)->body(), nullptr);
    // The open message's part keeps the body view it started with.
    EXPECT_EQ(panel()->body(), part(12)->body());
}

TEST_F(Conversation, LeavingBeforeTheRevealStartsNoneOfTheOtherBodies)
{
    showConversation();
    store.selectMessage(actionId(12));
    // The event loop does not run between the two selections, so the first conversation is left
    // while its reveal is still pending.
    store.selectMessage(actionId(30));
    // Three times the delay gives a reveal left over from the first selection ample time to fire;
    // it would then show up as a wrong revealedThreadId.
    QTest::qWait(3 * MessageDetailPanel::revealDelayMs);
    EXPECT_EQ(panel()->revealedThreadId(), actionId(30));

    // Back in the conversation, the wait starts again from its open message.
    store.selectMessage(actionId(10));
    // Uid 12 was the open message the first time, but now it is one of the others, so its body has
    // to wait for the new reveal.
    EXPECT_EQ(part(12)->body(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return part(12)->body() != nullptr; }, 2000));
}

TEST_F(Conversation, GoingFromOneConversationToAnotherKeepsThePanelsOwnBodyView)
{
    showConversation();
    QList<MailMessage> all = store.messages();
    // Adds a second thread, uids 40 and 41, twenty and ten minutes old. Its reply carries
    // inReplyTo alone, without references.
    for (int i = 0; i < 2; ++i) {
        all.append(mail(40 + i, MailFolder::inbox, [&](MailMessage &m) {
            m.subject = QStringLiteral("Lunch");
            m.internetMessageId = QStringLiteral("<lunch-%1@example.org>").arg(i);
            if (i > 0)
                m.inReplyTo = QStringLiteral("<lunch-0@example.org>");
            m.bodyHTML = QStringLiteral("<p>Lunch at noon?</p>");
            m.bodyLoaded = true;
            m.date = now.addingSeconds(-600.0 * (2 - i));
        }));
    }
    store.setMessages(all);
    store.selectMessage(actionId(30));
    // The body view in use for the single message. The panel must keep this very object through
    // each switch below, so the test compares addresses.
    MessageBodyView *warm = panel()->body();

    // The order covers the different moves: from a single message into a thread, between two
    // threads in both directions, back to a single message, and into a thread again.
    for (const qint64 uid : {12, 41, 10, 30, 11}) {
        store.selectMessage(actionId(uid));
        EXPECT_EQ(panel()->body(), warm) << uid;
        EXPECT_TRUE(QTest::qWaitFor([&] { return revealed(); }, 2000)) << uid;
        // Parts that were given up with deleteLater are really destroyed here. If the kept body
        // view were still a child of one of them, it would go with it and the next round would
        // notice.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // The last uid was 11, so the planning thread with its three parts is on screen.
    EXPECT_EQ(parts().size(), 3);
    EXPECT_TRUE(warm->isVisibleTo(&view));
}

// One kind of message content and whether a part that is not open should show a body for it. The
// name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct BodyCase {
    const char *name;
    std::function<void(MailMessage &)> tweak;
    bool showsBody;
};

class ConversationBodies : public Conversation, public testing::WithParamInterface<BodyCase> {};

TEST_P(ConversationBodies, AnotherMessageShowsABodyOnlyWhenItHasOne)
{
    showConversation(GetParam().tweak);
    // Opens uid 12 so that the tweaked message, uid 11, is judged as one of the others; the open
    // message is not what this test covers.
    store.selectMessage(actionId(12));
    ASSERT_TRUE(QTest::qWaitFor([&] { return revealed(); }, 2000));
    EXPECT_EQ(part(11)->body() != nullptr, GetParam().showsBody);
}

// HTML counts as a body even while bodyLoaded is false, whereas plain text counts only once it is
// loaded. Loaded text that is nothing but style rules gives no body, and a message with
// attachments gets a body view although its own body is not loaded.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConversationBodies,
    testing::Values(
        BodyCase{"htmlNotYetLoaded", [](MailMessage &m) { m.bodyLoaded = false; }, true},
        BodyCase{"plainNotYetLoaded",
                 [](MailMessage &m) {
                     m.bodyHTML.reset();
                     m.bodyText = QStringLiteral("Thursday works for me.");
                     m.bodyLoaded = false;
                 },
                 false},
        BodyCase{"plainLoaded",
                 [](MailMessage &m) {
                     m.bodyHTML.reset();
                     m.bodyText = QStringLiteral("Thursday works for me.");
                 },
                 true},
        BodyCase{"leakedStyleSheet",
                 [](MailMessage &m) {
                     m.bodyHTML.reset();
                     // bodyLoaded stays true from member(), so it is the text itself that must
                     // lead to no body here.
                     m.bodyText = QStringLiteral(".header { color: #333; } .footer { margin: 0; } td { padding: 4px; }");
                 },
                 false},
        BodyCase{"attachmentsWithoutBody",
                 [](MailMessage &m) {
                     m.bodyHTML.reset();
                     m.bodyLoaded = false;
                     m.hasAttachments = true;
                 },
                 true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Conversation, APlainBodyThatArrivesLaterShowsAtOnce)
{
    showConversation([](MailMessage &m) {
        m.bodyHTML.reset();
        m.bodyText = QStringLiteral("Thursday works for me.");
        m.bodyLoaded = false;
    });
    store.selectMessage(actionId(12));
    ASSERT_TRUE(QTest::qWaitFor([&] { return revealed(); }, 2000));
    // Without this check the last line would prove nothing, since the body could have been there
    // from the start.
    ASSERT_EQ(part(11)->body(), nullptr);
    // Only the flag changes; the text was there before. The part must react within this call, as
    // the next line looks without waiting.
    store.updateMessage(store.messagePosition(actionId(11)), [](MailMessage &m) { m.bodyLoaded = true; });
    EXPECT_NE(part(11)->body(), nullptr);
}

TEST_F(Conversation, QuotedTextShowsOnlyUnderAForwardedOrOriginalMessageMarker)
{
    // The quoted part follows a forwarding marker, so it is the content of the message and must
    // stay in the document.
    store.setMessages({member(0, [](MailMessage &m) {
                           m.bodyHTML.reset();
                           m.bodyText = QStringLiteral("Passing this on.\n\n---------- Forwarded message ---------\n"
                                                       "From: Dan\n\nThe venue notes are attached.");
                       }),
                       member(1, [](MailMessage &m) {
                           // Here the quote follows an "On … wrote:" line at the end of the
                           // message, so it is cut and Ben's own sentence remains.
                           m.bodyHTML.reset();
                           m.bodyText = QStringLiteral("Thursday works for me.\n\nOn Mon, 2 Mar 2026, Ana Silva "
                                                       "wrote:\n> Could we move the planning call?");
                       }),
                       member(2)});
    store.selectMessage(actionId(12));
    ASSERT_TRUE(QTest::qWaitFor([&] { return revealed(); }, 2000));
    // Gives an empty string while the part has no body or no HTML view, so it can be polled before
    // the document exists.
    const auto document = [&](qint64 uid) {
        MessageBodyView *body = part(uid)->body();
        return body && body->htmlView() ? body->htmlView()->loadedDocument() : QString();
    };
    // Both documents must be present first: the check below that a sentence is missing would also
    // pass on an empty document.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !document(10).isEmpty() && !document(11).isEmpty(); }, 30000));
    EXPECT_TRUE(document(10).contains(QStringLiteral("The venue notes are attached.")));
    EXPECT_TRUE(document(11).contains(QStringLiteral("Thursday works for me.")));
    EXPECT_FALSE(document(11).contains(QStringLiteral("Could we move the planning call?")));
}

// An answer written below the quote is the writer's own text: the cards show it, and its quote with it.
TEST_F(Conversation, AnAnswerBelowTheQuoteShowsWhole)
{
    store.setMessages({member(0),
                       member(1, [](MailMessage &m) {
                           m.bodyHTML.reset();
                           // The same "> " quoting as in a reply, but with the writer's text after
                           // it. Cutting from the quote to the end would lose the answer and leave
                           // just "Hi,".
                           m.bodyText = QStringLiteral("Hi,\n\n> Could we move the planning call to Thursday?\n\n"
                                                       "I agree with the above, Thursday suits me.\n\nBen");
                       }),
                       member(2, [](MailMessage &m) {
                           // The HTML form of the same case, in the open message this time: the
                           // answer stands after the blockquote.
                           m.bodyHTML = QStringLiteral("<div>On Tue, Ben wrote:</div><blockquote>Thursday suits me."
                                                       "</blockquote><div>Then 10:00 it is.</div>");
                       })});
    store.selectMessage(actionId(12));
    ASSERT_TRUE(QTest::qWaitFor([&] { return revealed(); }, 2000));
    const auto document = [&](qint64 uid) {
        MessageBodyView *body = part(uid)->body();
        return body && body->htmlView() ? body->htmlView()->loadedDocument() : QString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !document(11).isEmpty() && !document(12).isEmpty(); }, 30000));
    EXPECT_TRUE(document(11).contains(QStringLiteral("I agree with the above, Thursday suits me.")));
    EXPECT_TRUE(document(11).contains(QStringLiteral("Could we move the planning call to Thursday?")));
    EXPECT_TRUE(document(12).contains(QStringLiteral("Then 10:00 it is.")));
    EXPECT_TRUE(document(12).contains(QStringLiteral("Thursday suits me.")));
}

TEST_F(Conversation, FindSearchesTheOpenMessageOnly)
{
    showConversation();
    store.selectMessage(actionId(12));
    ASSERT_TRUE(QTest::qWaitFor([&] { return revealed(); }, 2000));
    // A document handed to a view has only started loading: until the engine holds all of it,
    // every search finds nothing, and "Not found" would prove nothing.
    const auto loaded = [&](qint64 uid) {
        MessageBodyView *body = part(uid)->body();
        if (!body || !body->htmlView() || body->htmlView()->loadedDocument().isEmpty())
            return false;
        QWebEnginePage *page = body->htmlView()->webView()->page();
        return page->url().scheme() == QLatin1String(MailWebProfile::schemeName)
            && evaluate(page, QStringLiteral("document.readyState")).toString() == QStringLiteral("complete");
    };
    // Waits for the other two messages as well, so that a later "Not found" means they were left
    // out of the search, not that they were still loading.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(10) && loaded(11) && loaded(12); }, engineDeadline));
    OpenMessageFind &find = panel()->find();
    EXPECT_EQ(find.attachedWebView(), part(12)->body()->htmlView()->webView());

    // Typed into the find bar: text of another message of the thread is not found.
    find.present();
    QLineEdit *field = panel()->findBar()->field();
    // These words stand in Ben's message, uid 11, which is on screen but not open.
    QTest::keyClicks(field, QStringLiteral("budget sheet"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return find.statusText() == QStringLiteral("Not found"); }, 10000));
    // Without clearing, the next keys would be added to the old text and the search would be for
    // "budget sheetinvitation".
    field->clear();
    // Occurs once in Carol's message, the open one, hence exactly one match.
    QTest::keyClicks(field, QStringLiteral("invitation"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return find.statusText() == QStringLiteral("1 match"); }, 10000))
        << find.statusText().toStdString();
}

TEST_F(Conversation, ADraftInTheThreadOffersItsOwnEditAndSendUntilItIsSelected)
{
    // A draft in the middle of the thread: the reply headers from member() stay, but folder and id
    // are those of the drafts folder. Looking it up as uid 11 in the inbox would miss it, so the
    // test searches the parts by draft.id.
    MailMessage draft = member(1, [](MailMessage &m) {
        m.folder = MailFolder::drafts;
        m.id = actionId(11, MailFolder::drafts);
        m.fromName = QStringLiteral("Me");
        m.fromEmail = QStringLiteral("me@example.com");
        m.to = QStringLiteral("carol@example.org");
        m.unread = false;
    });
    store.setMessages({member(0), draft, member(2)});
    store.selectMessage(actionId(12));
    ConversationPartView *draftPart = nullptr;
    for (ConversationPartView *p : parts()) {
        if (p->messageId() == draft.id)
            draftPart = p;
    }
    ASSERT_NE(draftPart, nullptr);
    EXPECT_EQ(shownLabel(draftPart, QStringLiteral("draftLabel")), QStringLiteral("Draft"));
    const QList<TavixToolbarButton *> buttons = draftPart->findChildren<TavixToolbarButton *>();
    QStringList titles;
    for (const TavixToolbarButton *button : buttons)
        titles.append(button->text());
    // Checks number, order and titles together, so a further toolbar button in the draft's part
    // would fail here.
    EXPECT_THAT(titles, ElementsAre(QStringLiteral("Edit"), QStringLiteral("Send")));
    EXPECT_TRUE(draftPart->findChild<QWidget *>(QStringLiteral("draftActions"))->isVisibleTo(&view));
    EXPECT_EQ(part(12)->draftButton(QStringLiteral("Edit")), nullptr) << "only the draft has them";

    QTest::mouseClick(draftPart->draftButton(QStringLiteral("Edit")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.showCompose(); }, 5000));
    // The compose window must refer back to the draft it came from, not to the open message, uid
    // 12.
    EXPECT_EQ(store.composeDraft().sourceDraftMessageId, draft.id);
    EXPECT_EQ(store.composeDraft().subject, QStringLiteral("Re: Planning call"));

    // Selected, the draft's card leaves the buttons to the action bar.
    store.selectMessage(draft.id);
    // The part is looked up again because the selection may have replaced the parts, and the
    // earlier pointer could then belong to an old one.
    for (ConversationPartView *p : parts()) {
        if (p->messageId() == draft.id)
            draftPart = p;
    }
    EXPECT_EQ(draftPart->draftButton(QStringLiteral("Edit")), nullptr);
    EXPECT_EQ(shownLabel(draftPart, QStringLiteral("draftLabel")), QString());
    EXPECT_NE(panel()->actionBar()->button(QStringLiteral("Send")), nullptr);
    EXPECT_NE(panel()->actionBar()->button(QStringLiteral("Edit")), nullptr);
}

TEST_F(Conversation, EachCardsButtonsActOnItsOwnMessage)
{
    // The Cc is set on Ben's message alone, which lets the clipboard check below tell its
    // addresses from those of the other cards.
    showConversation([](MailMessage &m) { m.cc = QStringLiteral("dan@example.org"); });
    store.selectMessage(actionId(12));

    // The action bar acts on the open message only.
    QTest::mouseClick(panel()->actionBar()->button(QStringLiteral("Star")), Qt::LeftButton);
    EXPECT_TRUE(current(actionId(12)).starred);
    EXPECT_FALSE(current(actionId(11)).starred);
    EXPECT_FALSE(current(actionId(10)).starred);

    // Each card copies its own message's addresses.
    auto *copy = part(11)->findChild<CopyMessageAddressesButton *>(QStringLiteral("copyAddresses"));
    ASSERT_NE(copy, nullptr);
    QTest::mouseClick(copy, Qt::LeftButton);
    const QString copied = QGuiApplication::clipboard()->text();
    // Ben's card must copy his address and his Cc, while Carol, the sender of the open message,
    // must not appear.
    EXPECT_TRUE(copied.contains(QStringLiteral("ben@example.org")));
    EXPECT_TRUE(copied.contains(QStringLiteral("dan@example.org")));
    EXPECT_FALSE(copied.contains(QStringLiteral("carol@example.org")));

    // Archiving the open message leaves the rest of the conversation where it was.
    QTest::mouseClick(panel()->actionBar()->button(QStringLiteral("Archive")), Qt::LeftButton);
    // The message is still found under its inbox id after the move; only its folder has changed.
    EXPECT_EQ(current(actionId(12)).folder, MailFolder::archive);
    EXPECT_EQ(current(actionId(11)).folder, MailFolder::inbox);
}

TEST_F(Conversation, AnotherMessagesAttachmentRowEndsWhenItsDownloadEnds)
{
    // The account has no sign-in, so the download ends at once without the files.
    showConversation([](MailMessage &m) { m.hasAttachments = true; });
    store.selectMessage(actionId(12));
    const auto rowText = [&] { return shownLabel(part(11), QStringLiteral("attachmentLoadingText")); };
    // Read before the event loop runs again, so the row is caught in its loading state although
    // the download fails at once.
    EXPECT_EQ(rowText(), QStringLiteral("Loading attachment…"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowText() == QStringLiteral("The attachments could not be loaded."); },
                                10000));

    // Files that arrive replace the row.
    store.updateMessage(store.messagePosition(actionId(11)), [](MailMessage &m) {
        // A file in the list ends the failure text too: the row disappears within this call and
        // the file's name takes its place.
        m.attachments = {{.id = QStringLiteral("a1"), .filename = QStringLiteral("budget.xlsx"), .size = 4096}};
    });
    EXPECT_EQ(rowText(), QString());
    EXPECT_EQ(shownLabel(part(11), QStringLiteral("attachmentName")), QStringLiteral("budget.xlsx"));
}

// A long thread in a short pane: only the parts near the view load their bodies at first.
class LongConversation : public Conversation {
protected:
    // Twelve messages, so a thread from uid 100 runs to 111. The newest, at the top, is firstUid +
    // length - 1.
    static constexpr int length = 12;

    void SetUp() override
    {
        Conversation::SetUp();
        // Set after the base SetUp, which makes the pane 900 high; the lower height leaves most of
        // the thread below the view.
        view.resize(760, 640);
    }

    // Messages 100.. (oldest first) of one thread, or 200.. of another.
    QList<MailMessage> thread(qint64 firstUid, const QString &topic)
    {
        QList<MailMessage> messages;
        for (int i = 0; i < length; ++i) {
            messages.append(mail(firstUid + i, MailFolder::inbox, [&](MailMessage &m) {
                m.subject = (i == 0 ? QString() : QStringLiteral("Re: ")) + topic;
                // The topic is part of the message ids, so two topics give two separate threads.
                // It must not contain markers such as %2, because the following arg() would
                // replace them.
                m.internetMessageId = QStringLiteral("<%1-%2@example.org>").arg(topic).arg(i);
                if (i > 0) {
                    m.inReplyTo = QStringLiteral("<%1-%2@example.org>").arg(topic).arg(i - 1);
                    m.references = {QStringLiteral("<%1-0@example.org>").arg(topic)};
                }
                // The number and topic let a test recognise whose document a view holds.
                // repeated(8) applies to the second paragraph only, so the note itself occurs
                // once.
                m.bodyHTML = QStringLiteral("<p>Note %1 about %2.</p>").arg(i).arg(topic)
                             + QStringLiteral("<p>More detail follows in the next paragraph.</p>").repeated(8);
                m.bodyLoaded = true;
                m.date = now.addingSeconds(-3600.0 * (length - i));
            }));
        }
        return messages;
    }

    int partsWithBodies() const
    {
        const QList<ConversationPartView *> shown = parts();
        return int(std::count_if(shown.cbegin(), shown.cend(),
                                 [](const ConversationPartView *p) { return p->body() != nullptr; }));
    }
    // Parts without a body count as settled, and so does an empty conversation. Callers therefore
    // also ask for partsWithBodies() > 1.
    bool documentsSettled() const
    {
        const QList<ConversationPartView *> shown = parts();
        return std::all_of(shown.cbegin(), shown.cend(), [](const ConversationPartView *p) {
            return !p->body() || p->body()->shown() == MessageBodyView::Shown::document;
        });
    }
};

TEST_F(LongConversation, APartScrolledIntoViewGetsItsBody)
{
    store.setMessages(thread(100, QStringLiteral("Budget")));
    store.selectMessage(actionId(100 + length - 1));
    // More than one body means that the others have started to load, not just the open message's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return revealed() && partsWithBodies() > 1; }, 2000));
    ASSERT_EQ(parts().size(), length);
    EXPECT_LT(partsWithBodies(), length) << "parts far below the view wait";
    // The last part is the oldest message, uid 100, at the far end of the thread.
    ASSERT_EQ(parts().last()->body(), nullptr);

    // Paged down with the keyboard to the oldest message.
    QScrollArea *scroll = panel()->scrollArea();
    scroll->setFocus();
    // The page limit ends the loop even if the body never comes; the short wait lets the event
    // loop do the work that follows a scroll.
    for (int page = 0; page < 200 && parts().last()->body() == nullptr; ++page) {
        QTest::keyClick(scroll, Qt::Key_PageDown);
        QTest::qWait(5);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return parts().last()->body() != nullptr; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        MessageBodyView *body = parts().last()->body();
        return body && body->htmlView() && body->htmlView()->loadedDocument().contains(QStringLiteral("Note 0 about"));
    }, 30000));
    // Scrolled back up, the parts keep what they loaded.
    const int loaded = partsWithBodies();
    // Stops at the top or after 200 pages, whichever comes first.
    for (int page = 0; page < 200 && scroll->verticalScrollBar()->value() > 0; ++page)
        QTest::keyClick(scroll, Qt::Key_PageUp);
    QTest::qWait(50);
    EXPECT_EQ(partsWithBodies(), loaded);
}

TEST_F(LongConversation, AnotherConversationReusesTheWebViewsOfTheOneBefore)
{
    QList<MailMessage> all = thread(100, QStringLiteral("Budget"));
    all.append(thread(200, QStringLiteral("Offsite")));
    store.setMessages(all);
    store.selectMessage(actionId(100 + length - 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return revealed() && partsWithBodies() > 1 && documentsSettled(); }, 30000));
    // How many bodies have loaded when this is read depends on the machine's speed, so the test
    // follows the web views themselves: those of the first conversation live on in the second.
    QList<QPointer<MailWebView>> before;
    for (MailWebView *webView : view.findChildren<MailWebView *>())
        before.append(webView);
    // The check below expects every earlier web view to survive, so their number has to fit within
    // spareBodyLimit for the test to mean anything.
    ASSERT_LE(before.size(), MessageDetailPanel::spareBodyLimit);

    store.selectMessage(actionId(200 + length - 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return revealed() && partsWithBodies() > 1 && documentsSettled(); }, 30000));
    // A view handed to deleteLater would still look alive; after this its QPointer is null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<MailWebView> &webView : std::as_const(before))
        EXPECT_FALSE(webView.isNull()) << "a web view of the conversation before was deleted, not reused";
    // Message 11 is the newest of the second thread, uid 211, the one just opened.
    const QString open = panel()->body()->htmlView()->loadedDocument();
    EXPECT_TRUE(open.contains(QStringLiteral("Note 11 about Offsite"))) << "no document of the thread before";
    // A reused web view must also have received the new document; one still holding a "Budget"
    // note would fail here.
    for (ConversationPartView *p : parts()) {
        if (p->body()) {
            EXPECT_TRUE(p->body()->htmlView()->loadedDocument().contains(QStringLiteral("about Offsite")));
        }
    }
}

// Whether every part that shows in the viewport shows its card, not the stand-in kept for it.
bool everyPartInViewHasItsCard(const MessageDetailPanel *panel)
{
    const QWidget *viewport = panel->scrollArea()->viewport();
    for (ConversationPartView *p : panel->conversationParts()) {
        // The part's rectangle in viewport coordinates: a part scrolled off the top has a negative
        // y and does not intersect. Parts outside the view may lack a card.
        const QRect area(p->mapTo(viewport, QPoint(0, 0)), p->size());
        if (area.intersects(viewport->rect()) && !p->headerCard())
            return false;
    }
    return true;
}

TEST_F(LongConversation, CardsFarBelowTheViewAreBuiltAsTheyScrollIn)
{
    QList<MailMessage> messages = thread(100, QStringLiteral("Budget"));
    // Index 1 is uid 101, the second oldest. Its Cc is there from the start, while its sender
    // changes later, so both must be right when the card is finally built.
    messages[1].cc = QStringLiteral("dan@example.org");
    store.setMessages(messages);
    store.selectMessage(actionId(100 + length - 1));
    // Applies the pending layout without running the whole event loop, so the parts have their
    // real positions before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ASSERT_EQ(parts().size(), length);
    EXPECT_NE(parts().first()->headerCard(), nullptr);
    EXPECT_EQ(parts().last()->headerCard(), nullptr) << "the oldest message is far below the view";
    EXPECT_NE(parts().last()->findChild<QWidget *>(QStringLiteral("headerCardStandIn")), nullptr);
    EXPECT_TRUE(everyPartInViewHasItsCard(panel()));

    // A change to a message while its part stands in shows once its card is built.
    store.updateMessage(store.messagePosition(actionId(101)), [](MailMessage &m) { m.fromName = QStringLiteral("Erin Park"); });

    // Paged down with the keyboard: no part is ever drawn with its stand-in.
    QScrollArea *scroll = panel()->scrollArea();
    scroll->setFocus();
    QScrollBar *bar = scroll->verticalScrollBar();
    // The maximum is read again in each round, since cards and bodies that arrive on the way can
    // change the height of the thread.
    for (int page = 0; page < 200 && bar->value() < bar->maximum(); ++page) {
        QTest::keyClick(scroll, Qt::Key_PageDown);
        EXPECT_TRUE(everyPartInViewHasItsCard(panel())) << "page " << page;
        QCoreApplication::processEvents();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ConversationPartView *second = part(101);
    ASSERT_NE(second->headerCard(), nullptr);
    EXPECT_EQ(shownLabel(second, QStringLiteral("senderLine")), QStringLiteral("Erin Park"));
    EXPECT_EQ(shownLabel(second, QStringLiteral("ccLine")), QStringLiteral("Cc dan@example.org"));
    EXPECT_EQ(second->findChild<QWidget *>(QStringLiteral("headerCardStandIn")), nullptr);

    // Back at the top, the cards built on the way stay.
    bar->setValue(0);
    QCoreApplication::processEvents();
    for (ConversationPartView *p : parts())
        EXPECT_NE(p->headerCard(), nullptr);
}

TEST_F(LongConversation, MovingToAnotherMessageOfTheThreadMovesTheOutlineToItsCard)
{
    store.setMessages(thread(100, QStringLiteral("Budget")));
    store.selectMessage(actionId(100 + length - 1));
    // Makes sure that the oldest card is not built yet; otherwise the next step would show
    // nothing.
    ASSERT_EQ(parts().last()->headerCard(), nullptr);

    // The oldest message, at the far end of the thread, is opened: its own card is built at
    // once, wherever it stands, and it alone is outlined.
    store.selectMessage(actionId(100));
    ASSERT_NE(parts().last()->headerCard(), nullptr);
    // Compares in both directions: the opened card must be outlined and the newest one must have
    // lost its outline. Parts still standing in have no card to check.
    for (ConversationPartView *p : parts()) {
        if (p->headerCard()) {
            EXPECT_EQ(p->headerCard()->highlighted(), p->messageId() == actionId(100)) << p->messageId().toStdString();
        }
    }
    // The view stays at the top although the opened message is at the far end, so its card was
    // built without being scrolled in.
    EXPECT_EQ(panel()->scrollArea()->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(everyPartInViewHasItsCard(panel()));
}

TEST_F(LongConversation, ClosingThePaneWhileBodiesLoadIsSafe)
{
    store.setMessages(thread(100, QStringLiteral("Budget")));
    // A second pane on the same store, on the heap so that the test can delete it midway. The
    // fixture's own pane follows the same selection.
    auto *pane = new MessageDetailView(store);
    pane->resize(760, 640);
    pane->show();
    store.selectMessage(actionId(100 + length - 1));
    // Asks this pane's panel directly, because revealed() looks at the fixture's pane.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->panel()->revealedThreadId() == store.selectedMessageId(); }, 2000));
    // Gone while the documents are still being prepared and loaded.
    delete pane;
    // The store reports this change after the pane is gone; a connection still leading to it would
    // fail here.
    store.updateMessage(store.messagePosition(actionId(100)), [](MailMessage &m) { m.starred = true; });
    // Gives work that was pending at the deletion time to finish while the pane no longer exists.
    QTest::qWait(300);
    store.selectMessage(actionId(100));
    QTest::qWait(100);
    EXPECT_TRUE(current(actionId(100)).starred);
}

} // namespace conversation_view_test
