// The store against the real Dovecot while a second IMAP session (another mail client, a phone)
// changes the same mailbox. One table: what we did (offline, so it waits in the journal), what the
// other client did meanwhile, and what must hold once the journal has been replayed and one sync
// has run. In every row the store then equals the server: the same messages in the same folders,
// under the UIDs the server gives them, with the server's read and star flags, and nothing left
// in the journal.
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"

#include "PlainMessage.h"
#include "StoreFlush.h"
#include "StoreServerAccount.h"

#include "core/imap/IMAPClient.h"
#include "core/model/StoredMessageRef.h"
#include "platform/Clock.h"
#include "services/actions/ActionEngine.h"
#include "services/state/FetchMerge.h"

#include <gmock/gmock.h>

#include <QTest>

#include <functional>

namespace mail_store_conflict_integration_test {

using namespace tavix;
using namespace tavix::test;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

const QString inboxBox = QStringLiteral("INBOX");
const QString archiveBox = QStringLiteral("Archive");
const QString trashBox = QStringLiteral("Trash");

// The other mail client: its own IMAP session of the same user.
class OtherClient {
public:
    OtherClient(const MailAccount &account, const TestUser &user)
    {
        m_client.openSession(account, MailAuthSession::password(user.password));
    }
    ~OtherClient() { m_client.tearDownConnection(); }

    // The message's UID in the destination.
    quint32 move(const QString &from, quint32 uid, const QString &to)
    {
        m_client.selectMailbox(from);
        const std::optional<qint64> moved = m_client.moveMessage(uid, to);
        EXPECT_TRUE(moved.has_value());
        return quint32(moved.value_or(0));
    }
    void setFlag(const QString &mailbox, quint32 uid, QStringView flag, bool set)
    {
        m_client.selectMailbox(mailbox);
        m_client.storeFlag(uid, flag, set);
    }
    void expunge(const QString &mailbox, quint32 uid)
    {
        m_client.selectMailbox(mailbox);
        m_client.deleteMessage(uid);
    }

private:
    IMAPClient m_client;
};

class MailStoreConflicts;

// One row of the table.
struct ConflictCase {
    const char *name;
    // The server before: mail delivered, then synced into the store.
    std::function<void(MailStoreConflicts &)> arrange;
    // Our change, made while the server cannot be reached.
    std::function<void(MailStoreConflicts &)> ours;
    // The other client's change, made meanwhile.
    std::function<void(MailStoreConflicts &)> theirs;
    // Back online: by default the journal is replayed, then one sync runs.
    std::function<void(MailStoreConflicts &)> replayAndSync;
    // What must hold beyond the store equalling the server.
    std::function<void(MailStoreConflicts &)> expect;
};

void PrintTo(const ConflictCase &row, std::ostream *out)
{
    *out << row.name;
}

class MailStoreConflicts : public StoreServerAccount, public testing::WithParamInterface<ConflictCase> {
public:
    // The rows of the table reach the fixture from outside.
    using StoreServerAccount::account;
    using StoreServerAccount::servers;
    using StoreServerAccount::store;
    using StoreServerAccount::user;

    void SetUp() override
    {
        StoreServerAccount::SetUp();
        signIn(user.password);
        // Time stands still: no flush starts by its own timer, so each row decides when the
        // journal is replayed.
        Clock::setShared(&clock);
    }
    void TearDown() override
    {
        Clock::setShared(nullptr);
        StoreServerAccount::TearDown();
    }

    quint32 deliver(const QByteArray &subject, const QString &mailbox = inboxBox, const QStringList &flags = {})
    {
        return servers().deliver(user, plainMessage(subject), mailbox, flags);
    }
    void sync() { ASSERT_NO_FATAL_FAILURE(syncStore(store)); }
    void flush() { ASSERT_NO_FATAL_FAILURE(flushJournal(store)); }
    OtherClient other() { return OtherClient(account, user); }

    // The store's id of the one cached message with this subject.
    QString idOf(const QString &subject) const
    {
        QStringList ids;
        for (const MailMessage &message : store.messages()) {
            if (message.accountId == account.id && message.subject == subject)
                ids.append(message.id);
        }
        EXPECT_EQ(ids.size(), 1) << subject.toStdString();
        return ids.value(0);
    }
    std::optional<MailMessage> cached(const QString &subject) const
    {
        for (const MailMessage &message : store.messages()) {
            if (message.accountId == account.id && message.subject == subject)
                return message;
        }
        return std::nullopt;
    }
    // The UID of the one message with this subject in the mailbox on the server.
    quint32 uidOn(const QString &mailbox, const QString &subject) const
    {
        const QList<quint32> uids = servers().subjects(user, mailbox).keys(subject);
        EXPECT_EQ(uids.size(), 1) << subject.toStdString() << " in " << mailbox.toStdString();
        return uids.value(0);
    }

