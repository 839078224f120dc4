// The mailbox actions of the store replayed on the real Dovecot, each outcome read back through
// doveadm: moves, deletions, a change refused for ever, a reset mailbox, and a restart while the
// server cannot be reached.
#include "services/store/MailStore.h"

#include "AppFolderFiles.h"
#include "FakeAccountSecrets.h"
#include "StoreFlush.h"
#include "TestMailServers.h"

#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"
#include "core/store/MailboxValidityStore.h"
#include "core/store/MessageCache.h"
#include "core/store/MutationQueueStore.h"
#include "services/actions/ActionEngine.h"

#include <gmock/gmock.h>

#include <QTest>

namespace mail_store_actions_integration_test {

using namespace tavix;
using namespace tavix::test;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

namespace {

// SetUp makes the first call inside ASSERT_NO_THROW, so servers that are not running fail the test
// there, with a message, and not in some later helper.
const TestMailServers &servers()
{
    return TestMailServers::instance();
}

QByteArray raw(const QByteArray &subject)
{
    return "From: Ada <ada@example.test>\r\nTo: you@example.test\r\nSubject: " + subject
        + "\r\nDate: Tue, 05 Mar 2024 10:20:30 +0000\r\nMessage-ID: <" + subject.toLower().replace(' ', '-')
        + "@example.test>\r\n\r\nAbout " + subject + ".\r\n";
}

// Reads the UID back out of an id that deliver() made. The optional is dereferenced unchecked, so
// pass nothing but ids in that form. The UID is the one from delivery and holds only in the
// mailbox the id names, not after a move.
quint32 uidOf(const QString &id)
{
    return quint32(StoredMessageRef::fromMessageId(id)->uid);
}

// Each test gets a user of its own on the server, while the store's cache is filled by hand
// through deliver(). No test calls a sync here: what reaches the server comes from replaying the
// journal.
class MailStoreActionsIntegration : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(servers()) << "the test mail servers are not running";
        AccountStore::resetForTests(&secrets);
        // The journal, cache and account files live on disk and outlast a test. One left behind by
        // an earlier test would bring its changes and accounts into this one.
        for (const char *file : {"pending-mutations.json", "messages.json", "accounts.json"})
            removeStoreFile(storePath(QString::fromLatin1(file)));
        (void)MutationQueueStore::load();
        user = servers().createUser();
        account = MailAccount::make({.id = QUuid::createUuid(), .email = user.address, .displayName = QStringLiteral("Ada"),
                                     .provider = MailProvider::custom, .imapHost = servers().host,
                                     .imapPort = servers().imaps});
        // setPassword returns an error if there is one, so an empty result is success. It runs
        // after resetForTests(&secrets), which puts the fake in place to take the password.
        ASSERT_FALSE(AccountStore::setPassword(user.password, account, {account}).has_value());
        store->setAccounts({account});
    }
    // Resets AccountStore without the fake while `secrets` still exists, since the fixture's
    // members are destroyed only after TearDown.
    void TearDown() override { AccountStore::resetForTests(); }

    // Puts a message on the server and mirrors it in the cache under the UID the server gave it.
    // `folder` and `mailbox` must name the same place, as MailFolder::trash and "Trash" do;
    // otherwise the id points at a mailbox that does not hold the message.
    QString deliver(const QByteArray &subject, MailFolder folder = MailFolder::inbox, const QString &mailbox = QStringLiteral("INBOX"))
    {
        const quint32 uid = servers().deliver(user, raw(subject), mailbox);
        MailMessage message;
        // The id carries account, folder and UID, which is how a journaled change finds its
        // message on the server.
        message.id = StoredMessageRef::makeId(account.id, folder, uid);
        message.accountId = account.id;
        message.folder = folder;
        message.unread = true;
        message.subject = QString::fromLatin1(subject);
        // setMessages takes the whole list, so the messages delivered earlier are copied and
        // handed back along with the new one.
        QList<MailMessage> messages = store->messages();
        messages.append(message);
        store->setMessages(messages);
        return message.id;
    }
    // The subjects are keyed by UID, so the values come in ascending UID order, which matters to
    // ElementsAre once a mailbox holds several messages.
    QStringList subjectsIn(const QString &mailbox) const { return servers().subjects(user, mailbox).values(); }

