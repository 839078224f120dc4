// The compose window opened from the main window over a store synced from the real Dovecot, sent
// through the real Postfix: what arrives is read back from Dovecot and parsed again. Also the
// Outbox at its time, undo within the window, and a saved draft reopened after a restart.
#include "AppFolderFiles.h"
#include "FakeAccountSecrets.h"
#include "ServerAccount.h"
#include "StoreFlush.h"
#include "TestMailServers.h"

#include "app/MainWindow.h"
#include "core/mime/MIMEParser.h"
#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"
#include "core/store/AttachmentStore.h"
#include "core/store/OutboxStore.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "services/base/FeatureSettings.h"
#include "services/sending/SendEngine.h"
#include "services/state/ToastCenter.h"
#include "services/sync/SyncEngine.h"
#include "views/attachments/AttachmentPicker.h"
#include "views/compose/ComposeAttachmentImport.h"
#include "views/compose/ComposeChipButton.h"
#include "views/compose/ComposeFormatBar.h"
#include "views/compose/ComposeFooter.h"
#include "views/compose/ComposeRecipientField.h"
#include "views/compose/ComposeView.h"
#include "views/compose/RichComposeTextView.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/InstantButton.h"
#include "views/kit/ToastOverlay.h"
#include "views/reading/MessageActionBar.h"
#include "views/reading/MessageDetailView.h"
#include "views/sidebar/SidebarRows.h"
#include "views/sidebar/SidebarView.h"
#include "views/windows/AttachmentHubView.h"
#include "views/windows/OutboxView.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QListView>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