    // Our change is made while the server cannot be reached: it waits in the journal.
    void offline()
    {
        MailAccount unreachable = account;
        unreachable.imapPort = 1;
        store.setAccounts({unreachable});
    }
    void online() { store.setAccounts({account}); }

    // One line per message, "Folder UID subject [read] [starred]", of the server's five mailboxes
    // and of the store's cached mail of the account. Of the server's mail, what a sync brings in
    // (the newest of each mailbox) and whatever the store holds: older mail the store never cached
    // is no difference.
    QStringList serverLines() const
    {
        QSet<QString> cachedIds;
        for (const MailMessage &message : store.messages())
            cachedIds.insert(message.id);
        QStringList lines;
        const std::pair<QString, MailFolder> boxes[] = {{inboxBox, MailFolder::inbox},
                                                        {QStringLiteral("Sent"), MailFolder::sent},
                                                        {QStringLiteral("Drafts"), MailFolder::drafts},
                                                        {trashBox, MailFolder::trash},
                                                        {archiveBox, MailFolder::archive}};
        for (const auto &[mailbox, folder] : boxes) {
            const QMap<quint32, QString> subjects = servers().subjects(user, mailbox);
            const QMap<quint32, QStringList> flags = servers().flags(user, mailbox);
            const qsizetype window = folder == MailFolder::inbox ? 100 : store.fetchLimitPerFolder();
            const QList<quint32> uids = subjects.keys();
            const quint32 oldestInWindow = uids.size() > window ? uids[uids.size() - window] : 0;
            for (auto message = subjects.cbegin(); message != subjects.cend(); ++message) {
                if (message.key() < oldestInWindow
                    && !cachedIds.contains(StoredMessageRef::makeId(account.id, folder, message.key())))
                    continue;
                lines.append(line(folder, message.key(), message.value(),
                                  flags.value(message.key()).contains(QStringLiteral("\\Seen")),
                                  flags.value(message.key()).contains(QStringLiteral("\\Flagged"))));
            }
        }
        lines.sort();
        return lines;
    }
    QStringList storeLines() const
    {
        QStringList lines;
        for (const MailMessage &message : store.messages()) {
            if (message.accountId != account.id || message.folder == MailFolder::mindful)
                continue;
            const std::optional<StoredMessageRef> ref = StoredMessageRef::fromMessageId(message.id);
            // A message shown in another folder than its id names waits for a move: not equal.
            const bool placed = ref && ref->folder == message.folder;
            lines.append((placed ? QString() : QStringLiteral("(shown in %1) ").arg(rawValue(message.folder)))
                         + line(ref ? ref->folder : message.folder, ref ? ref->uid : -1, message.subject,
                                !message.unread, message.starred));
        }
        lines.sort();
        return lines;
    }
    void expectStoreEqualsServer() const
    {
        EXPECT_EQ(storeLines().join(u'\n').toStdString(), serverLines().join(u'\n').toStdString());
        EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
    }

    TestClock clock;

private:
    static QString line(MailFolder folder, qint64 uid, const QString &subject, bool read, bool starred)
    {
        return label(folder) + u' ' + QString::number(uid) + u' ' + subject + (read ? QStringLiteral(" read") : QString())
            + (starred ? QStringLiteral(" starred") : QString());
    }
};

void nothing(MailStoreConflicts &) {}

void replayThenSync(MailStoreConflicts &t)
{
    t.flush();
    t.sync();
}

void deliverAndSync(MailStoreConflicts &t, const QByteArray &subject, const QString &mailbox = inboxBox)
{
    t.deliver(subject, mailbox);
    t.sync();
}

// A fetch of the scope that is not merged yet: the caller decides what happens before the merge.
SyncEngine::AccountMailResult fetchUnmerged(MailStoreConflicts &t, MailFetchScope scope)
{
    std::optional<SyncEngine::AccountMailResult> outcome;
    [](MailStore &store, MailAccount account, MailFetchScope fetched,
       std::optional<SyncEngine::AccountMailResult> &out) -> QCoro::Task<void> {
        out = co_await store.syncEngine().fetchMail(account, fetched);
    }(t.store, t.account, scope, outcome);
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 60000));
    return outcome.value_or(SyncEngine::AccountMailResult{});
}

