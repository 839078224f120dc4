// Bodies, prefetch and IDLE of the store on the real Dovecot and Postfix, some through a relay
// that cuts or stalls a connection mid-reply.
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"

#include "CuttingProxy.h"
#include "FakeAccountSecrets.h"
#include "TestMailServers.h"

#include "core/model/StoredMessageRef.h"
#include "core/smtp/SMTPClient.h"
#include "core/store/AccountStore.h"
#include "core/store/AttachmentStore.h"

#include <gmock/gmock.h>

#include <QTest>

#include <chrono>

namespace mail_store_bodies_integration_test {

using namespace tavix;
using namespace tavix::test;
using namespace std::chrono_literals;

namespace {

const TestMailServers &servers()
{
    return TestMailServers::instance();
}

// Runs the event loop until the condition holds or the time is up. Coroutines and sockets progress
// only while the loop runs, so a plain sleep would never see them finish.
bool waitFor(const std::function<bool()> &condition, int ms = 20000)
{
    return QTest::qWaitFor(condition, ms);
}

// A message with a text body and one attachment of `attachmentBytes` bytes.
QByteArray withAttachment(const QByteArray &subject, qsizetype attachmentBytes)
{
    QByteArray data(attachmentBytes, 'x');
    // The content repeats a to z, so byte 25 is 'z' and byte 26 is 'a' again.
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char('a' + i % 26);
    QByteArray encoded = data.toBase64();
    QByteArray wrapped;
    // MIME limits encoded lines to 76 characters. 3000 bytes become 4000 base64 characters, hence
    // 53 lines, the last with 48, as mid() stops at the end of the data.
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        wrapped += encoded.mid(i, 76) + "\r\n";
    // The boundary cannot turn up inside the attachment, because base64 has no '-'.
    return "From: Ada <ada@example.test>\r\nTo: you@example.test\r\nSubject: " + subject
        + "\r\nDate: Tue, 05 Mar 2024 10:20:30 +0000\r\nMessage-ID: <" + subject.toLower().replace(' ', '-')
        + "@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
          "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe words of "
        + subject + ".\r\n--b1\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
                    "Content-Disposition: attachment; filename=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + wrapped + "--b1--\r\n";
}

// The account's IMAP port is the relay's, so the store's IMAP connections pass through it. The
// tests can then count them, cut or stall them, and see when they close.
class MailStoreBodiesIntegration : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(servers()) << "the test mail servers are not running";
        AccountStore::resetForTests(&secrets);
        user = servers().createUser();
        // Made before the account, which needs its port, and anew for each test, so the counts of
        // connections and faults start from zero.
        proxy = std::make_unique<CuttingProxy>(servers().host, servers().imap);
        account = MailAccount::make({.id = QUuid::createUuid(), .email = user.address, .displayName = QStringLiteral("Ada"),
                                     .provider = MailProvider::custom, .imapHost = servers().host,
                                     .imapPort = proxy->port()});
        ASSERT_FALSE(AccountStore::setPassword(user.password, account, {account}).has_value());
        store.setAccounts({account});
    }
    // The watchers stop first, while relay and account are still there. Attachment files are
    // stored per message id outside the fixture, so they are deleted from the store's list before
    // it goes.
    void TearDown() override
    {
        store.syncEngine().stopIdleWatchers();
        for (const MailMessage &message : store.messages())
            AttachmentStore::deleteAll(message.id);
        AccountStore::resetForTests();
    }

    // Delivers the message on the server and caches it the way a sync leaves it: headers only.
    QString deliverAndCache(const QByteArray &subject, qsizetype attachmentBytes)
    {
        const quint32 uid = servers().deliver(user, withAttachment(subject, attachmentBytes));
        MailMessage message;
        message.id = StoredMessageRef::makeId(account.id, MailFolder::inbox, uid);
        message.accountId = account.id;
        message.folder = MailFolder::inbox;
        message.subject = QString::fromLatin1(subject);
        message.preview = QStringLiteral("Header preview");
        // The present, not the 2024 date in the headers, so the message counts as recent when a
        // prefetch looks for bodies to load.
        message.date = Date::now();
        QList<MailMessage> messages = store.messages();
        messages.append(message);
        store.setMessages(messages);
        return message.id;
    }

    FakeAccountSecrets secrets;
    TestUser user;
    std::unique_ptr<CuttingProxy> proxy;
    MailAccount account;
    // Declared last and so destroyed first, while the relay and the secrets it uses still exist.
    MailStore store;
};

// Shared between a test and its coroutine. If a failed ASSERT leaves the test early, the
// coroutine's own pointer keeps the flag alive. `done` means the request has ended, not that it
// succeeded; bodyLoaded tells that.
struct Ended {
    bool done = false;
};

// A QCoro task starts at once and runs up to its first real suspension, so callers may drop the
// returned task. `id` and `ended` are taken by value because the coroutine outlives the calling
// statement.
QCoro::Task<void> ensure(MailStore &store, QString id, std::shared_ptr<Ended> ended)
{
    co_await store.syncEngine().ensureMessageAttachments(id);
    ended->done = true;
}

} // namespace