namespace compose_window_integration_test {

using namespace tavix;
using namespace tavix::test;
using namespace std::chrono_literals;

namespace {

// Drives the compose window with synthetic clicks and keys, then checks both the store and the
// mail that reached the servers. The fixture creates three new mailboxes for each test, puts a
// store and a main window over the first one, and ties the store's time to a clock the test can
// move. A typical test delivers a message or starts a new one, types, presses send, waits for the
// compose window to go and then reads the recipient's mailbox. Much of the work is asynchronous,
// so tests poll for a condition before they look at its result. Store and window can be closed and
// built again over the same account and files, which is how a restart is played.
const TestMailServers &servers()
{
    return TestMailServers::instance();
}

// The event loop keeps running during the wait, so timers, network replies and queued signals are
// handled while the condition is polled. A timeout gives false and no test failure of its own, so
// a caller that depends on the condition has to assert the result.
bool waitFor(const std::function<bool()> &condition, int milliseconds = 30000)
{
    return QTest::qWaitFor(condition, milliseconds);
}

// Looks at the header section alone, so a line in the body that resembles a header cannot match. A
// message that cannot be split and a header that is absent both give an empty string; tests that
// expect no In-Reply-To rely on the second.
QString header(const QByteArray &raw, const char *name)
{
    const auto split = MIMEParser::splitRawMessage(raw);
    return split ? MIMEParser::headerValue(split->headers, QString::fromLatin1(name)).value_or(QString()) : QString();
}

// GoogleTest constructs a new fixture for each test, so the member initializers below run before
// SetUp and nothing held in members carries over. What is shared by the whole process, such as the
// clock, the account secrets, the toast and the button uptime, has to be set and put back by hand.
class ComposeWindowIntegration : public testing::Test {
protected:
    // The clock, the secrets and the empty folder come before makeStore, because the store works
    // with all three from its first moment. The password is stored before that too, so the first
    // sync can already log in.
    void SetUp() override
    {
        // A throw here ends SetUp and GoogleTest skips the test body, but TearDown still runs.
        // That is why closeStore has to accept a store that was never made.
        ASSERT_NO_THROW(servers()) << "the test mail servers are not running";
        Clock::setShared(&clock);
        AccountStore::resetForTests(&secrets);
        clean();
        // Has to follow clean(), which removes the undo setting. With zero seconds a send is not
        // held back for an undo; the undo test sets its own window.
        FeatureSettings::setUndoSendSeconds(0);
        // The toast belongs to the whole process, so one left by an earlier test could otherwise
        // be mistaken for this test's.
        ToastCenter::shared().dismiss();
        me = servers().createUser();
        bob = servers().createUser();
        carol = servers().createUser();
        account = serverAccount(servers(), me, QStringLiteral("Ada"));
        // The returned optional carries a problem, so an empty one means the password was stored.
        ASSERT_FALSE(AccountStore::setPassword(me.password, account, {account}).has_value());
        makeStore();
        // Each reading is one higher than the last: 1001, 1002, 1003. Clicks that follow each
        // other at once in real time therefore look a whole step apart to the buttons. The
        // function captures this fixture, so it must be replaced before the fixture goes.
        InstantButton::uptime() = [this] { return clicks += 1; };
    }
    // The store is closed while the clock and the secrets are still installed, since both are
    // members it may use until its end. The files are removed last, when no store is left that
    // could write them again.
    void TearDown() override
    {
        InstantButton::uptime() = savedUptime;
        closeStore();
        Clock::setShared(nullptr);
        AccountStore::resetForTests();
        clean();
    }
    // Used by SetUp and again by the restart tests after closeStore. It deletes no files, so a
    // second store starts from what the first one left on disk. A failed assertion in here leaves
    // this helper but not its caller.
    void makeStore()
    {
        // The store's time follows the test clock, so the Outbox's due dates can be reached.
        store = std::make_unique<MailStore>(nullptr, [this] {
            // Adds the distance the test clock has moved to the real time at which the fixture was
            // built. Advancing the clock by 3 hours and 2 minutes makes the store read start plus
            // 10920 seconds.
            return start.addingSeconds(std::chrono::duration<double>(clock.now() - clockStart).count());
        });
        store->setAccounts({account});
        window = std::make_unique<MainWindow>(*store);
        window->resize(1200, 760);
        window->show();
        window->activateWindow();
        // Shortcuts such as Ctrl+N are matched against the active window, so a key sent before
        // activation could be lost.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // Sends under way are given time to finish first, then the accounts are taken away and a
    // running sync may end. The window goes before the store because it was built on a reference
    // to it. Both waits ignore their result, so a timeout still leads to a full close. A second
    // call finds no store and returns at once.
    void closeStore()
    {
        if (!store)
            return;
        waitFor([&] { return store->sendEngine().outboxSendInFlight().isEmpty(); });
        store->setAccounts({});
        waitFor([&] { return !store->isSyncing(); });
        window.reset();
        store.reset();
    }
    // Runs before and after each test, so the leftovers of a run that broke off do not reach the
    // next one. Removing the undo setting puts it back to its default.
    static void clean()
    {
        for (const char *name : {"outbox.json", "outbox-attachments", "unsaved-drafts.json", "messages.json"})
            removeStoreFile(storePath(QString::fromLatin1(name)));
        UserDefaults::standard().remove(QStringLiteral("tavixmail.undoSendSeconds"));
    }

    // Bob is the sender and Carol is in Cc, which is what makes Reply and Reply All differ. The
    // Message-ID is the value a reply must name in its In-Reply-To header. The method returns the
    // id under which the store knows the message.
    QString deliverOriginal()
    {
        const QByteArray raw = "From: Bob <" + bob.address.toUtf8() + ">\r\nTo: " + me.address.toUtf8()
            + "\r\nCc: " + carol.address.toUtf8()
            + "\r\nSubject: Plans\r\nDate: Tue, 05 Mar 2024 10:20:30 +0000\r\n"
              "Message-ID: <plans-1@example.test>\r\n\r\nShall we meet on Friday?\r\n";
        // The id is put together from the account, the folder and what deliver() returns, so the
        // test can look the message up without searching the list.
        const QString id = StoredMessageRef::makeId(account.id, MailFolder::inbox, servers().deliver(me, raw));
        syncStore(*store);
        // The body has to be there before a reply is opened, because the reply quotes it. This is
        // an EXPECT because an ASSERT returns without a value and cannot stand in a method that
        // returns a string; after a timeout the id is still returned.
        EXPECT_TRUE(waitFor([&] { return store->message(id) && store->message(id)->bodyLoaded; }));
        return id;
    }
    // Selects the message and presses a button of the reading pane's action bar.
    void pressInReadingPane(const QString &id, const QString &title)
    {
        store->setSelectedMessageId(id);
        MessageActionBar *bar = nullptr;
        // The bar is looked up afresh on each poll, since it may not exist until the message is
        // shown. It is captured by reference, so after success it holds the bar that passed the
        // check.
        ASSERT_TRUE(waitFor([&] {
            bar = window->readingPane()->findChild<MessageActionBar *>();
            return bar && bar->button(title) && bar->button(title)->isVisible();
        }, 5000)) << title.toStdString();
        TavixToolbarButton *button = bar->button(title);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }
    // The window appears some time after the key or click that asked for it. A timeout records a
    // failure but does not stop the test, and the result may then be null, so callers check the
    // pointer before using it.
    ComposeView *compose()
    {
        EXPECT_TRUE(waitFor([&] { return window->composeWindow() && window->composeWindow()->isVisible(); }, 5000));
        return window->composeWindow();
    }
    // Activates the field's own window first, because the compose window is separate from the main
    // one. Text goes in at the very start of the field, so in a reply it lands above the quoted
    // original.
    static void typeInto(QWidget *field, const QString &text)
    {
        field->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(field->window()));
        // A QTextEdit takes mouse events on its viewport, while keys go to the edit itself, hence
        // two different targets.
        QWidget *target = field;
        if (auto *edit = qobject_cast<QTextEdit *>(field))
            target = edit->viewport();
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(8, 8));
        // Home alone moves to the start of the current line, which is enough for a single-line
        // field. A text edit needs Ctrl+Home to reach the start of the document.
        QTest::keyClick(field, Qt::Key_Home, qobject_cast<QTextEdit *>(field) ? Qt::ControlModifier : Qt::NoModifier);
        QTest::keyClicks(field, text);
    }
    static void click(QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }
    // Opening the menu can block inside the click until the menu closes. The choice is therefore
    // queued beforehand and runs from the menu's own event loop. Titles are matched by part of
    // their text; if several entries match, the last one is taken.
    static void choose(QToolButton *button, const QString &title)
    {
        QTimer::singleShot(0, [title] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            // Without an open menu nothing is chosen, and the caller notices when its wait for the
            // compose window to close runs out.
            if (!menu)
                return;
            for (QAction *action : menu->actions())
                if (action->text().contains(title))
                    menu->setActiveAction(action);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        click(button);
    }

    TestClock clock;
    // Members are initialized in the order they are declared, so this has to stay below clock,
    // which it reads.
    const Clock::Instant clockStart = clock.now();
    // Real time, taken once: the store's time is this moment plus whatever the test clock has
    // advanced.
    const Date start = Date::now();
    FakeAccountSecrets secrets;
    TestUser me;
    TestUser bob;
    TestUser carol;
    MailAccount account;
    // Declared before window, so that implicit destruction also takes the window down first.
    std::unique_ptr<MailStore> store;
    std::unique_ptr<MainWindow> window;
    double clicks = 1000;
    // Read while the fixture is constructed, before SetUp puts the counting function in place, so
    // TearDown can restore the real one.
    std::function<double()> savedUptime = InstantButton::uptime();
};

} // namespace

// One way of opening the compose window from the reading pane. toBob says whether the app fills in
// Bob by itself; if not, the test types his address. ccCarol says whether Carol must be in Cc and
// receive a copy. The name becomes the end of the test's name.
struct OpenCase {
    const char *name;
    QString button;
    QString subject;
    bool toBob;
    bool ccCarol;
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface, not TestWithParam, which would bring in a second Test base.
class ComposeFromReadingPane : public ComposeWindowIntegration, public testing::WithParamInterface<OpenCase> {};

// Follows one message from the reading pane's button to Bob's mailbox. The kinds differ in
// recipients, subject prefix and threading headers, but each must carry the typed text and the
// original's text.
TEST_P(ComposeFromReadingPane, SendsWhatWasTypedThroughPostfix)
{
    const OpenCase &c = GetParam();
    const QString id = deliverOriginal();
    pressInReadingPane(id, c.button);
    ComposeView *view = compose();
    ASSERT_NE(view, nullptr);
    // Forward is the case without a recipient of its own.
    if (!c.toBob)
        typeInto(view->toField()->input(), bob.address);
    typeInto(view->editor()->textEdit(), QStringLiteral("Friday works for me."));
    click(view->footer()->sendButton());
    ASSERT_TRUE(waitFor([&] { return !window->composeWindow(); }));

    const QList<QByteArray> arrived = servers().arrivedMessages(bob, 1);
    ASSERT_EQ(arrived.size(), 1);
    const QByteArray &raw = arrived.first();
    EXPECT_EQ(header(raw, "subject"), c.subject);
    EXPECT_THAT(header(raw, "to").toStdString(), testing::HasSubstr(bob.address.toStdString()));
    // Compares two booleans, so it also fails when Carol turns up in a plain reply or a forward,
    // not just when Reply All loses her.
    EXPECT_EQ(header(raw, "cc").contains(carol.address), c.ccCarol);
    // A forward starts a thread of its own. header() gives an empty string for an absent header,
    // so the empty value stands for no In-Reply-To at all.
    EXPECT_EQ(header(raw, "in-reply-to"), c.button == QStringLiteral("Forward") ? QString() : QStringLiteral("<plans-1@example.test>"));
    if (c.button != QStringLiteral("Forward")) {
        EXPECT_THAT(header(raw, "references").toStdString(), testing::HasSubstr("<plans-1@example.test>"));
    }
    const ParsedEmail parsed = MIMEParser::parse(raw);
    ASSERT_TRUE(parsed.textBody.has_value());
    EXPECT_THAT(parsed.textBody->toStdString(), testing::HasSubstr("Friday works for me."));
    EXPECT_THAT(parsed.textBody->toStdString(), testing::HasSubstr("Shall we meet on Friday?"));
    ASSERT_TRUE(parsed.htmlBody.has_value());
    EXPECT_THAT(parsed.htmlBody->toStdString(), testing::HasSubstr("Friday works for me."));
    // The Cc header alone does not prove delivery; Carol's own mailbox shows that she was among
    // the recipients given to the server.
    if (c.ccCarol) {
        EXPECT_EQ(servers().arrivedMessages(carol, 1).size(), 1);
    }
}

// The last argument names each instance by its case, so the second one runs as
// Kinds/ComposeFromReadingPane.SendsWhatWasTypedThroughPostfix/replyAll.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ComposeFromReadingPane,
    testing::Values(OpenCase{"reply", QStringLiteral("Reply"), QStringLiteral("Re: Plans"), true, false},
                    OpenCase{"replyAll", QStringLiteral("Reply All"), QStringLiteral("Re: Plans"), true, true},
                    OpenCase{"forward", QStringLiteral("Forward"), QStringLiteral("Fwd: Plans"), false, false}),
    [](const testing::TestParamInfo<OpenCase> &info) { return std::string(info.param.name); });

// Starts from the main window's shortcut with no message selected, so recipient, subject and text
// all come from the keyboard and no threading header may appear.
TEST_F(ComposeWindowIntegration, ANewMessageFromTheMenuKeyIsTypedAndSent)
{
    QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
    ComposeView *view = compose();
    ASSERT_NE(view, nullptr);
    // The request flag is already down again once the window is open, so the next key press counts
    // as a new request.
    EXPECT_FALSE(store->showCompose());
    // A second request raises the same window rather than opening another.
    QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
    // Compares pointers: a closed and rebuilt window would not pass for the first one, as the
    // first is still open.
    EXPECT_EQ(compose(), view);
    typeInto(view->toField()->input(), bob.address);
    typeInto(view->subjectInput(), QStringLiteral("Hello Bob"));
    typeInto(view->editor()->textEdit(), QStringLiteral("A first line."));
    click(view->footer()->sendButton());
    // The store writes the message's files on a worker before it takes the send.
    ASSERT_TRUE(waitFor([&] { return !window->composeWindow(); }));
    const QList<QByteArray> arrived = servers().arrivedMessages(bob, 1);
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(header(arrived.first(), "subject"), QStringLiteral("Hello Bob"));
    EXPECT_TRUE(header(arrived.first(), "in-reply-to").isEmpty());
    const ParsedEmail parsed = MIMEParser::parse(arrived.first());
    ASSERT_TRUE(parsed.textBody && parsed.htmlBody);
    EXPECT_THAT(parsed.textBody->toStdString(), testing::HasSubstr("A first line."));
}

// The message must stay in the Outbox as scheduled until the store's time has passed its due time,
// and then go without any further action in the window.
TEST_F(ComposeWindowIntegration, SendLaterWaitsInTheOutboxAndGoesAtItsTime)
{
    const QString id = deliverOriginal();
    pressInReadingPane(id, QStringLiteral("Reply"));
    ComposeView *view = compose();
    ASSERT_NE(view, nullptr);
    typeInto(view->editor()->textEdit(), QStringLiteral("Later, then."));
    choose(view->footer()->sendLaterButton(), QStringLiteral("Later today"));
    ASSERT_TRUE(waitFor([&] { return !window->composeWindow(); }, 10000));
    ASSERT_EQ(store->outbox().size(), 1);
    EXPECT_EQ(store->outbox().first().state, OutboxState::scheduled);
    // Jumps 182 minutes, which has to carry the store past the time set by "Later today"; the two
    // extra minutes keep the test off the exact edge.
    clock.advance(std::chrono::hours(3) + 2min);
    // The due message is noticed and sent in real time, so this wait is longer than the others.
    ASSERT_TRUE(waitFor([&] { return store->outbox().isEmpty(); }, 60000));
    const QList<QByteArray> arrived = servers().arrivedMessages(bob, 1);
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(header(arrived.first(), "subject"), QStringLiteral("Re: Plans"));
}

// From the sidebar's Outbox: a scheduled message goes at once with "Send now", and one whose send
// failed goes with "Retry now" once the server takes it; both arrive through Postfix.
TEST_F(ComposeWindowIntegration, TheOutboxSendsAScheduledMessageNowAndRetriesAFailedOne)
{
    const QString id = deliverOriginal();
    pressInReadingPane(id, QStringLiteral("Reply"));
    ComposeView *view = compose();
    ASSERT_NE(view, nullptr);
    typeInto(view->editor()->textEdit(), QStringLiteral("Sooner than planned."));
    choose(view->footer()->sendLaterButton(), QStringLiteral("Later today"));
    ASSERT_TRUE(waitFor([&] { return !window->composeWindow(); }, 10000));
    ASSERT_EQ(store->outbox().size(), 1);

    // Sidebar rows are found by a key; tools such as the Outbox carry the prefix "tool:".
    SidebarRow *outboxRow = window->standardSidebar()->row(QStringLiteral("tool:outbox"));
    ASSERT_NE(outboxRow, nullptr);
    click(outboxRow);
    ASSERT_TRUE(waitFor([&] { return window->outboxSheet() && window->outboxSheet()->isVisible(); }, 5000));
    ASSERT_EQ(window->outboxSheet()->rows().size(), 1);
    // The same button serves both states, and its text shows which one the row is in: "Send now"
    // for scheduled, "Retry now" for failed.
    EXPECT_EQ(window->outboxSheet()->rows().first()->sendButton()->text(), QStringLiteral("Send now"));
    click(window->outboxSheet()->rows().first()->sendButton());
    ASSERT_TRUE(waitFor([&] { return store->outbox().isEmpty(); }));
    QList<QByteArray> arrived = servers().arrivedMessages(bob, 1);
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(header(arrived.first(), "subject"), QStringLiteral("Re: Plans"));
    click(window->outboxSheet()->doneButton());
    // The second half opens the Outbox again, so the first sheet has to be gone or the later
    // checks could look at the old one.
    ASSERT_TRUE(waitFor([&] { return !window->outboxSheet(); }, 5000));

    // A submission server that refuses the connection: the send fails and waits in the Outbox.
    QTcpServer probe;
    // Listening without a port number lets the system pick a free one. Once the probe is closed
    // nobody listens there, so a connection to that port is refused at once, with no timeout to
    // sit through.
    probe.listen(QHostAddress::LocalHost);
    const quint16 refusing = probe.serverPort();
    probe.close();
    // A copy that keeps the account's id and differs in the port alone, so the store takes it as
    // the same account with a changed setting.
    MailAccount refused = account;
    refused.smtpPort = refusing;
    store->setAccounts({refused});
    pressInReadingPane(id, QStringLiteral("Reply"));
    view = compose();
    ASSERT_NE(view, nullptr);
    typeInto(view->editor()->textEdit(), QStringLiteral("Second try."));
    click(view->footer()->sendButton());
    ASSERT_TRUE(waitFor([&] { return !store->outbox().isEmpty() && store->outbox().first().state == OutboxState::failed; }));
    // The working port returns before the retry. The failed message stays in the Outbox across
    // this change.
    store->setAccounts({account});
    click(window->standardSidebar()->row(QStringLiteral("tool:outbox")));
    ASSERT_TRUE(waitFor([&] {
        // The sheet may not exist on the first polls; an empty list then keeps the condition false
        // without touching a null pointer.
        const QList<OutboxRow *> rows = window->outboxSheet() ? window->outboxSheet()->rows() : QList<OutboxRow *>{};
        return rows.size() == 1 && rows.first()->sendButton()->text() == QStringLiteral("Retry now");
    }, 5000));
    click(window->outboxSheet()->rows().first()->sendButton());
    ASSERT_TRUE(waitFor([&] { return store->outbox().isEmpty(); }));
    // Two are expected because the scheduled reply from the first half is still in Bob's mailbox.
    arrived = servers().arrivedMessages(bob, 2);
    ASSERT_EQ(arrived.size(), 2);
}

// The attachments browser saves a file the store does not hold yet: it is fetched from Dovecot
// first, and lands under its safe name with its bytes intact.
TEST_F(ComposeWindowIntegration, TheAttachmentsBrowserFetchesAMissingFileFromTheServer)
{
    // Numbered lines make a lost, doubled or swapped piece show up in the comparison. The 3000
    // lines come to 91890 bytes: 10890 digits plus 27 further bytes for each line.
    QByteArray content;
    for (int i = 0; i < 3000; ++i)
        content += QByteArray::number(i) + " line of the attached text\n";
    const QByteArray raw = "From: Bob <" + bob.address.toUtf8() + ">\r\nTo: " + me.address.toUtf8()
        + "\r\nSubject: The file\r\nDate: Tue, 05 Mar 2024 10:20:30 +0000\r\nMessage-ID: <file-1@example.test>\r\n"
          "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
          "Content-Type: text/plain\r\n\r\nHere it is.\r\n--b1\r\nContent-Type: text/plain; name=\"a/b:c.txt\"\r\n"
          "Content-Disposition: attachment; filename=\"a/b:c.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + content.toBase64() + "\r\n--b1--\r\n";
    const QString id = StoredMessageRef::makeId(account.id, MailFolder::inbox, servers().deliver(me, raw));
    syncStore(*store);
    // The list of its files comes with the body; the files themselves stay on the server.
    ASSERT_TRUE(waitFor([&] { return store->message(id) && store->message(id)->bodyLoaded && !store->message(id)->attachments.isEmpty(); }));
    // Whatever a prefetch kept goes, so the save must reach the server.
    AttachmentStore::deleteAll(id);

    QTemporaryDir target;
    QString suggested;
    // The name differs from the one the browser suggests, so a file found here proves that the
    // chooser's answer was used.
    const QString chosen = target.filePath(QStringLiteral("kept.txt"));
    // Takes the place of the save dialog and records the suggested name. It captures local
    // variables by reference, so it has to be removed before the test returns.
    AttachmentHubView::setSaveLocationChooser([&](QWidget *, const QString &name) {
        suggested = name;
        return std::optional<QString>(chosen);
    });
    click(window->standardSidebar()->row(QStringLiteral("tool:attachments")));
    ASSERT_TRUE(waitFor([&] { return window->attachmentHubSheet() && window->attachmentHubSheet()->isVisible(); }, 5000));
    AttachmentHubView *hub = window->attachmentHubSheet();
    // Stays at -1 if no row carries the name. The names seen on the way are kept so that a failure
    // can print them.
    int row = -1;
    QStringList listed;
    for (int candidate = 0; candidate < hub->shownIds().size(); ++candidate) {
        listed.append(hub->filenameText(candidate));
        if (hub->filenameText(candidate) == QStringLiteral("a/b:c.txt"))
            row = candidate;
    }
    ASSERT_GE(row, 0) << listed.join(QStringLiteral(", ")).toStdString();
    // The row's buttons are reached by their rectangle within the list, so the click goes to the
    // viewport and not to a button widget.
    const QRect saveButton = hub->buttonRect(row, AttachmentHubView::RowButton::save);
    ASSERT_FALSE(saveButton.isEmpty());
    QTest::mouseClick(hub->list()->viewport(), Qt::LeftButton, {}, saveButton.center());
    // The result is kept and not asserted at once, so the chooser is removed even when the file
    // does not appear.
    const bool savedThere = waitFor([&] { return QFile::exists(chosen); });
    AttachmentHubView::setSaveLocationChooser({});
    const auto &toast = ToastCenter::shared().current();
    ASSERT_TRUE(savedThere) << "asked: " << suggested.toStdString() << "; toast: "
                            << (toast ? toast->message.toStdString() : std::string("none"));
    // The slash and the colon of "a/b:c.txt" each become an underscore, while the list above still
    // shows the original name.
    EXPECT_EQ(suggested, QStringLiteral("a_b_c.txt"));
    QFile saved(chosen);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), content);
}