    FakeAccountSecrets secrets;
    TestUser user;
    MailAccount account;
    // A pointer, so that the restart test can destroy the store and build a second one in the same
    // fixture. Declared last, it is destroyed before the secrets and account it works with.
    std::unique_ptr<MailStore> store = std::make_unique<MailStore>();
};

} // namespace

TEST_F(MailStoreActionsIntegration, ArchiveMoveTrashPermanentDeleteAndFilingReachTheServerAsTheyShould)
{
    const QString archived = deliver("Archive me");
    const QString moved = deliver("Move me");
    const QString trashed = deliver("Trash me");
    const QString filed = deliver("File me");
    const QString gone = deliver("Gone for good", MailFolder::trash, QStringLiteral("Trash"));
    store->actionEngine().userArchive({archived});
    store->actionEngine().userMoveToFolder({moved}, MailFolder::sent);
    // One call with two outcomes: `trashed` is in the inbox and moves to Trash, while `gone` is
    // already in Trash and is removed. That is why Trash holds just "Trash me" afterwards.
    store->actionEngine().userDelete({trashed, gone});
    // Filing in a bucket moves nothing on the server, so "File me" is the one message left in
    // INBOX.
    store->actionEngine().userMoveToBucket({filed}, QUuid::createUuid());
    flushJournal(*store);

    EXPECT_THAT(store->actionEngine().pendingMutations(), IsEmpty());
    EXPECT_THAT(subjectsIn(QStringLiteral("INBOX")), ElementsAre(QStringLiteral("File me")));
    EXPECT_THAT(subjectsIn(QStringLiteral("Archive")), ElementsAre(QStringLiteral("Archive me")));
    EXPECT_THAT(subjectsIn(QStringLiteral("Sent")), ElementsAre(QStringLiteral("Move me")));
    EXPECT_THAT(subjectsIn(QStringLiteral("Trash")), ElementsAre(QStringLiteral("Trash me")));

    // Deleting again from Trash is for good, under the id the server gave the message there.
    const QString inTrash = store->actionEngine().resolveRemappedId(trashed);
    // The id names folder and UID, so the message needs a new one once it is in Trash. Without a
    // remapped id the second delete would still refer to the inbox copy and prove nothing about
    // Trash.
    ASSERT_NE(inTrash, trashed);
    store->actionEngine().userDelete({inTrash});
    flushJournal(*store);
    EXPECT_THAT(subjectsIn(QStringLiteral("Trash")), IsEmpty());
    EXPECT_FALSE(store->message(inTrash));
}

// A move to a folder the server has no mailbox for sends nothing, so however often it is replayed
// it counts nothing and is never given up; the banner names the mailbox, not the connection.
TEST_F(MailStoreActionsIntegration, AMoveToAMailboxTheServerLacksWaitsWithoutAttemptsAndNamesIt)
{
    const QString waiting = deliver("Nowhere to go");
    const QString read = deliver("Read me");
    // No mailbox plays the People role on a server.
    store->actionEngine().moveMessageToFolder(waiting, MailFolder::people);
    // A second change that can be applied. It leaves the journal on the first flush, so the single
    // entry counted below is the waiting move, and a blocked move is shown not to hold up others.
    store->actionEngine().markRead(read);
    for (int flush = 0; flush < 3; ++flush) {
        flushJournal(*store);
        ASSERT_EQ(store->actionEngine().pendingMutations().size(), 1);
        EXPECT_EQ(store->actionEngine().pendingMutations()[0].attempts, 0);
        EXPECT_EQ(store->errorMessage(), QStringLiteral("No people mailbox is available on the server."));
    }
    EXPECT_THAT(servers().flags(user, QStringLiteral("INBOX")).value(uidOf(read)), Contains(QStringLiteral("\\Seen")));
    EXPECT_THAT(subjectsIn(QStringLiteral("INBOX")), Contains(QStringLiteral("Nowhere to go")));
}

