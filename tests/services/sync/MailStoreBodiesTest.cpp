// What completing a message settles without a server: messages that need nothing, ids that name no
// server message, and Davivov copies whose source is cached whole. A scripted peer stands in for
// the server, so any connection shows.
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"

#include "AppFolderFiles.h"
#include "FakeAccountSecrets.h"
#include "FakeServer.h"
#include "IMAPFetchDialogue.h"
#include "TaskOutcome.h"
#include "TestCertificate.h"

#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"
#include "core/store/AttachmentStore.h"
#include "core/store/MindfulStore.h"

#include <gmock/gmock.h>

#include <QTest>

namespace mail_store_bodies_test {

using namespace tavix;
using namespace tavix::test;

namespace {

const Date now = Date::fromReferenceSeconds(800000000);

// Sets no body and leaves `bodyLoaded` at its default, so a test has to mark a message complete
// itself. Subject and preview contain the id, which makes them differ between messages.
MailMessage mail(const QString &id, const QUuid &account, MailFolder folder)
{
    MailMessage m;
    m.id = id;
    m.accountId = account;
    m.folder = folder;
    m.subject = QStringLiteral("Subject of ") + id;
    m.preview = QStringLiteral("Preview of ") + id;
    m.date = now;
    return m;
}

// A prefetch's answer for one UID: the whole message, or the first `size` bytes of a larger one.
QByteArray prefetched(qint64 uid, qsizetype size = 0)
{
    // The header is sent twice, once as the header section and once at the start of the body, and
    // each literal announces its exact byte count. A nonzero `size` must be at least the header's
    // length: for UID 3 the header has 22 bytes, so a size of 524288 adds 524266 filler bytes.
    const QByteArray header = "Subject: Message " + QByteArray::number(uid) + "\r\n\r\n";
    const QByteArray body = header + (size > 0 ? QByteArray(size - header.size(), 'x') : QByteArray("Words\r\n"));
    return "* 1 FETCH (UID " + QByteArray::number(uid) + " FLAGS () BODY[HEADER.FIELDS (SUBJECT)] {"
        + QByteArray::number(header.size()) + "}\r\n" + header + " BODY[]<0> {" + QByteArray::number(body.size())
        + "}\r\n" + body + ")\r\n";
}

// Each test gets one account that points at the scripted server and has a stored password, so a
// connection would be possible and its absence means something. TearDown runs before the members
// are destroyed, so AccountStore is reset while `secrets` still exists.
class MailStoreBodies : public testing::Test {
protected:
    void SetUp() override
    {
        AccountStore::resetForTests(&secrets);
        account = MailAccount::make({.id = QUuid::createUuid(), .email = QStringLiteral("ada@example.com"),
                                     .displayName = QStringLiteral("Ada"), .imapHost = QStringLiteral("127.0.0.1"),
                                     .imapPort = server.port()});
        store.setAccounts({account});
        ASSERT_EQ(AccountStore::setPassword(QStringLiteral("secret"), account, store.accounts()), std::nullopt);
    }
    void TearDown() override { AccountStore::resetForTests(); }

    QString serverId(qint64 uid) const { return StoredMessageRef::makeId(account.id, MailFolder::inbox, uid); }

    FakeAccountSecrets secrets;
    // The script is empty because the tests on this server expect no dialogue; they read only its
    // count of accepted connections.
    FakeServer server{Script{}};
    MailAccount account;
    MailStore store{nullptr, [] { return now; }};
};

} // namespace

TEST_F(MailStoreBodies, MessagesThatNeedNothingOrNameNoServerMessageSettleAtOnceWithoutAConnection)
{
    MailMessage complete = mail(serverId(1), account.id, MailFolder::inbox);
    complete.bodyLoaded = true;
    complete.bodyHTML = QStringLiteral("<p>Whole</p>");
    MailMessage demo = mail(QStringLiteral("demo-1"), account.id, MailFolder::inbox);
    MailMessage orphanCopy = mail(QStringLiteral("mindful-1"), account.id, MailFolder::mindful);
    // The UUID in the id and the one in `accountId` are created separately, and neither belongs to
    // an account in the store.
    MailMessage unknownAccount = mail(StoredMessageRef::makeId(QUuid::createUuid(), MailFolder::inbox, 3),
                                      QUuid::createUuid(), MailFolder::inbox);
    store.setMessages({complete, demo, orphanCopy, unknownAccount});

    for (const MailMessage &m : {complete, demo, orphanCopy, unknownAccount}) {
        // `done()` is checked without running the event loop in between, so the work must have
        // finished inside the call itself.
        auto outcome = start(store.syncEngine().ensureMessageAttachments(m.id));
        EXPECT_TRUE(outcome->done()) << m.id.toStdString() << " waited for something";
    }
    auto missing = start(store.syncEngine().ensureMessageAttachments(QStringLiteral("no-such-id")));
    EXPECT_TRUE(missing->done());
    // Runs the event loop briefly, so that a connection begun in the background would be accepted
    // and counted before the check for zero.
    QTest::qWait(50);
    EXPECT_EQ(server.connectionsAccepted(), 0);
    // Index 1 is the demo message: settling at once does not mean it is marked as loaded.
    EXPECT_FALSE(store.messages()[1].bodyLoaded);
}

TEST_F(MailStoreBodies, ADavivovCopyTakesItsCompleteSourcesBodyAndFilesWithoutTheServer)
{
    MailMessage source = mail(serverId(4), account.id, MailFolder::inbox);
    source.bodyLoaded = true;
    source.bodyText = QStringLiteral("The source text");
    const MailAttachment file{.id = QStringLiteral("att-1"), .filename = QStringLiteral("plan.txt"),
                              .mimeType = QStringLiteral("text/plain"), .size = 4};
    source.attachments = {file};
    source.hasAttachments = true;
    // The file is stored under the source's id only. Finding the same bytes under the copy's id
    // further down shows that the files were carried over along with the body.
    AttachmentStore::save(source.id, file, "plan");
    MailMessage copy = mail(QStringLiteral("mindful-4"), account.id, MailFolder::mindful);
    copy.sourceMessageId = source.id;
    copy.preview = QStringLiteral("The copy's own preview");
    store.setMessages({source, copy});

    auto outcome = start(store.syncEngine().ensureMessageAttachments(copy.id));
    EXPECT_TRUE(outcome->done());
    const MailMessage adopted = *store.message(copy.id);
    EXPECT_TRUE(adopted.bodyLoaded);
    EXPECT_EQ(adopted.bodyText, source.bodyText);
    EXPECT_EQ(adopted.attachments.size(), 1);
    EXPECT_EQ(adopted.preview, QStringLiteral("The copy's own preview"));
    EXPECT_EQ(AttachmentStore::load(copy.id, file.id), QByteArray("plan"));
    // The adopted body must also reach MindfulStore, not just the messages in memory. One entry is
    // expected: the copy is saved there and the inbox source is not.
    const QList<MailMessage> saved = MindfulStore::load();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().bodyText, source.bodyText);
    EXPECT_EQ(server.connectionsAccepted(), 0);
    // TearDown resets only AccountStore, so the attachments stored under both ids have to be
    // removed here.
    AttachmentStore::deleteAll(source.id);
    AttachmentStore::deleteAll(copy.id);
}