// A send with an undo window closes the compose window at once but must stay reversible. Undo has
// to reopen the window with the typed text and leave nothing behind that sends later.
TEST_F(ComposeWindowIntegration, UndoWithinTheWindowBringsTheDraftBackAndSendsNothing)
{
    // The store already exists at this point, so the test relies on the setting being read when
    // the message is sent.
    FeatureSettings::setUndoSendSeconds(10);
    const QString id = deliverOriginal();
    pressInReadingPane(id, QStringLiteral("Reply"));
    ComposeView *view = compose();
    ASSERT_NE(view, nullptr);
    typeInto(view->editor()->textEdit(), QStringLiteral("On second thought."));
    click(view->footer()->sendButton());
    ASSERT_TRUE(waitFor([&] { return !window->composeWindow(); }, 10000));
    ASSERT_TRUE(ToastCenter::shared().current().has_value());
    // The toast's Undo, pressed in the main window.
    QPushButton *undo = window->toastOverlay()->actionButton();
    ASSERT_TRUE(waitFor([&] { return undo->isVisible(); }, 5000));
    click(undo);
    ComposeView *reopened = compose();
    ASSERT_NE(reopened, nullptr);
    EXPECT_THAT(store->composeDraft().body.toStdString(), testing::HasSubstr("On second thought."));
    EXPECT_TRUE(store->outbox().isEmpty());
    // Thirty seconds on the test clock are well past the ten-second window. The short real wait
    // then runs the event loop, so a timer left over from the first send would get its turn before
    // the Outbox is checked again.
    clock.advance(30s);
    QTest::qWait(200);
    EXPECT_TRUE(store->outbox().isEmpty());
}

