// The send road of the store without a mail server: an account without a stored password fails
// at sign-in, and a listener that never greets keeps a submission under way as long as needed.
#include "services/store/MailStore.h"

#include "AppFolderFiles.h"
#include "FakeAccountSecrets.h"
#include "SilentListener.h"
#include "TaskOutcome.h"

#include "core/model/MailClientError.h"
#include "core/store/AccountStore.h"
#include "core/store/KeptDraftStore.h"
#include "platform/UserDefaults.h"
#include "services/base/FeatureSettings.h"
#include "services/mcp/MCPBridge.h"
#include "services/mcp/MCPSendError.h"
#include "services/sending/SendEngine.h"
#include "services/state/ToastCenter.h"

#include <gmock/gmock.h>

#include <QTcpServer>
#include <QDir>
#include <QTest>

namespace mail_store_send_test {

using namespace tavix;
using namespace tavix::test;
using namespace std::chrono_literals;
using testing::IsEmpty;

namespace {

// The store's own time function returns this fixed instant and advance() moves only the test
// clock, so due times can be compared exactly, as in now plus 5 seconds.
const Date now = Date::fromReferenceSeconds(800000000);
const QUuid adaAccount = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
const QUuid popAccount = QUuid::fromString(QStringLiteral("0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));

const QString keptSentence = QStringLiteral("A draft that couldn't be saved to the server was kept on this computer.");
const QString unsavedSendSentence = QStringLiteral("Couldn't save the send. The draft was kept.");
const QString unkeptDraftSentence = QStringLiteral(
    "The draft you were writing couldn't be kept on this computer, because its file of kept drafts can't be read or "
    "written, so it was left open.");

// Keeps the order of the list, so an ElementsAre check on the result covers the order as well as
// which items are there.
QList<QUuid> idsOf(const QList<OutboxItem> &items)
{
    QList<QUuid> ids;
    for (const OutboxItem &item : items)
        ids.append(item.id);
    return ids;
}

// Taken from the error itself, so the tests follow a change of its wording. SetUp stores no
// password, which makes this the reason a send fails unless holdSubmissions has run.
QString signInSentence()
{
    return MailClientError::missingStoredPassword().errorDescription();
}

// Runs the Qt event loop while it waits, which is what lets the asynchronous sends move on. After
// ten seconds it gives up and returns false, so tests wrap it in ASSERT_TRUE where the rest
// depends on the condition.
bool waitFor(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, 10000);
}

class MailStoreSend : public testing::Test {
protected:
    void SetUp() override
    {
        Clock::setShared(&clock);
        AccountStore::resetForTests(&secrets);
        // Runs before the load below, so that OutboxStore starts from no file and not from one
        // that an earlier test filled or made unreadable.
        clean();
        (void)OutboxStore::load();
        // The toast center is shared by the whole process, and a toast left by an earlier test
        // would show up in toast().
        ToastCenter::shared().dismiss();
        // Ada's SMTP host is the loopback address, so holdSubmissions needs to add just a port and
        // a password. Bo uses POP3, which gives the tests an account that can't save drafts to a
        // server.
        store.setAccounts({
            MailAccount::make({.id = adaAccount, .email = QStringLiteral("ada@example.org"), .displayName = QStringLiteral("Ada"),
                               .smtpHost = QStringLiteral("127.0.0.1")}),
            MailAccount::make({.id = popAccount, .email = QStringLiteral("bo@example.org"), .displayName = QStringLiteral("Bo"),
                               .incomingProtocol = MailIncomingProtocol::pop3}),
        });
    }
    void TearDown() override
    {
        // Dropping the held connections makes submissions under way fail, so the wait below can
        // end. That wait comes before the clock and the secrets are taken away, because a running
        // submission may still need them, and before clean(), because its outcome is written to
        // the Outbox.
        silent.dropAll();
        waitFor([&] { return store.sendEngine().outboxSendInFlight().isEmpty(); });
        Clock::setShared(nullptr);
        AccountStore::resetForTests();
        clean();
    }
    // Also called between the rounds of a test that loops, so it must not rely on the fixture's
    // state. It leaves the lists held in the store's memory as they are; those have to be reset
    // separately.
    static void clean()
    {
        removeStoreFile(storePath(QStringLiteral("outbox.json")));
        removeStoreFile(storePath(QStringLiteral("outbox-attachments")));
        removeStoreFile(storePath(QStringLiteral("unsaved-drafts.json")));
        // Settings outlast a test: an undo window or a permission to send set by one would change
        // how the next one sends.
        for (const char *key : {"tavixmail.undoSendSeconds", "tavixmail.mcpAllowSend", "tavixmail.aliases"})
            UserDefaults::standard().remove(QString::fromLatin1(key));
    }

    // A draft that passes prepareOutgoing as it stands, with a connected account and one full
    // address. Tests for refusals spoil one field of it.
    static ComposeDraft draft(const QString &subject = QStringLiteral("Lunch"))
    {
        ComposeDraft d;
        d.accountId = adaAccount;
        d.to = QStringLiteral("bob@example.org");
        d.subject = subject;
        d.body = QStringLiteral("Noon?");
        return d;
    }
    void openWith(const ComposeDraft &d)
    {
        // Fills compose through the store and not through an opener of SendEngine, since the
        // openers are what first keep unsaved work on this computer.
        store.setComposeDraft(d);
        store.setShowCompose(true);
    }
    // An SMTP server that accepts connections and never greets, so a submission stays under way.
    void holdSubmissions()
    {
        // Listening comes first because the port written into the account is read from the
        // listener.
        ASSERT_TRUE(silent.listen());
        QList<MailAccount> accounts = store.accounts();
        accounts[0].smtpPort = silent.port();
        store.setAccounts(accounts);
        // The result holds an error if storing failed, so no value means success. Without the
        // password a submission would end at sign-in and not reach the listener.
        ASSERT_FALSE(AccountStore::setPassword(QStringLiteral("secret"), accounts[0], accounts).has_value());
    }
    void advance(Clock::Duration by)
    {
        // Moving the clock wakes what sleeps on it, and one round of events lets that work begin.
        // It may not have finished on return, so tests that need its outcome follow with waitFor.
        clock.advance(by);
        QCoreApplication::processEvents();
    }
    // An item of the Outbox, due `seconds` before now.
    OutboxItem dueItem(const QString &subject, double seconds)
    {
        // Dereferenced without a check because draft() is complete enough to be accepted. The
        // window that prepareOutgoing works with doesn't matter here, as the due time is replaced
        // below.
        OutboxItem item = *store.sendEngine().prepareOutgoing(draft(subject));
        item.sendAt = now.addingSeconds(-seconds);
        return item;
    }
    void putInOutbox(const QList<OutboxItem> &items)
    {
        for (const OutboxItem &item : items)
            OutboxStore::add(item);
        // Reads the file back in place of using the argument, so entries already on file, such as
        // a send waiting in its undo window, stay in the store's list.
        store.setOutbox(OutboxStore::load());
    }
    // Looks in the list held by the store, not in the file, and returns a copy, so a result kept
    // by a test doesn't follow later changes of state.
    std::optional<OutboxItem> inOutbox(const QUuid &id) const
    {
        for (const OutboxItem &item : store.outbox())
            if (item.id == id)
                return item;
        return std::nullopt;
    }
    std::optional<QString> toast() const
    {
        const std::optional<ToastItem> &current = ToastCenter::shared().current();
        return current ? std::optional<QString>(current->message) : std::nullopt;
    }

    // Declaration order matters: members are destroyed from the last to the first, so the clock
    // and the secrets, which SetUp hands out by pointer, outlive the store that works with them.
    TestClock clock;
    FakeAccountSecrets secrets;
    MailStore store{nullptr, [] { return now; }};
    SilentListener silent;
};

} // namespace

TEST_F(MailStoreSend, ARefusalStaysInTheBannerUntilACorrectedDraftIsPrepared)
{
    ComposeDraft d = draft();
    // A bare name holds no address, so no recipient is left and nothing is prepared.
    d.to = QStringLiteral("Bob");
    EXPECT_FALSE(store.sendEngine().prepareOutgoing(d));
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Add at least one recipient email address."));
    d.to = QStringLiteral("bob@example.org");
    EXPECT_TRUE(store.sendEngine().prepareOutgoing(d));
    // The accepted draft also clears the banner, so the refusal doesn't linger beside a message
    // that is now fine.
    EXPECT_FALSE(store.errorMessage());
}

TEST_F(MailStoreSend, UndoInsideTheWindowSendsNothingAndReopensTheDraft)
{
    FeatureSettings::setUndoSendSeconds(5);
    ComposeDraft d = draft();
    // The override and the attachment go beyond the plain draft so that the test sees them survive
    // the way into an Outbox item and back into compose.
    d.fromAddressOverride = QStringLiteral("ada@example.org");
    d.attachments = {ComposeAttachment{QUuid::createUuid(), QStringLiteral("a.txt"), QStringLiteral("text/plain"), "abc"}};
    openWith(d);
    store.sendEngine().beginSendCompose();
    // The send is put on file asynchronously; the undo window opens once that is done, so the
    // checks below have to wait for it.
    ASSERT_TRUE(waitFor([&] { return store.sendEngine().pendingUndoSend().has_value(); }));
    EXPECT_FALSE(store.showCompose());
    EXPECT_TRUE(store.composeSendCommitted());
    EXPECT_EQ(toast(), QStringLiteral("Sending\u2026"));
    ASSERT_EQ(store.outbox().size(), 1);
    EXPECT_EQ(store.outbox().first().sendAt, now.addingSeconds(5));

    store.sendEngine().undoPendingSend();
    EXPECT_THAT(store.outbox(), IsEmpty());
    // The file is checked as well as the list in memory, because an item left on file would be
    // loaded and sent after a restart.
    EXPECT_THAT(OutboxStore::load(), IsEmpty());
    EXPECT_TRUE(store.showCompose());
    EXPECT_EQ(store.composeDraft().subject, d.subject);
    EXPECT_EQ(store.composeDraft().fromAddressOverride, d.fromAddressOverride);
    EXPECT_EQ(store.composeDraft().attachments, d.attachments);
    // Ten seconds is past the end of the five-second window, so a timer that outlived the undo
    // would fire here.
    advance(10s);
    EXPECT_THAT(OutboxStore::load(), IsEmpty());
    EXPECT_TRUE(store.sendEngine().outboxSendInFlight().isEmpty());
}

// Undo would put the taken-back draft where the user is typing another; when that one cannot be
// kept, both must survive: the new text stays in compose and the taken-back message waits unsent.
TEST_F(MailStoreSend, UndoKeepsBothDraftsWhenTheOpenOneCannotBeKept)
{
    FeatureSettings::setUndoSendSeconds(5);
    openWith(draft(QStringLiteral("Lunch")));
    store.sendEngine().beginSendCompose();
    ASSERT_TRUE(waitFor([&] { return store.sendEngine().pendingUndoSend().has_value(); }));
    // Noted now because the undo clears pendingUndoSend, after which the id could no longer be
    // read from it.
    const QUuid takenBack = store.sendEngine().pendingUndoSend()->item.id;
    openWith(draft(QStringLiteral("Half written")));
    // Content that doesn't parse makes it impossible to add a draft to this file, so the open
    // draft can't be moved out of the way.
    writeFile(storePath(QStringLiteral("unsaved-drafts.json")), "{ not drafts");

    store.sendEngine().undoPendingSend();
    EXPECT_FALSE(store.sendEngine().pendingUndoSend());
    EXPECT_TRUE(store.showCompose());
    EXPECT_EQ(store.composeDraft().subject, QStringLiteral("Half written"));
    ASSERT_TRUE(store.errorMessage());
    EXPECT_TRUE(store.errorMessage()->startsWith(unkeptDraftSentence));
    EXPECT_THAT(idsOf(OutboxStore::load()), testing::ElementsAre(takenBack));

    // Neither the undo window nor a pass of the Outbox loop sends it.
    advance(60s);
    const QList<OutboxItem> waiting = OutboxStore::load();
    ASSERT_THAT(idsOf(waiting), testing::ElementsAre(takenBack));
    EXPECT_EQ(waiting.first().subject, QStringLiteral("Lunch"));
    // The failed state is what holds the message back: a pass takes scheduled items, so even 60
    // seconds on, well past the window of 5, nothing picks it up until the user does.
    EXPECT_EQ(waiting.first().state, OutboxState::failed);
    EXPECT_EQ(store.outbox(), waiting);
    EXPECT_TRUE(store.sendEngine().outboxSendInFlight().isEmpty());
    EXPECT_EQ(readFile(storePath(QStringLiteral("unsaved-drafts.json"))), QByteArray("{ not drafts"));
}

TEST_F(MailStoreSend, AFailedSubmissionWaitsInTheOutboxAsFailed)
{
    // With 0 the send starts at once and no undo window opens. With 1 it starts when the window
    // ends, so the clock has to be moved. Both roads must end in the same state.
    for (const qint64 seconds : {0, 1}) {
        SCOPED_TRACE(seconds);
        FeatureSettings::setUndoSendSeconds(seconds);
        openWith(draft());
        store.sendEngine().beginSendCompose();
        if (seconds > 0) {
            ASSERT_TRUE(waitFor([&] { return store.sendEngine().pendingUndoSend().has_value(); }));
            advance(1s);
        }
        ASSERT_TRUE(waitFor([&] { return !store.outbox().isEmpty() && store.outbox().first().state == OutboxState::failed; }));
        EXPECT_EQ(store.outbox().first().lastError, signInSentence());
        EXPECT_EQ(toast(), QStringLiteral("Send failed \u2014 saved to Outbox"));
        EXPECT_FALSE(store.showCompose());
        // Compose has been reset to a blank draft that still belongs to the account just used.
        EXPECT_EQ(store.composeDraft().accountId, adaAccount);
        EXPECT_TRUE(store.composeDraft().subject.isEmpty());
        EXPECT_FALSE(store.sendEngine().pendingUndoSend());
        // Empties the Outbox for the second round, whose wait would otherwise be met at once by
        // this round's failed item.
        store.sendEngine().cancelOutboxItem(store.outbox().first().id);
        EXPECT_THAT(store.outbox(), IsEmpty());
    }
}

// A failed send's files wait with it in the Outbox, read back whole after a restart, and go with it.
TEST_F(MailStoreSend, AFailedSendKeepsItsFilesUntilItIsCancelled)
{
    FeatureSettings::setUndoSendSeconds(0);
    ComposeDraft d = draft();
    const QByteArray bytes(200'000, '\x5a');
    d.attachments = {ComposeAttachment{QUuid::createUuid(), QStringLiteral("a.bin"), QStringLiteral("application/octet-stream"), bytes}};
    openWith(d);
    store.sendEngine().beginSendCompose();
    ASSERT_TRUE(waitFor([&] { return !store.outbox().isEmpty() && store.outbox().first().state == OutboxState::failed; }));
    const QDir files(storePath(QStringLiteral("outbox-attachments")));
    EXPECT_EQ(files.entryList(QDir::Files).size(), 1);
    // Loading from disk stands for the restart: the attachment's bytes must come from its own
    // file, as the list in memory is not consulted.
    const QList<OutboxItem> reloaded = OutboxStore::load();
    ASSERT_EQ(reloaded.size(), 1);
    ASSERT_EQ(reloaded.first().attachments.size(), 1);
    // Compared inside EXPECT_TRUE so that a failure doesn't print 200,000 bytes twice.
    EXPECT_TRUE(reloaded.first().attachments.first().data == bytes);
    // The bytes live in the separate file counted above; a "data" key here would mean they had
    // also been written into the JSON.
    EXPECT_FALSE(readFile(storePath(QStringLiteral("outbox.json"))).contains("\"data\""));

    store.sendEngine().cancelOutboxItem(reloaded.first().id);
    EXPECT_THAT(store.outbox(), IsEmpty());
    EXPECT_THAT(files.entryList(QDir::Files), IsEmpty());
}

TEST_F(MailStoreSend, AnUnwritableOutboxNeverLosesTheDraft)
{
    writeFile(storePath(QStringLiteral("outbox.json")), "{ not an outbox");
    (void)OutboxStore::load();
    // The load is what notices the unreadable file. From then on the store declines to write over
    // it, which makes the sends below fail to be recorded.
    ASSERT_TRUE(OutboxStore::refusedOverwrite());

    FeatureSettings::setUndoSendSeconds(5);
    openWith(draft(QStringLiteral("Staged")));
    store.sendEngine().beginSendCompose();
    ASSERT_TRUE(waitFor([&] { return store.errorMessage().has_value(); }));
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Couldn't save the send. The draft was kept."));
    EXPECT_TRUE(store.showCompose());
    // The flag marks a draft as handed over to the Outbox. Here it has to be false, as the text in
    // compose is the sole copy.
    EXPECT_FALSE(store.composeSendCommitted());
    EXPECT_EQ(store.composeDraft().subject, QStringLiteral("Staged"));

    // With undo-send off the send is recorded before it starts, so one that cannot be never starts.
    FeatureSettings::setUndoSendSeconds(0);
    openWith(draft(QStringLiteral("Immediate")));
    // Clears the first half's message, which would satisfy the wait below before this send had
    // been tried.
    store.setErrorMessage(std::nullopt);
    store.sendEngine().beginSendCompose();
    ASSERT_TRUE(waitFor([&] { return store.errorMessage().has_value(); }));
    EXPECT_EQ(store.errorMessage(), unsavedSendSentence);
    EXPECT_TRUE(store.sendEngine().outboxSendInFlight().isEmpty());
    EXPECT_TRUE(store.showCompose());
    EXPECT_FALSE(store.composeSendCommitted());
    EXPECT_EQ(store.composeDraft().subject, QStringLiteral("Immediate"));
}

TEST_F(MailStoreSend, WithUndoOffTheSendIsOnFileBeforeComposeClosesAndTheServerHearsOfIt)
{
    holdSubmissions();
    FeatureSettings::setUndoSendSeconds(0);
    openWith(draft());
    // Empty until compose closes, which keeps "has not closed yet" apart from "closed with nothing
    // on file".
    std::optional<QList<OutboxState>> onFileAtClose;
    // Serves as the context of the connection. It is declared after onFileAtClose, so it is
    // destroyed first and the lambda is disconnected before the variable it writes to is gone.
    QObject watcher;
    QObject::connect(&store, &MailStore::windowsChanged, &watcher, [&] {
        // The signal can come more than once, and only the first one seen with compose closed
        // counts. The list is created before the loop, so that an empty Outbox is recorded as an
        // empty list and fails the check below.
        if (!store.showCompose() && !onFileAtClose) {
            onFileAtClose.emplace();
            for (const OutboxItem &item : OutboxStore::load())
                onFileAtClose->append(item.state);
        }
    });
    store.sendEngine().beginSendCompose();
    // A held connection shows that the submission has reached the server, which then says nothing,
    // so the item stays in the sending state for the last checks.
    ASSERT_TRUE(waitFor([&] { return !silent.held().isEmpty(); }));
    ASSERT_TRUE(onFileAtClose.has_value());
    EXPECT_THAT(*onFileAtClose, testing::ElementsAre(OutboxState::sending));
    ASSERT_EQ(store.outbox().size(), 1);
    EXPECT_EQ(store.outbox().first().state, OutboxState::sending);
}

TEST_F(MailStoreSend, ASecondSendWhileTheFirstIsRecordedSendsTheMessageOnce)
{
    for (const qint64 undoSeconds : {qint64(0), qint64(5)}) {
        SCOPED_TRACE(undoSeconds);
        FeatureSettings::setUndoSendSeconds(undoSeconds);
        ComposeDraft withFile = draft(QStringLiteral("Twice pressed"));
        // Large enough that recording it is not over before the second press.
        withFile.attachments.append({QUuid::createUuid(), QStringLiteral("scan.pdf"), QStringLiteral("application/pdf"),
                                     QByteArray(8 * 1024 * 1024, 'p')});
        openWith(withFile);
        store.sendEngine().beginSendCompose();
        // The second press comes with no event loop in between, so the first is still being
        // recorded and compose is still open.
        store.sendEngine().beginSendCompose();
        ASSERT_TRUE(waitFor([&] { return store.composeSendCommitted(); }));
        // Leaves time for a second recording to land, since a count taken right after the first
        // would miss it.
        QTest::qWait(100);
        EXPECT_EQ(OutboxStore::load().size(), 1);
        EXPECT_EQ(store.outbox().size(), 1);
        EXPECT_FALSE(store.showCompose());

        // Takes the item back in the round with a window. In the round without one the send is
        // already on its way to failing at sign-in, which the next line waits for.
        store.sendEngine().undoPendingSend();
        waitFor([&] { return store.sendEngine().outboxSendInFlight().isEmpty(); });
        clean();
        store.setOutbox({});
        // Left true, this flag would end the next round's wait before its send had been recorded.
        // The list in memory is emptied above for the same reason, since clean() removes only
        // files and settings.
        store.setComposeSendCommitted(false);
    }
}

TEST_F(MailStoreSend, AnItemWhoseAccountWentAwayFailsWithoutAToast)
{
    FeatureSettings::setUndoSendSeconds(2);
    openWith(draft());
    store.sendEngine().beginSendCompose();
    ASSERT_TRUE(waitFor([&] { return store.sendEngine().pendingUndoSend().has_value(); }));
    // The account goes while the message sits in its two-second window, so its absence comes to
    // light when the window ends and the item is taken up.
    store.setAccounts({});
    // Removes the "Sending" toast, so that one found at the end could come only from the failure.
    ToastCenter::shared().dismiss();
    advance(2s);
    ASSERT_TRUE(waitFor([&] { return !store.outbox().isEmpty() && store.outbox().first().state == OutboxState::failed; }));
    EXPECT_EQ(store.outbox().first().lastError, QStringLiteral("The account for this message is no longer connected."));
    EXPECT_FALSE(toast());
}

TEST_F(MailStoreSend, AMessageBeingHandedToTheServerCanNeitherBeUndoneNorCancelled)
{
    holdSubmissions();
    FeatureSettings::setUndoSendSeconds(1);
    openWith(draft());
    store.sendEngine().beginSendCompose();
    ASSERT_TRUE(waitFor([&] { return store.sendEngine().pendingUndoSend().has_value(); }));
    advance(1s);
    ASSERT_TRUE(waitFor([&] { return !silent.held().isEmpty(); }));
    // The entry is still there although the window is over: it stays while the submission is under
    // way, which is why undo has to look at more than its presence.
    const QUuid id = store.sendEngine().pendingUndoSend()->item.id;
    ASSERT_EQ(OutboxStore::load().first().state, OutboxState::sending);

    store.sendEngine().cancelOutboxItem(id);
    EXPECT_EQ(toast(), QStringLiteral("This message is already sending."));
    EXPECT_EQ(store.outbox().size(), 1);
    // Nothing may change here: the server could already have the message, and reopening the draft
    // would invite sending it twice.
    store.sendEngine().undoPendingSend();
    EXPECT_FALSE(store.showCompose());
    EXPECT_EQ(store.outbox().size(), 1);
}

TEST_F(MailStoreSend, TheOutboxLoopRunsOnlyWhileScheduledItemsWaitAndSkipsTheItemInItsWindow)
{
    OutboxItem failed = *store.sendEngine().prepareOutgoing(draft(QStringLiteral("Failed earlier")));
    failed.state = OutboxState::failed;
    OutboxStore::add(failed);
    store.setOutbox(OutboxStore::load());
    store.sendEngine().startOutboxTimer();
    // A failed item waits for the user and not for a time, so the timer has nothing to sleep for.
    EXPECT_EQ(clock.sleepers(), 0);

    // The item becomes due at now plus 30 seconds and the pass below runs as if at now plus 60, so
    // by its date alone it would be sent.
    FeatureSettings::setUndoSendSeconds(30);
    openWith(draft(QStringLiteral("In its window")));
    store.sendEngine().beginSendCompose();
    ASSERT_TRUE(waitFor([&] { return store.sendEngine().pendingUndoSend().has_value(); }));
    // The window's end is in the past for the pass, yet the pass leaves the item to its own timer.
    const auto pass = start(store.sendEngine().processDueOutbox(now.addingSeconds(60)));
    ASSERT_TRUE(waitFor([&] { return pass->done(); }));
    EXPECT_TRUE(store.sendEngine().pendingUndoSend().has_value());
    EXPECT_EQ(store.outbox().size(), 2);
    store.sendEngine().undoPendingSend();
}

TEST_F(MailStoreSend, AKeptDraftReopensOnceWithItsSentenceAddedToTheBanner)
{
    ComposeDraft kept = draft(QStringLiteral("Kept"));
    ASSERT_TRUE(KeptDraftStore::append(kept));
    openWith(draft(QStringLiteral("Busy")));
    // Compose is in use, so the kept draft stays on file and the text being typed is left alone.
    store.sendEngine().restoreKeptDraftIfPresent();
    EXPECT_EQ(store.composeDraft().subject, QStringLiteral("Busy"));

    store.sendEngine().closeComposeAfterQueue(false);
    store.setErrorMessage(QStringLiteral("Earlier."));
    store.sendEngine().restoreKeptDraftIfPresent();
    EXPECT_TRUE(store.showCompose());
    EXPECT_EQ(store.composeDraft().subject, QStringLiteral("Kept"));
    EXPECT_TRUE(store.openKeptDraftId().has_value());
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Earlier.\n") + keptSentence);
    // The draft is hidden, yet openKeptDraftId still marks it as the one taken up, so another call
    // must not add the sentence to the banner a second time.
    store.setShowCompose(false);
    store.sendEngine().restoreKeptDraftIfPresent();
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Earlier.\n") + keptSentence);
}

TEST_F(MailStoreSend, OpeningComposeOverUnsavedWorkKeepsThatWorkOnThisComputer)
{
    openWith(draft(QStringLiteral("Half written")));
    MailMessage original;
    original.id = QStringLiteral("m1");
    original.accountId = adaAccount;
    original.fromEmail = QStringLiteral("bob@example.org");
    original.subject = QStringLiteral("Plans");
    // The half-written draft has content, so it is put on file before the reply takes its place in
    // compose.
    store.sendEngine().openCompose(original);
    EXPECT_EQ(store.composeDraft().subject, QStringLiteral("Re: Plans"));
    const std::optional<KeptDraftStore::KeptDraft> kept = KeptDraftStore::first();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->draft.subject, QStringLiteral("Half written"));
}

TEST_F(MailStoreSend, AFailedDraftSaveGoesBackToAFreeComposeOrIsKeptBesideABusyOne)
{
    store.sendEngine().saveDraft(draft());
    ASSERT_TRUE(waitFor([&] { return store.showCompose(); }));
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Couldn't save draft: ") + signInSentence());
    EXPECT_EQ(store.composeDraft().subject, QStringLiteral("Lunch"));
    // The kept copy belongs to the draft back in compose, so it is offered only once.
    EXPECT_TRUE(store.openKeptDraftId().has_value());

    // An upload that fails only once the user is busy with another draft.
    QTcpServer closed;
    // Listening and then closing yields a local port where nothing answers, so the connection is
    // refused. With a password stored, the upload gets past sign-in and fails at the connection,
    // after compose has closed.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    QList<MailAccount> accounts = store.accounts();
    accounts[0].imapHost = QStringLiteral("127.0.0.1");
    accounts[0].imapPort = closed.serverPort();
    closed.close();
    store.setAccounts(accounts);
    ASSERT_FALSE(AccountStore::setPassword(QStringLiteral("secret"), accounts[0], accounts).has_value());
    store.sendEngine().saveDraft(store.composeDraft());
    EXPECT_FALSE(store.showCompose());
    // Filled before the event loop runs again, so the failure arrives to find compose taken and
    // can't put the old draft back there.
    openWith(draft(QStringLiteral("Now busy")));
    ASSERT_TRUE(waitFor([&] { return store.errorMessage()->endsWith(QStringLiteral(" The letter was kept on this computer.")); }));
    EXPECT_TRUE(store.errorMessage()->startsWith(QStringLiteral("Couldn't save draft: ")));
    EXPECT_EQ(store.composeDraft().subject, QStringLiteral("Now busy"));
    const std::optional<KeptDraftStore::KeptDraft> kept = KeptDraftStore::first();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->draft.subject, QStringLiteral("Lunch"));
    KeptDraftStore::remove(kept->id);
    EXPECT_FALSE(KeptDraftStore::first()); // one copy, not one per attempt
}

TEST_F(MailStoreSend, DraftsThatCannotBeSavedAreSaidSoOrClosedWithoutAWord)
{
    ComposeDraft pop = draft();
    pop.accountId = popAccount;
    openWith(pop);
    store.sendEngine().saveDraft(pop);
    EXPECT_EQ(store.errorMessage(), QStringLiteral("This account can't save drafts to the server."));
    // Compose stays open because the text has nowhere else to go: this account has no place for
    // drafts on its server.
    EXPECT_TRUE(store.showCompose());

    // With no recipient, subject or body there is nothing to lose, so compose closes without an
    // upload, a message or a kept copy.
    ComposeDraft empty;
    empty.accountId = adaAccount;
    openWith(empty);
    store.setErrorMessage(std::nullopt);
    store.sendEngine().saveDraft(empty);
    EXPECT_FALSE(store.showCompose());
    EXPECT_FALSE(store.errorMessage());
    EXPECT_FALSE(KeptDraftStore::first());
}

TEST_F(MailStoreSend, TheMCPSendFailsClosedAndLeavesTheOutboxAlone)
{
    OutboxItem item = *store.sendEngine().prepareOutgoing(draft());
    // Runs one send to its end and returns the code it failed with. Success and any other
    // exception both come back as no value, which fails the comparisons below.
    const auto code = [&](const OutboxItem &sent) -> std::optional<MCPSendError::Code> {
        std::optional<MCPSendError::Code> thrown;
        bool done = false;
        // The lambda captures nothing and takes parameters, because captures would live in the
        // temporary closure, which is gone once the coroutine first suspends. The item is passed
        // by value so the coroutine owns it; the references point to locals that the wait below
        // keeps in scope.
        [](MailStore &s, OutboxItem i, std::optional<MCPSendError::Code> &out, bool &flag) -> QCoro::Task<void> {
            try {
                co_await s.mcpBridge().performOutgoingSendForMCP(i);
            } catch (const MCPSendError &error) {
                out = error.code();
            } catch (...) {
            }
            flag = true;
        }(store, sent, thrown, done);
        EXPECT_TRUE(waitFor([&] { return done; }));
        return thrown;
    };
    EXPECT_EQ(code(item), MCPSendError::Code::sendingNotAllowed);
    FeatureSettings::setMcpAllowSend(true);
    // A fresh id matches no account. The earlier call had a good account and was still refused, so
    // the permission is needed whatever the account.
    item.accountId = QUuid::createUuid();
    EXPECT_EQ(code(item), MCPSendError::Code::accountGone);
    EXPECT_THAT(OutboxStore::load(), IsEmpty());
}

// Whatever else took the second item up while a pass was busy with the first, the pass leaves it
// to that: a Send now (true) or a second pass (false) that ran meanwhile.
class MailStoreSendOverlap : public MailStoreSend, public testing::WithParamInterface<bool> {};

TEST_P(MailStoreSendOverlap, APassNeverSendsAgainAnItemHandledSinceItsStart)
{
    holdSubmissions();
    const OutboxItem first = dueItem(QStringLiteral("First"), 20);
    const OutboxItem second = dueItem(QStringLiteral("Second"), 10);
    putInOutbox({first, second});
    const auto pass = start(store.sendEngine().processDueOutbox(now));
    // Both items are due, yet one connection is open: a pass submits them one after another and is
    // now stuck on the first.
    ASSERT_TRUE(waitFor([&] { return silent.held().size() == 1; }));

    SendEngine &sending = store.sendEngine();
    // The two tasks have different result types, so both pointers are converted to their common
    // base to fit one conditional expression.
    const std::shared_ptr<Finished> other = GetParam() ? std::shared_ptr<Finished>(start(sending.sendOutboxItemNow(second.id)))
                                                       : std::shared_ptr<Finished>(start(sending.processDueOutbox(now)));
    // The second connection belongs to the other sender. Aborting it fails Second while the first
    // pass, which began when Second was still due, is waiting.
    ASSERT_TRUE(waitFor([&] { return silent.held().size() == 2; }));
    silent.held()[1]->abort();
    ASSERT_TRUE(waitFor([&] { return other->done(); }));
    ASSERT_TRUE(inOutbox(second.id));
    ASSERT_EQ(inOutbox(second.id)->state, OutboxState::failed);

    silent.held()[0]->abort();
    ASSERT_TRUE(waitFor([&] { return pass->done(); }));
    // Once First fails, the pass moves on to Second and has to look at its state anew. A third
    // connection would mean that it trusted what it read at its start.
    EXPECT_EQ(silent.held().size(), 2);
    EXPECT_EQ(inOutbox(second.id)->state, OutboxState::failed);
    EXPECT_EQ(inOutbox(first.id)->state, OutboxState::failed);
}

INSTANTIATE_TEST_SUITE_P(MailStoreSend, MailStoreSendOverlap, testing::Values(true, false),
                         [](const auto &info) { return info.param ? "SendNow" : "SecondPass"; });

// A send taken back while a pass records another as sending: by Undo (true) or Cancel (false).
class MailStoreSendTakenBack : public MailStoreSend, public testing::WithParamInterface<bool> {};

TEST_P(MailStoreSendTakenBack, AnItemTakenBackDuringAPassNeverComesBack)
{
    holdSubmissions();
    // Thirty seconds keeps this item waiting while First, already due for ten, is the one that the
    // pass sends.
    FeatureSettings::setUndoSendSeconds(30);
    openWith(draft(QStringLiteral("Taken back")));
    store.sendEngine().beginSendCompose();
    ASSERT_TRUE(waitFor([&] { return store.sendEngine().pendingUndoSend().has_value(); }));
    const QUuid takenBack = store.sendEngine().pendingUndoSend()->item.id;
    const OutboxItem first = dueItem(QStringLiteral("First"), 10);
    // Reloading brings both items into the store's list, so the pass starts with the one about to
    // be taken back still present.
    putInOutbox({first});

    const auto pass = start(store.sendEngine().processDueOutbox(now));
    // The pass has started and is recording First as sending. Taking the other item back now
    // checks that the pass doesn't write back a list it read earlier.
    if (GetParam())
        store.sendEngine().undoPendingSend();
    else
        store.sendEngine().cancelOutboxItem(takenBack);
    ASSERT_TRUE(waitFor([&] { return silent.held().size() == 1; }));
    EXPECT_THAT(idsOf(store.outbox()), testing::ElementsAre(first.id));

    // A pass after the taken-back send would have been due finds nothing to send.
    const auto later = start(store.sendEngine().processDueOutbox(now.addingSeconds(60)));
    ASSERT_TRUE(waitFor([&] { return later->done(); }));
    EXPECT_EQ(silent.held().size(), 1);
    // The file is compared too: an item that returned there would be sent after a restart even
    // though the list in memory looked right.
    EXPECT_THAT(idsOf(OutboxStore::load()), testing::ElementsAre(first.id));
}

INSTANTIATE_TEST_SUITE_P(MailStoreSend, MailStoreSendTakenBack, testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Undo" : "Cancel"; });

TEST_F(MailStoreSend, AnOpenerLeavesTypedWorkInPlaceWhenItCannotBeKept)
{
    writeFile(storePath(QStringLiteral("unsaved-drafts.json")), "{ not drafts");
    MailMessage original;
    original.id = QStringLiteral("m1");
    original.accountId = adaAccount;
    original.fromEmail = QStringLiteral("bob@example.org");
    original.subject = QStringLiteral("Plans");
    original.bodyLoaded = true;
    MailMessage serverDraft = original;
    serverDraft.id = QStringLiteral("d1");
    serverDraft.folder = MailFolder::drafts;
    // The server draft is a copy of the original with another id and folder, and both are in the
    // store so that openers which look a message up can find it.
    store.setMessages({original, serverDraft});

    const QList<std::pair<const char *, std::function<void()>>> openers{
        {"new message", [&] { store.sendEngine().openCompose(); }},
        {"reply", [&] { store.sendEngine().openCompose(original); }},
        {"reply all", [&] { store.sendEngine().openComposeReplyAll(original); }},
        {"forward", [&] { store.sendEngine().openComposeForward(original); }},
        {"to an address",
         [&] { store.sendEngine().openComposeTo(QStringLiteral("cy@example.org"), QString(), std::nullopt); }},
        {"a server draft", [&] { store.sendEngine().editDraft(serverDraft); }},
        {"sending a server draft", [&] { store.sendEngine().sendDraft(serverDraft); }},
    };
    for (const auto &[name, open] : openers) {
        SCOPED_TRACE(name);
        openWith(draft(QStringLiteral("Half written")));
        // The openers share one sentence, so without this the wait below would be met by the
        // message of the round before.
        store.setErrorMessage(std::nullopt);
        open();
        ASSERT_TRUE(waitFor([&] { return store.errorMessage().has_value(); }));
        EXPECT_EQ(store.errorMessage(), unkeptDraftSentence);
        EXPECT_EQ(store.composeDraft().subject, QStringLiteral("Half written"));
        EXPECT_TRUE(store.showCompose());
    }
    // A failed attempt to keep the draft must leave the unreadable file as it was, since it may
    // still hold drafts that can be recovered.
    EXPECT_EQ(readFile(storePath(QStringLiteral("unsaved-drafts.json"))), QByteArray("{ not drafts"));
    // Sending a server draft is among the openers, and it too has to stop before anything is
    // queued.
    EXPECT_THAT(store.outbox(), IsEmpty());
}

} // namespace mail_store_send_test