// The stored UIDVALIDITY is the server's current one until the server's is raised by 1000: a
// stored 5 would then meet 1005. UIDs are only meaningful under the same UIDVALIDITY, so the inbox
// change must be dropped, not applied to whatever now has that UID.
TEST_F(MailStoreActionsIntegration, AResetMailboxSettlesItsChangesWithTheBanner)
{
    const QString inbox = deliver("Reset under me");
    const QString archived = deliver("Kept", MailFolder::archive, QStringLiteral("Archive"));
    const quint32 validity = servers().uidValidity(user, QStringLiteral("INBOX"));
    MailboxValidityStore::save(account.id, {{MailFolder::inbox, validity, false}});
    servers().setUidValidity(user, QStringLiteral("INBOX"), validity + 1000);
    store->actionEngine().markRead(inbox);
    // The counterpart in a mailbox that was not reset: its change must still arrive, which shows
    // that only the inbox's changes are discarded.
    store->actionEngine().markRead(archived);
    flushJournal(*store);

    EXPECT_THAT(store->actionEngine().pendingMutations(), IsEmpty());
    EXPECT_EQ(store->errorMessage(),
              QStringLiteral("The mailbox was reset on the server. Pending changes for that folder were not applied."));
    EXPECT_THAT(servers().flags(user, QStringLiteral("INBOX")).value(uidOf(inbox)), Not(Contains(QStringLiteral("\\Seen"))));
    EXPECT_THAT(servers().flags(user, QStringLiteral("Archive")).value(uidOf(archived)), Contains(QStringLiteral("\\Seen")));
}

TEST_F(MailStoreActionsIntegration, ChangesMadeOfflineSurviveARestartAndReachTheServerLater)
{
    const QString read = deliver("Read offline");
    const QString archived = deliver("Archive offline");
    const QString trashed = deliver("Trash offline");
    // A copy keeps the account's id, so changes journaled under it still belong to `account` when
    // the real port returns.
    MailAccount offline = account;
    offline.imapPort = 1; // nothing listens there
    store->setAccounts({offline});
    // Saved with the dead port so that the restarted store also loads an unreachable account. With
    // the real port, bootstrap could reach the server and the three changes might be gone before
    // they are counted.
    AccountStore::save({offline});
    store->actionEngine().markRead(read);
    store->actionEngine().userArchive({archived});
    store->actionEngine().userDelete({trashed});
    flushJournal(*store);
    ASSERT_EQ(store->actionEngine().pendingMutations().size(), 3);
    store.reset(); // the journal and cache writes finish before the store is gone

    store = std::make_unique<MailStore>();
    bool started = false;
    // The lambda captures nothing and takes references as parameters: the lambda object is gone
    // after this statement, while the coroutine may still be suspended, and captures would be gone
    // with it.
    [](MailStore &s, bool &flag) -> QCoro::Task<void> {
        co_await s.bootstrap();
        flag = true;
    }(*store, started);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, 30000));
    ASSERT_EQ(store->actionEngine().pendingMutations().size(), 3) << store->errorMessage().value_or(QString()).toStdString();
    // The archive move shows in the restored cache although the server still has the message in
    // INBOX.
    EXPECT_EQ(store->message(archived)->folder, MailFolder::archive);

    store->setAccounts({account}); // the server is back
    flushJournal(*store);
    EXPECT_THAT(store->actionEngine().pendingMutations(), IsEmpty());
    EXPECT_THAT(servers().flags(user, QStringLiteral("INBOX")).value(uidOf(read)), Contains(QStringLiteral("\\Seen")));
    EXPECT_THAT(subjectsIn(QStringLiteral("Archive")), ElementsAre(QStringLiteral("Archive offline")));
    EXPECT_THAT(subjectsIn(QStringLiteral("Trash")), ElementsAre(QStringLiteral("Trash offline")));
}

} // namespace mail_store_actions_integration_test