TEST_F(ComposeWindowIntegration, ASavedDraftIsReopenedAfterARestart)
{
    QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
    ComposeView *view = compose();
    ASSERT_NE(view, nullptr);
    typeInto(view->toField()->input(), bob.address);
    typeInto(view->subjectInput(), QStringLiteral("Unfinished"));
    typeInto(view->editor()->textEdit(), QStringLiteral("To be continued."));
    click(view->findChild<QAbstractButton *>(QStringLiteral("saveDraft")));
    // Waits for the draft to reach the Drafts folder on the server, since closing the store
    // earlier could cut the save short.
    ASSERT_TRUE(waitFor([&] { return servers().subjects(me, QStringLiteral("Drafts")).size() == 1; }));

    // closeStore leaves the files in place, so the new store has both the local cache and the
    // server's copy to work from.
    closeStore();
    makeStore();
    syncStore(*store);
    // Holds a copy, so it does not depend on the list that the loop walks.
    std::optional<MailMessage> draft;
    for (const MailMessage &message : store->messages())
        if (message.folder == MailFolder::drafts && message.subject == QStringLiteral("Unfinished"))
            draft = message;
    ASSERT_TRUE(draft.has_value());
    store->sendEngine().editDraft(*draft);
    ComposeView *reopened = compose();
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->subjectInput()->text(), QStringLiteral("Unfinished"));
    EXPECT_THAT(reopened->toField()->committedEntries().join(u',').toStdString(), testing::HasSubstr(bob.address.toStdString()));
    // The text may arrive after the window is already open, so it is awaited, while the subject
    // and the recipient are checked directly.
    ASSERT_TRUE(waitFor([&] { return reopened->editor()->textEdit()->toPlainText().contains(QStringLiteral("To be continued.")); }, 10000));
}