TEST_F(MailStoreBodiesIntegration, TwoRequestsAtOnceDownloadTheBodyAndItsFileOnce)
{
    const QString id = deliverAndCache("Opened twice", 3000);
    auto first = std::make_shared<Ended>();
    auto second = std::make_shared<Ended>();
    ensure(store, id, first);
    ensure(store, id, second);
    ASSERT_TRUE(waitFor([&] { return first->done && second->done; }));

    // Both requests were started before the event loop ran again, so the second met the first
    // still under way and had to join it; a download of its own would have made a second
    // connection.
    EXPECT_EQ(proxy->connectionsAccepted(), 1);
    const MailMessage opened = *store.message(id);
    EXPECT_TRUE(opened.bodyLoaded);
    ASSERT_TRUE(opened.bodyText);
    EXPECT_TRUE(opened.bodyText.toString().contains(QStringLiteral("The words of Opened twice"))) << opened.bodyText.toString().toStdString();
    ASSERT_EQ(opened.attachments.size(), 1);
    EXPECT_EQ(AttachmentStore::load(id, opened.attachments.first().id).value_or(QByteArray()).size(), 3000);

    // Complete now: a third request settles from the cache.
    auto third = std::make_shared<Ended>();
    ensure(store, id, third);
    // Checked without waiting: the request must end within the call itself, which it can do only
    // if nothing has to be fetched.
    EXPECT_TRUE(third->done);
    EXPECT_EQ(proxy->connectionsAccepted(), 1);
}

TEST_F(MailStoreBodiesIntegration, ADownloadCutMidReplyLosesNothingAndTheNextRequestTriesAgain)
{
    const QString keptId = deliverAndCache("Already here", 100);
    // Gives this message a loaded body by hand, so that the comparison after the cut also covers
    // content that was there before.
    store.updateMessage(store.messagePosition(keptId), [](MailMessage &m) {
        m.bodyLoaded = true;
        m.bodyText = QStringLiteral("Kept text");
    });
    // 300000 bytes are 400000 base64 characters, about 410000 with line ends, so a fault after
    // 60000 server bytes falls well inside the attachment.
    const QString id = deliverAndCache("Cut short", 300000);
    const QList<MailMessage> before = store.messages();
    // Past sign-in and into the message's bytes.
    proxy->armFault({.kind = CuttingProxy::Fault::Kind::cut, .afterServerBytes = 60000});

    auto cut = std::make_shared<Ended>();
    ensure(store, id, cut);
    ASSERT_TRUE(waitFor([&] { return cut->done; }));
    EXPECT_EQ(proxy->faultsStruck(), 1);
    // Compares the whole list, so neither a partial body nor an attachment entry may remain from
    // the failed download, and other messages must be untouched.
    EXPECT_EQ(store.messages(), before);

    auto again = std::make_shared<Ended>();
    ensure(store, id, again);
    ASSERT_TRUE(waitFor([&] { return again->done; }));
    // One connection for the cut attempt and one for this retry, which the relay lets through.
    EXPECT_EQ(proxy->connectionsAccepted(), 2);
    EXPECT_TRUE(store.message(id)->bodyLoaded);
    EXPECT_EQ(store.message(keptId)->bodyText, QStringLiteral("Kept text"));
}

