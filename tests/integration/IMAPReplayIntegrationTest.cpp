// The replay of pending changes against the real Dovecot, each outcome read back through doveadm.
#include "core/access/MutationReplay.h"

#include "core/store/MailboxValidityStore.h"
#include "core/model/StoredMessageRef.h"
#include "TestMailServers.h"
#include "TestErrors.h"

#include <gmock/gmock.h>

namespace imap_replay_integration_test {

using namespace tavix;
using namespace tavix::test;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;
using testing::UnorderedElementsAre;
using testing::UnorderedElementsAreArray;

namespace {

using Seen = MailMutationKind::Seen;
using Flagged = MailMutationKind::Flagged;
using Move = MailMutationKind::Move;
using Delete = MailMutationKind::Delete;

// SetUp calls this first inside ASSERT_NO_THROW, so servers that cannot be reached fail each test
// at its start.
const TestMailServers &servers()
{
    return TestMailServers::instance();
}

QByteArray message(const QByteArray &subject)
{
    return "From: Ada <ada@example.test>\r\nTo: you@example.test\r\nSubject: " + subject
        + "\r\nDate: Tue, 05 Mar 2024 10:20:30 +0000\r\nMessage-ID: <" + subject.toLower().replace(' ', '-')
        + "@example.test>\r\n\r\nAbout " + subject + ".\r\n";
}

class IMAPReplayIntegration : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(servers()) << "the test mail servers are not running";
        // The tests compare complete UID lists of a mailbox, so they need a user whose mailboxes
        // hold nothing but their own deliveries.
        user = servers().createUser();
        // Saved mailbox validities are filed under the account's id. A fresh id per test keeps one
        // test's saved value from affecting the next.
        ada = MailAccount::make({.id = QUuid::createUuid(),
                                 .email = user.address,
                                 .provider = MailProvider::custom,
                                 .imapHost = servers().host,
                                 .imapPort = servers().imaps});
    }

    // The target is named by account, folder and UID, so two calls with the same folder and UID
    // address the same message. The mutation's own id is new on each call, and that is the id the
    // result lists under settled.
    MailMutation change(MailFolder folder, quint32 uid, MailMutationKind kind) const
    {
        return MailMutation{QUuid::createUuid(), ada.id, StoredMessageRef::makeId(ada.id, folder, uid), kind, 0};
    }
    // Takes the changes in queue order and runs them over a client of its own. A test that has to
    // look at the client afterwards must call applyMutations itself.
    MutationFlushResult replay(const QList<MailMutation> &changes)
    {
        IMAPClient client;
        MutationFlushResult result =
            MutationReplay::applyMutations(client, ada, MailAuthSession::password(user.password), changes);
        // Nothing here connects or disconnects the client. The replay has to do both, and it must
        // not leave the session open when it returns.
        EXPECT_FALSE(client.isConnected());
        return result;
    }
    static QList<QUuid> idsOf(const QList<MailMutation> &changes)
    {
        QList<QUuid> ids;
        for (const MailMutation &change : changes)
            ids.append(change.id);
        return ids;
    }
    // The UID of the one message with this subject in the mailbox.
    quint32 uidOf(const QString &mailbox, const QString &subject) const
    {
        // Searches the UID-to-subject map backwards. A missing or doubled subject fails the
        // expectation without stopping the test; with no match the result is 0, which IMAP never
        // assigns as a UID.
        const QList<quint32> uids = servers().subjects(user, mailbox).keys(subject);
        EXPECT_EQ(uids.size(), 1) << subject.toStdString() << " in " << mailbox.toStdString();
        return uids.value(0);
    }

    TestUser user;
    MailAccount ada;
};

} // namespace