const ConflictCase cases[] = {
    // 1. Another client moves a message back into the Inbox: it is in the Inbox after one sync,
    //    not dropped as the stale copy of a move of ours.
    {"MovedBackIntoTheInboxByAnotherClient",
     [](MailStoreConflicts &t) { deliverAndSync(t, "Back again", archiveBox); }, nothing,
     [](MailStoreConflicts &t) { t.other().move(archiveBox, t.uidOn(archiveBox, "Back again"), inboxBox); },
     [](MailStoreConflicts &t) { t.sync(); },
     [](MailStoreConflicts &t) {
         ASSERT_TRUE(t.cached("Back again").has_value());
         EXPECT_EQ(t.cached("Back again")->folder, MailFolder::inbox);
     }},

    // 2. A pending move of Inbox UID n never stands for Archive's own UID n: a fetch while the
    //    move waits shows Archive's message with its own flags, and ours keeps its own.
    {"APendingMoveDoesNotHideTheArchivesMessageOfTheSameUid",
     [](MailStoreConflicts &t) {
         const quint32 inInbox = t.deliver("Inbox one");
         const quint32 inArchive = t.deliver("Archive one", archiveBox, {QStringLiteral("\\Flagged")});
         ASSERT_EQ(inInbox, inArchive);
         t.sync();
     },
     [](MailStoreConflicts &t) {
         t.store.actionEngine().markRead(t.idOf("Inbox one"));
         t.store.actionEngine().userArchive({t.idOf("Inbox one")});
     },
     [](MailStoreConflicts &t) { t.other().setFlag(archiveBox, t.uidOn(archiveBox, "Archive one"), u"\\Seen", true); },
     [](MailStoreConflicts &t) {
         // A sync of the other folders while our move still waits (the flush is left out).
         t.online();
         const SyncEngine::AccountMailResult result = [&] {
             std::optional<SyncEngine::AccountMailResult> outcome;
             [](MailStore &store, MailAccount account, std::optional<SyncEngine::AccountMailResult> &out) -> QCoro::Task<void> {
                 out = co_await store.syncEngine().fetchMail(account, MailFetchScope::nonInbox());
             }(t.store, t.account, outcome);
             EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 60000));
             return outcome.value_or(SyncEngine::AccountMailResult{});
         }();
         t.store.syncEngine().applyScopedFetch(t.account.id, FetchMerge::folders(MailFetchScope::nonInbox()), result.messages, result.validityUpdates,
                                  result.uidWindows, result.startedAt);
         const std::optional<MailMessage> theirs = t.cached("Archive one");
         ASSERT_TRUE(theirs.has_value());
         EXPECT_EQ(theirs->folder, MailFolder::archive);
         EXPECT_FALSE(theirs->unread);
         EXPECT_TRUE(theirs->starred);
         const std::optional<MailMessage> ours = t.cached("Inbox one");
         ASSERT_TRUE(ours.has_value());
         EXPECT_EQ(ours->folder, MailFolder::archive);
         EXPECT_FALSE(ours->starred);
         replayThenSync(t);
     },
     [](MailStoreConflicts &t) { EXPECT_EQ(t.servers().subjects(t.user, archiveBox).size(), 2); }},

    // 3. A change made while a two-move replay runs follows the message along the whole chain.
    {"StarredWhileATwoMoveReplayRuns",
     [](MailStoreConflicts &t) { deliverAndSync(t, "Twice moved"); },
     [](MailStoreConflicts &t) {
         t.store.actionEngine().userArchive({t.idOf("Twice moved")});
         t.store.actionEngine().userDelete({t.idOf("Twice moved")});
     },
     nothing,
     [](MailStoreConflicts &t) {
         t.online();
         const QString localId = t.idOf("Twice moved");
         t.store.actionEngine().setReplayStartedHook([&t, localId](const QList<MailMutation> &) {
             t.store.actionEngine().setReplayStartedHook({});
             t.store.actionEngine().toggleStar(localId);
         });
         replayThenSync(t);
     },
     [](MailStoreConflicts &t) {
         EXPECT_THAT(t.servers().flags(t.user, trashBox).value(t.uidOn(trashBox, "Twice moved")),
                     testing::Contains(QStringLiteral("\\Flagged")));
         EXPECT_EQ(t.store.errorMessage(), std::nullopt);
     }},
    {"MovedBackWhileATwoMoveReplayRuns",
     [](MailStoreConflicts &t) { deliverAndSync(t, "Back and forth"); },
     [](MailStoreConflicts &t) {
         t.store.actionEngine().userArchive({t.idOf("Back and forth")});
         t.store.actionEngine().userDelete({t.idOf("Back and forth")});
     },
     nothing,
     [](MailStoreConflicts &t) {
         t.online();
         const QString localId = t.idOf("Back and forth");
         t.store.actionEngine().setReplayStartedHook([&t, localId](const QList<MailMutation> &) {
             t.store.actionEngine().setReplayStartedHook({});
             t.store.actionEngine().userMoveToInbox({localId});
         });
         replayThenSync(t);
     },
     [](MailStoreConflicts &t) {
         EXPECT_EQ(t.servers().subjects(t.user, inboxBox).values(), QStringList{QStringLiteral("Back and forth")});
         EXPECT_EQ(t.cached("Back and forth")->folder, MailFolder::inbox);
         EXPECT_EQ(t.store.errorMessage(), std::nullopt);
     }},

    // 4. Moves another client overtook leave no ghost in our Archive or Trash.
    {"ArchivedHereExpungedThere",
     [](MailStoreConflicts &t) { deliverAndSync(t, "Expunged"); },
     [](MailStoreConflicts &t) { t.store.actionEngine().userArchive({t.idOf("Expunged")}); },
     [](MailStoreConflicts &t) { t.other().expunge(inboxBox, t.uidOn(inboxBox, "Expunged")); }, replayThenSync,
     [](MailStoreConflicts &t) { EXPECT_FALSE(t.cached("Expunged").has_value()); }},
    {"TrashedHereMovedElsewhereThere",
     [](MailStoreConflicts &t) { deliverAndSync(t, "Filed"); },
     [](MailStoreConflicts &t) { t.store.actionEngine().userDelete({t.idOf("Filed")}); },
     [](MailStoreConflicts &t) { t.other().move(inboxBox, t.uidOn(inboxBox, "Filed"), archiveBox); }, replayThenSync,
     [](MailStoreConflicts &t) { EXPECT_EQ(t.cached("Filed")->folder, MailFolder::archive); }},

    // 5. A local folder the journal knows no move for (a kill between the two writes) yields.
    {"ALocalFolderWithNoPendingMoveYieldsToTheServer",
     [](MailStoreConflicts &t) { deliverAndSync(t, "Stuck"); },
     [](MailStoreConflicts &t) {
         t.store.updateMessage(t.store.messagePosition(t.idOf("Stuck")),
                               [](MailMessage &message) { message.folder = MailFolder::trash; });
     },
     nothing, [](MailStoreConflicts &t) { t.sync(); },
     [](MailStoreConflicts &t) { EXPECT_EQ(t.cached("Stuck")->folder, MailFolder::inbox); }},

    // 6. Flags another client sets on mail beyond the newest window show, and mail it removed there
    //    leaves; a second round goes by CONDSTORE's CHANGEDSINCE.
    {"FlagsBeyondTheNewestWindowAreRefreshed",
     [](MailStoreConflicts &t) {
         for (int i = 1; i <= 6; ++i)
             t.deliver("Old " + QByteArray::number(i), archiveBox);
         t.sync();
         for (int i = 1; i <= 45; ++i)
             t.deliver("New " + QByteArray::number(i), archiveBox);
         t.sync();
         ASSERT_TRUE(t.cached("Old 1").has_value()) << "mail beyond the window stays cached";
     },
     nothing,
     [](MailStoreConflicts &t) {
         OtherClient other = t.other();
         other.setFlag(archiveBox, t.uidOn(archiveBox, "Old 1"), u"\\Flagged", true);
         other.setFlag(archiveBox, t.uidOn(archiveBox, "Old 1"), u"\\Seen", true);
         other.expunge(archiveBox, t.uidOn(archiveBox, "Old 2"));
     },
     [](MailStoreConflicts &t) {
         t.sync();
         EXPECT_TRUE(t.cached("Old 1")->starred);
         EXPECT_FALSE(t.cached("Old 2").has_value());
         EXPECT_TRUE(t.store.syncEngine().folderModSeqs().value(t.account.id).contains(MailFolder::archive))
             << "Dovecot offers CONDSTORE";
         t.other().setFlag(archiveBox, t.uidOn(archiveBox, "Old 3"), u"\\Flagged", true);
         t.sync();
     },
     [](MailStoreConflicts &t) { EXPECT_TRUE(t.cached("Old 3")->starred); }},

    // 8. A reset folder's discarded changes are named beside the sync's own sentence.
    {"AResetKeepsBothSentences",
     [](MailStoreConflicts &t) { deliverAndSync(t, "Reset"); },
     [](MailStoreConflicts &t) { t.store.actionEngine().toggleStar(t.idOf("Reset")); },
     [](MailStoreConflicts &t) {
         t.servers().setUidValidity(t.user, inboxBox, t.servers().uidValidity(t.user, inboxBox) + 7);
     },
     [](MailStoreConflicts &t) {
         t.online();
         t.sync();
     },
     [](MailStoreConflicts &t) {
         ASSERT_TRUE(t.store.errorMessage().has_value());
         EXPECT_THAT(t.store.errorMessage()->toStdString(),
                     HasSubstr("The mailbox was reset on the server. Pending changes for that folder were not applied."));
         EXPECT_THAT(t.store.errorMessage()->toStdString(),
                     HasSubstr("Ada: The mailbox was reset. Reloaded Inbox from the server."));
     }},

    // 9. Conflicts: one side wins, nothing is duplicated, nothing stays as a ghost.
    {"WeArchiveTheyTrash",
     [](MailStoreConflicts &t) { deliverAndSync(t, "Contested"); },
     [](MailStoreConflicts &t) { t.store.actionEngine().userArchive({t.idOf("Contested")}); },
     [](MailStoreConflicts &t) { t.other().move(inboxBox, t.uidOn(inboxBox, "Contested"), trashBox); },
     replayThenSync, nothing},
    {"WeStarTheyMove",
     [](MailStoreConflicts &t) { deliverAndSync(t, "Starred here"); },
     [](MailStoreConflicts &t) { t.store.actionEngine().toggleStar(t.idOf("Starred here")); },
     [](MailStoreConflicts &t) { t.other().move(inboxBox, t.uidOn(inboxBox, "Starred here"), archiveBox); },
     replayThenSync, nothing},
    {"TheyRestoreWhatWePurged",
     [](MailStoreConflicts &t) { deliverAndSync(t, "Purged", trashBox); },
     [](MailStoreConflicts &t) { t.store.actionEngine().userDelete({t.idOf("Purged")}); },
     [](MailStoreConflicts &t) { t.other().move(trashBox, t.uidOn(trashBox, "Purged"), inboxBox); }, replayThenSync,
     [](MailStoreConflicts &t) { EXPECT_EQ(t.cached("Purged")->folder, MailFolder::inbox); }},

    // 10. A fetch that read the server before our changes reached it, merged once they have
    //     settled there, keeps them; a fetch begun after they settled shows what the server has
    //     since, another client's later change included.
    {"SettledWhileAFetchRan",
     [](MailStoreConflicts &t) {
         t.deliver("Starred meanwhile");
         t.deliver("Read meanwhile");
         t.deliver("Unstarred later");
         t.sync();
     },
     [](MailStoreConflicts &t) {
         t.store.actionEngine().toggleStar(t.idOf("Starred meanwhile"));
         t.store.actionEngine().markRead(t.idOf("Read meanwhile"));
         t.store.actionEngine().toggleStar(t.idOf("Unstarred later"));
     },
     nothing,
     [](MailStoreConflicts &t) {
         t.online();
         const SyncEngine::AccountMailResult early = fetchUnmerged(t, MailFetchScope::inbox());
         t.flush();
         ASSERT_THAT(t.store.actionEngine().pendingMutations(), IsEmpty());
         t.store.syncEngine().applyScopedFetch(t.account.id, {MailFolder::inbox}, early.messages,
                                               early.validityUpdates, early.uidWindows, early.startedAt);
         EXPECT_TRUE(t.cached("Starred meanwhile")->starred);
         EXPECT_FALSE(t.cached("Read meanwhile")->unread);
         EXPECT_TRUE(t.cached("Unstarred later")->starred);
         t.other().setFlag(inboxBox, t.uidOn(inboxBox, "Unstarred later"), u"\\Flagged", false);
         t.sync();
     },
     [](MailStoreConflicts &t) {
         EXPECT_TRUE(t.cached("Starred meanwhile")->starred);
         EXPECT_FALSE(t.cached("Read meanwhile")->unread);
         EXPECT_FALSE(t.cached("Unstarred later")->starred);
     }},
};

} // namespace

TEST_P(MailStoreConflicts, TheStoreEqualsTheServerAfterTheReplayAndOneSync)
{
    const ConflictCase &row = GetParam();
    ASSERT_NO_FATAL_FAILURE(row.arrange(*this));
    offline();
    row.ours(*this);
    row.theirs(*this);
    online();
    ASSERT_NO_FATAL_FAILURE(row.replayAndSync(*this));
    expectStoreEqualsServer();
    row.expect(*this);
}

INSTANTIATE_TEST_SUITE_P(Table, MailStoreConflicts, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<ConflictCase> &info) { return info.param.name; });

} // namespace mail_store_conflict_integration_test