TEST_F(MailStoreBodiesIntegration, MovingAMessageAwayCancelsItsStalledDownloadDownToTheConnection)
{
    const QString id = deliverAndCache("Moved away", 300000);
    proxy->armFault({.kind = CuttingProxy::Fault::Kind::stall, .afterServerBytes = 60000});

    auto stalled = std::make_shared<Ended>();
    ensure(store, id, stalled);
    ASSERT_TRUE(waitFor([&] { return proxy->faultsStruck() == 1; }));
    // A stall sends neither data nor an error, so the request has to be still waiting after this
    // pause. Otherwise the cancellation below would have nothing to end.
    QTest::qWait(200);
    EXPECT_FALSE(stalled->done);

    const auto cancelled = std::chrono::steady_clock::now();
    // The waiting request has to end as well as the connection, hence both halves of the next
    // condition. The body stays unloaded, and the later request shows that a cancelled message can
    // be fetched again.
    store.syncEngine().cancelBodyWork(id);
    // Far sooner than the two-minute limit: the client was abandoned and its connection closed.
    ASSERT_TRUE(waitFor([&] { return stalled->done && proxy->connectionsOpen() == 0; }, 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 10s);
    EXPECT_FALSE(store.message(id)->bodyLoaded);

    auto reopened = std::make_shared<Ended>();
    ensure(store, id, reopened);
    ASSERT_TRUE(waitFor([&] { return reopened->done; }));
    EXPECT_TRUE(store.message(id)->bodyLoaded);
}

TEST_F(MailStoreBodiesIntegration, APrefetchFetchesRecentBodiesLeavesLargeOnesAndGivesWayToTheNextSync)
{
    const QString small = deliverAndCache("Small one", 2000);
    // 614400 bytes, over 800000 once encoded, against 2000 for the small one.
    const QString large = deliverAndCache("Large one", 600 * 1024);
    store.syncEngine().scheduleBodyPrefetch();
    ASSERT_TRUE(waitFor([&] { return store.message(small)->bodyLoaded; }));
    // The small body may arrive first, so the large one gets a little time in which a wrong load
    // would show.
    QTest::qWait(200);
    EXPECT_FALSE(store.message(large)->bodyLoaded) << "a body cut at the prefix counts as loaded";
    // Loading a body in the background must not replace the preview taken from the headers.
    EXPECT_EQ(store.message(small)->preview, QStringLiteral("Header preview"));

    // The next sync cancels a prefetch that stalls, and its connection goes with it.
    const QString waiting = deliverAndCache("Waiting one", 300000);
    proxy->armFault({.kind = CuttingProxy::Fault::Kind::stall, .afterServerBytes = 60000});
    store.syncEngine().scheduleBodyPrefetch();
    ASSERT_TRUE(waitFor([&] { return proxy->faultsStruck() == 1; }));
    store.syncEngine().sync();
    ASSERT_TRUE(waitFor([&] { return proxy->connectionsOpen() == 0; }, 10000));
    EXPECT_FALSE(store.message(waiting)->bodyLoaded);
}

TEST_F(MailStoreBodiesIntegration, MailSubmittedThroughPostfixReachesTheWatcherAndSyncsTheInboxWithinSeconds)
{
    const auto inInbox = [&](const QString &subject) {
        return std::any_of(store.messages().cbegin(), store.messages().cend(), [&](const MailMessage &m) {
            return m.folder == MailFolder::inbox && m.subject == subject;
        });
    };
    // Mail that arrived before the watch began is never pushed: the watch catches up on it.
    servers().deliver(user, withAttachment("Before the watch", 10));
    store.syncEngine().startIdleWatchers();
    ASSERT_TRUE(waitFor([&] { return inInbox(QStringLiteral("Before the watch")); }))
        << "the watch began without catching up";
    // The watcher is idling once its connection stays open past sign-in and SELECT.
    ASSERT_TRUE(waitFor([&] { return proxy->connectionsOpen() == 1 && !store.syncEngine().syncInFlight(); }));
    // An open connection does not yet prove that IDLE has begun, so the watcher gets time to
    // settle before the counts are taken as a baseline.
    QTest::qWait(1500);
    const qint64 syncsBefore = store.syncEngine().inboxSyncCount();
    const int connectionsBefore = proxy->connectionsAccepted();

    // Only the SMTP settings are added. Submission goes straight to Postfix and not through the
    // relay, so it does not add to the connections counted there.
    MailAccount sender = account;
    sender.smtpHost = servers().host;
    sender.smtpPort = servers().submission;
    const auto submitted = std::chrono::steady_clock::now();
    ASSERT_NO_THROW(SMTPClient::send(sender, MailAuthSession::password(user.password),
                                     {.to = user.address, .subject = QStringLiteral("Through Postfix"),
                                      .body = QStringLiteral("Pushed while the inbox is watched.")}));
    // Waits longer than the ten seconds allowed below, so a push that never came and one that came
    // late fail with different messages.
    ASSERT_TRUE(waitFor([&] { return store.syncEngine().inboxSyncCount() > syncsBefore; }, 30000))
        << "no inbox sync followed the push";
    EXPECT_LT(std::chrono::steady_clock::now() - submitted, 10s);
    EXPECT_TRUE(waitFor([&] { return inInbox(QStringLiteral("Through Postfix")); }))
        << "the inbox sync did not bring the pushed message";
    // The count is read once no sync is running, so that a rise during the quiet time after it
    // means a new sync.
    ASSERT_TRUE(waitFor([&] { return !store.syncEngine().syncInFlight(); }));
    // A watcher that reconnects opens a connection and, once its inbox is open again, catches up
    // with a sync of its own. The sync and the body and file downloads after it open theirs too,
    // so the connections only bound it; the catch-up tells.
    EXPECT_GT(proxy->connectionsAccepted(), connectionsBefore);
    const qint64 syncsAfterPush = store.syncEngine().inboxSyncCount();
    QTest::qWait(1500);
    EXPECT_EQ(store.syncEngine().inboxSyncCount(), syncsAfterPush) << "the watcher reconnected";

    // Stopped here and not left to TearDown, so that the closing of the idle connection can be
    // checked.
    store.syncEngine().stopIdleWatchers();
    EXPECT_TRUE(waitFor([&] { return proxy->connectionsOpen() == 0; }, 10000)) << "the stopped watcher kept its connection";
}

} // namespace mail_store_bodies_integration_test