TEST_F(IMAPReplayIntegration, ReadStarMoveAndDeleteReachTheServer)
{
    const quint32 toRead = servers().deliver(user, message("Read me"));
    const QString inbox = QStringLiteral("INBOX");
    const quint32 toUnread = servers().deliver(user, message("Unread me"), inbox, {QStringLiteral("\\Seen")});
    const quint32 toStar = servers().deliver(user, message("Star me"), inbox, {QStringLiteral("\\Flagged")});
    const quint32 toArchive = servers().deliver(user, message("Archive me"));
    const quint32 toTrash = servers().deliver(user, message("Trash me"));
    const quint32 inTrash = servers().deliver(user, message("Gone for good"), QStringLiteral("Trash"));
    // A bystander: the permanent deletion of its neighbour in the trash must not take this message
    // along.
    const quint32 trashedBefore = servers().deliver(user, message("Stays in trash"), QStringLiteral("Trash"));

    // The order matters. The star is removed and set again on one message that starts out flagged,
    // so only the last change may show at the end. The archived message is moved first and then
    // starred under its old inbox id, so the replay has to carry the new location over to the
    // later change.
    const QList<MailMutation> changes{
        change(MailFolder::inbox, toRead, Seen{true}),
        change(MailFolder::inbox, toUnread, Seen{false}),
        change(MailFolder::inbox, toStar, Flagged{false}),
        change(MailFolder::inbox, toStar, Flagged{true}),
        change(MailFolder::inbox, toArchive, Move{MailFolder::archive}),
        change(MailFolder::inbox, toArchive, Flagged{true}), // follows the message into the archive
        change(MailFolder::inbox, toTrash, Delete{false}),
        change(MailFolder::trash, inTrash, Delete{true}),
    };
    const MutationFlushResult result = replay(changes);
    // All eight changes must be settled, including the removed star that the next change undoes.
    EXPECT_THAT(result.settled, UnorderedElementsAreArray(idsOf(changes)));
    EXPECT_THAT(result.invalidatedFolders, IsEmpty());

    const auto inboxFlags = servers().flags(user, inbox);
    // The comparison is ordered. UIDs rise with each delivery, so the three messages that stay
    // appear in the order they were delivered, and the archived and the trashed one must be gone.
    EXPECT_THAT(inboxFlags.keys(), ElementsAre(toRead, toUnread, toStar));
    EXPECT_THAT(inboxFlags.value(toRead), Contains(QStringLiteral("\\Seen")));
    EXPECT_THAT(inboxFlags.value(toUnread), Not(Contains(QStringLiteral("\\Seen"))));
    EXPECT_THAT(inboxFlags.value(toStar), Contains(QStringLiteral("\\Flagged")));

    // A moved message gets a new UID in its target mailbox, so it has to be found again by its
    // subject.
    const quint32 archived = uidOf(QStringLiteral("Archive"), QStringLiteral("Archive me"));
    EXPECT_THAT(servers().flags(user, QStringLiteral("Archive")).value(archived),
                Contains(QStringLiteral("\\Flagged")));
    const quint32 trashed = uidOf(QStringLiteral("Trash"), QStringLiteral("Trash me"));
    // The message deleted for good is absent, while the earlier one and the newly trashed one
    // remain.
    EXPECT_THAT(servers().flags(user, QStringLiteral("Trash")).keys(), UnorderedElementsAre(trashedBefore, trashed));

    // New ids from Dovecot's COPYUID codes.
    const QHash<QString, QString> expected{
        {StoredMessageRef::makeId(ada.id, MailFolder::inbox, toArchive),
         StoredMessageRef::makeId(ada.id, MailFolder::archive, archived)},
        {StoredMessageRef::makeId(ada.id, MailFolder::inbox, toTrash),
         StoredMessageRef::makeId(ada.id, MailFolder::trash, trashed)}};
    // Comparing the whole hash also proves that nothing else is remapped: flag changes keep their
    // id, and a message deleted for good has no new one.
    EXPECT_EQ(result.remaps, expected);
}