TEST_F(MailStoreBodies, CancellingTheOpenedMessagesWorkForgetsItsWalk)
{
    MailMessage complete = mail(serverId(5), account.id, MailFolder::inbox);
    complete.bodyLoaded = true;
    complete.bodyText = QStringLiteral("Text");
    store.setMessages({complete});
    // The id is recorded during the call, before the event loop runs. Cancelling for another id
    // must leave it alone; only cancelling for the same id clears it.
    store.syncEngine().scheduleAttachmentLoad(complete.id);
    EXPECT_EQ(store.attachmentLoadMessageId(), complete.id);
    store.syncEngine().cancelBodyWork(QStringLiteral("another"));
    EXPECT_EQ(store.attachmentLoadMessageId(), complete.id);
    store.syncEngine().cancelBodyWork(complete.id);
    EXPECT_EQ(store.attachmentLoadMessageId(), std::nullopt);
}

TEST_F(MailStoreBodies, APrefetchThatCutAMessageAsksForOlderMailNextTimeAndLeavesItToOpening)
{
    TestCertificate::trust();
    // The first prefetch finds UID 3 as large as the bytes it asks for; the next one asks only for
    // the message added since.
    const QString prefix = QStringLiteral("UID FETCH %1 \\(.* BODY\\.PEEK\\[\\]<0\\.524288>\\)");
    // UID 3 is dated `now` and UID 2 a minute earlier, so the script expects 3 first. Its answer
    // is exactly 524288 bytes, the limit in the request, and so counts as possibly cut.
    IMAPFetchDialogue first;
    first.signIn()
        .list("* LIST () \"/\" INBOX\r\n")
        .select(QStringLiteral("INBOX"), 1)
        .exchangeMatching(prefix.arg(3), prefetched(3, 524288))
        .exchangeMatching(prefix.arg(2), prefetched(2));
    // The second run asks for UID 1 alone: UID 2 has its body by then, and UID 3 is remembered as
    // too large although it is still unloaded.
    IMAPFetchDialogue second;
    second.signIn().list("* LIST () \"/\" INBOX\r\n").select(QStringLiteral("INBOX"), 1).exchangeMatching(prefix.arg(1), prefetched(1));
    FakeServer prefetching(QList<Script>{first.script(), second.script()}, {});
    // Only the port changes. The account keeps its id, so the ids made by `serverId` still belong
    // to it.
    MailAccount served = account;
    served.imapPort = prefetching.port();
    store.setAccounts({served});
    MailMessage large = mail(serverId(3), account.id, MailFolder::inbox);
    MailMessage small = mail(serverId(2), account.id, MailFolder::inbox);
    small.date = now.addingSeconds(-60);
    store.setMessages({large, small});

    store.syncEngine().scheduleBodyPrefetch();
    // UID 2 is answered after UID 3, so once its body is there the first run has already received
    // the cut message.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.message(small.id)->bodyLoaded; }, 10000));
    MailMessage older = mail(serverId(1), account.id, MailFolder::inbox);
    older.date = now.addingSeconds(-120);
    // The list is read back from the store because it now holds the body of UID 2. Setting the
    // local `small` again would drop that body and make the second run request it once more.
    QList<MailMessage> messages = store.messages();
    messages.append(older);
    store.setMessages(messages);
    store.syncEngine().scheduleBodyPrefetch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.message(older.id)->bodyLoaded; }, 10000));

    EXPECT_TRUE(prefetching.waitUntilPlayed());
    EXPECT_THAT(prefetching.failures(), testing::IsEmpty());
    // Opening it still downloads it whole.
    EXPECT_FALSE(store.message(large.id)->bodyLoaded);
}

} // namespace mail_store_bodies_test