// Sends one binary and one text file through the whole path of import, encoding, Postfix, Dovecot
// and parsing, and compares the bytes at the far end.
TEST_F(ComposeWindowIntegration, TwoAttachedFilesArriveByteForByte)
{
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    // Every byte value, over and over, in a file of a few hundred kilobytes.
    QByteArray binary;
    // Seven is odd, so each run of 256 bytes holds all 256 values once. The term i / 256 shifts
    // every run by one: byte 0 is 0, byte 1 is 7 and byte 256 is 1. A misplaced block therefore
    // does not look like its neighbour.
    for (int i = 0; i < 300 * 1024; ++i)
        binary.append(char((i * 7 + i / 256) & 0xff));
    // Collects what a mail path could alter in text: both kinds of line ending, a non-ASCII
    // letter, a tab, equal signs as used by quoted-printable, a lone dot as used by SMTP to end a
    // message, and no final line break.
    const QByteArray notes = "Line one\r\nL\u00e4ne two with a tab\t and = signs ==\n.\nlast line without an end";
    // Returns the full path for the picker. The QFile closes when the lambda ends, which writes
    // out its buffer before anyone reads the file.
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(files.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QStringList chosen{write(QStringLiteral("table.zip"), binary), write(QStringLiteral("notes.txt"), notes)};
    AttachmentPicker::chooser() = [&](QWidget *, const QString &) { return chosen; };

    QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
    ComposeView *view = compose();
    ASSERT_NE(view, nullptr);
    typeInto(view->toField()->input(), bob.address + u',');
    typeInto(view->subjectInput(), QStringLiteral("Two files"));
    typeInto(view->editor()->textEdit(), QStringLiteral("Both are attached."));
    auto *attach = view->findChild<ComposeAttachButton *>();
    ASSERT_NE(attach, nullptr);
    click(attach->button());
    // Removed straight after the click, so the picker has to ask for the files during the click
    // itself. The function refers to a local list and must not outlive the test.
    AttachmentPicker::chooser() = {};
    // The import runs on after the click; sending before both files are in the draft would leave
    // one out.
    ASSERT_TRUE(waitFor([&] { return store->composeDraft().attachments.size() == 2; }, 10000))
        << store->errorMessage().value_or(QStringLiteral("(no error)")).toStdString() << " attachments "
        << store->composeDraft().attachments.size();
    click(view->footer()->sendButton());
    ASSERT_TRUE(waitFor([&] { return !window->composeWindow(); }));

    const QList<QByteArray> arrived = servers().arrivedMessages(bob, 1);
    ASSERT_EQ(arrived.size(), 1);
    const QByteArray &raw = arrived.first();
    EXPECT_EQ(header(raw, "subject"), QStringLiteral("Two files"));
    EXPECT_THAT(header(raw, "to").toStdString(), testing::HasSubstr(bob.address.toStdString()));
    EXPECT_THAT(header(raw, "from").toStdString(), testing::HasSubstr(me.address.toStdString()));
    const ParsedEmail parsed = MIMEParser::parse(raw);
    ASSERT_TRUE(parsed.textBody && parsed.htmlBody);
    EXPECT_THAT(parsed.textBody->toStdString(), testing::HasSubstr("Both are attached."));
    EXPECT_THAT(parsed.htmlBody->toStdString(), testing::HasSubstr("Both are attached."));
    // The parser keeps the bytes under the attachment's id, so they are joined with the file names
    // here. Two files under one name would collapse into one entry and fail the size check.
    QHash<QString, QByteArray> byName;
    for (const MailAttachment &attachment : parsed.attachments)
        byName.insert(attachment.filename, parsed.attachmentData.value(attachment.id));
    ASSERT_EQ(byName.size(), 2);
    // Compared inside EXPECT_TRUE so that a mismatch does not print 300 kilobytes of binary data.
    EXPECT_TRUE(byName.value(QStringLiteral("table.zip")) == binary);
    EXPECT_TRUE(byName.value(QStringLiteral("notes.txt")) == notes) << byName.value(QStringLiteral("notes.txt")).toStdString();
}

// The reply's References must be the original's own chain with the original's Message-ID added at
// the end: budget-1 and budget-2 from the header, then budget-3.
TEST_F(ComposeWindowIntegration, AReplyCarriesTheOriginalsIdAndItsReferencesChain)
{
    // The References header is folded over two lines, so the chain comes out whole only if the
    // continuation line is read as part of it.
    const QByteArray raw = "From: Bob <" + bob.address.toUtf8() + ">\r\nTo: " + me.address.toUtf8()
        + "\r\nSubject: Re: Budget\r\nDate: Wed, 06 Mar 2024 09:00:00 +0000\r\n"
          "Message-ID: <budget-3@example.test>\r\nIn-Reply-To: <budget-2@example.test>\r\n"
          "References: <budget-1@example.test>\r\n <budget-2@example.test>\r\n\r\nThe numbers are in.\r\n";
    const QString id = StoredMessageRef::makeId(account.id, MailFolder::inbox, servers().deliver(me, raw));
    syncStore(*store);
    ASSERT_TRUE(waitFor([&] { return store->message(id) && store->message(id)->bodyLoaded; }));
    pressInReadingPane(id, QStringLiteral("Reply"));
    ComposeView *view = compose();
    ASSERT_NE(view, nullptr);
    typeInto(view->editor()->textEdit(), QStringLiteral("Thanks."));
    click(view->footer()->sendButton());
    ASSERT_TRUE(waitFor([&] { return !window->composeWindow(); }));

    const QList<QByteArray> arrived = servers().arrivedMessages(bob, 1);
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(header(arrived.first(), "in-reply-to"), QStringLiteral("<budget-3@example.test>"));
    // A long header may be folded again on its way; simplified() turns each run of white space
    // into one space before the comparison.
    EXPECT_EQ(header(arrived.first(), "references").simplified(),
              QStringLiteral("<budget-1@example.test> <budget-2@example.test> <budget-3@example.test>"));
    // The original's subject already begins with "Re:", and a second prefix must not be added.
    EXPECT_EQ(header(arrived.first(), "subject"), QStringLiteral("Re: Budget"));
}

TEST_F(ComposeWindowIntegration, ADraftsFormattingSurvivesARestart)
{
    QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
    ComposeView *view = compose();
    ASSERT_NE(view, nullptr);
    typeInto(view->toField()->input(), bob.address + u',');
    typeInto(view->subjectInput(), QStringLiteral("Formatted"));
    QTextEdit *edit = view->editor()->textEdit();
    // Types nothing: the call is there for its click and its move to the start of the text.
    typeInto(edit, QString());
    // Switches bold on for the text that follows; the same key after "Agenda" switches it off, so
    // the heading alone is bold.
    QTest::keyClick(edit, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(edit, QStringLiteral("Agenda"));
    QTest::keyClick(edit, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Return);
    auto *bar = view->findChild<ComposeFormatBar *>();
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(bar->button(QStringLiteral("list.bullet")), nullptr);
    // Each line is typed, then made a list item from the bar.
    for (const QString &item : {QStringLiteral("Budget"), QStringLiteral("Hiring")}) {
        QTest::keyClicks(edit, item);
        click(bar->button(QStringLiteral("list.bullet")));
        // The click may have moved the focus to the bar, so the editor takes it back and the caret
        // goes to the end of the line before typing goes on.
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_End);
        // No line break after the last item, as it would leave an extra line in the body checked
        // below.
        if (item == QStringLiteral("Budget"))
            QTest::keyClick(edit, Qt::Key_Return);
    }
    // The plain body writes list items as a bullet and a space, while the list structure itself is
    // in the HTML checked next.
    ASSERT_EQ(store->composeDraft().body, QStringLiteral("Agenda\n\u2022 Budget\n\u2022 Hiring"));
    const QString fragment = store->composeDraft().richBodyHTML;
    ASSERT_THAT(fragment.toStdString(), testing::HasSubstr("<ul"));
    // Bold can be written as either tag or as a style, and any of the three will do.
    ASSERT_THAT(fragment.toStdString(), testing::ContainsRegex("<b>|<strong>|font-weight"));
    click(view->findChild<QAbstractButton *>(QStringLiteral("saveDraft")));
    ASSERT_TRUE(waitFor([&] { return servers().subjects(me, QStringLiteral("Drafts")).size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return !window->composeWindow(); }));

    closeStore();
    makeStore();
    syncStore(*store);
    std::optional<MailMessage> draft;
    for (const MailMessage &message : store->messages())
        if (message.folder == MailFolder::drafts && message.subject == QStringLiteral("Formatted"))
            draft = message;
    ASSERT_TRUE(draft.has_value());
    store->sendEngine().editDraft(*draft);
    ComposeView *reopened = compose();
    ASSERT_NE(reopened, nullptr);
    QTextEdit *again = reopened->editor()->textEdit();
    // The draft opens with what the cache held of it; the formatting comes with the downloaded body.
    ASSERT_TRUE(waitFor([&] { return store->composeDraft().richBodyHTML == fragment; }, 10000))
        << store->composeDraft().richBodyHTML.toStdString();
    // The document is checked as well as the stored HTML, since the editor has to have loaded it.
    // The bullets are part of the block's text.
    const QTextBlock first = again->document()->firstBlock();
    EXPECT_EQ(first.text(), QStringLiteral("Agenda"));
    EXPECT_EQ(first.begin().fragment().charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(first.next().text(), QStringLiteral("\u2022 Budget"));
    EXPECT_EQ(first.next().next().text(), QStringLiteral("\u2022 Hiring"));
}

} // namespace compose_window_integration_test