// The inbox gets a new UIDVALIDITY behind the client's back, while the archive serves as the
// control whose change must still go through.
TEST_F(IMAPReplayIntegration, AResetMailboxIsReportedAndLeftAlone)
{
    const quint32 inInbox = servers().deliver(user, message("Inbox one"));
    const quint32 inArchive = servers().deliver(user, message("Archive one"), QStringLiteral("Archive"));
    const quint32 validity = servers().uidValidity(user, QStringLiteral("INBOX"));
    // The store keeps the value from before the reset. If the server said 7, the replay finds 1007
    // and can no longer rely on the stored UID naming the same message.
    MailboxValidityStore::save(ada.id, {{MailFolder::inbox, validity, false}});
    servers().setUidValidity(user, QStringLiteral("INBOX"), validity + 1000);

    const QList<MailMutation> changes{change(MailFolder::inbox, inInbox, Seen{true}),
                                      change(MailFolder::archive, inArchive, Seen{true})};
    const MutationFlushResult result = replay(changes);
    // The inbox change counts as settled although it was not applied, so it does not stay queued.
    // The caller learns of it through invalidatedFolders.
    EXPECT_THAT(result.settled, UnorderedElementsAreArray(idsOf(changes)));
    EXPECT_THAT(result.invalidatedFolders, UnorderedElementsAre(MailFolder::inbox));
    EXPECT_THAT(servers().flags(user, QStringLiteral("INBOX")).value(inInbox), Not(Contains(QStringLiteral("\\Seen"))));
    EXPECT_THAT(servers().flags(user, QStringLiteral("Archive")).value(inArchive), Contains(QStringLiteral("\\Seen")));
}

TEST_F(IMAPReplayIntegration, ReadAndStarChangesOfAMailboxGoAsOneCommandPerKind)
{
    constexpr int count = 40;
    servers().importIntoInbox(user, count, [](int index) { return message("Note " + QByteArray::number(index)); });
    const QString inbox = QStringLiteral("INBOX");
    const QList<quint32> uids = servers().flags(user, inbox).keys();
    // The checks below index this list up to count, so a short import has to stop the test here.
    ASSERT_EQ(uids.size(), count);

    // Every message read, every other one starred, interleaved as a user's clicks would queue them.
    QList<MailMutation> changes;
    // Even indexes get a star as well, which makes 40 read changes and 20 star changes, 60 in all.
    for (qsizetype i = 0; i < uids.size(); ++i) {
        changes.append(change(MailFolder::inbox, uids[i], Seen{true}));
        if (i % 2 == 0)
            changes.append(change(MailFolder::inbox, uids[i], Flagged{true}));
    }
    // This test creates the client itself because it reads the tag counter after the replay.
    IMAPClient client;
    const MutationFlushResult result =
        MutationReplay::applyMutations(client, ada, MailAuthSession::password(user.password), changes);
    EXPECT_THAT(result.settled, UnorderedElementsAreArray(idsOf(changes)));
    EXPECT_THAT(result.failed, IsEmpty());

    const auto flags = servers().flags(user, inbox);
    for (qsizetype i = 0; i < uids.size(); ++i) {
        EXPECT_THAT(flags.value(uids[i]), Contains(QStringLiteral("\\Seen"))) << uids[i];
        // Comparing with the parity checks both directions: even messages must be starred and odd
        // ones must not be.
        EXPECT_EQ(flags.value(uids[i]).contains(QStringLiteral("\\Flagged")), i % 2 == 0) << uids[i];
    }

    // As many commands as one read and one star change: the same sign-in, listing and SELECT,
    // then one STORE per kind.
    IMAPClient single;
    // The reference run. Message 0 is read and starred by now, so both changes really alter
    // something.
    MutationReplay::applyMutations(single, ada, MailAuthSession::password(user.password),
                                   {change(MailFolder::inbox, uids[0], Seen{false}),
                                    change(MailFolder::inbox, uids[0], Flagged{false})});
    // A command per change would put the first counter 58 higher, since it replayed 60 changes
    // against 2.
    EXPECT_EQ(client.tagCounter(), single.tagCounter());
}

} // namespace imap_replay_integration_test
