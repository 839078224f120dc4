/*
 * Checks how a server fetch is merged into the cached mail list. Helpers build cached messages,
 * fetched copies and queued changes; the tests pass them to preserveLocalState or, bundled in a
 * ScopedFetch, to applyScoped, and compare the resulting list, mostly newest first. The later
 * tests hold planScoped to the same result: a plan is computed from the fetch, optionally trimmed
 * by withoutUnchanged, and applied to the cached list. A message's id names the server folder and
 * UID, while its folder field says where it is shown, and many cases turn on the two disagreeing.
 */
#include "core/mail/MailMerge.h"

#include "MessageIds.h"

#include "core/model/StoredMessageRef.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <random>

namespace mail_merge_test {

using namespace tavix;
using MailMerge::FolderSet;
using MailMerge::ScopedFetch;
using testing::ElementsAre;
using testing::IsEmpty;

using tavix::test::idsOf;

namespace {

const QUuid accountA(0xA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
const QUuid accountB(0xB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
// Serves as a bucket id on messages and also as the third account in the generated fetches.
const QUuid bucket(0xC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);

// The id encodes account, server folder and UID. Changing a message's folder field afterwards
// leaves the id alone, which is how the tests build a message filed locally but not yet moved on
// the server.
QString idOf(MailFolder folder, qint64 uid, QUuid account = accountA)
{
    return StoredMessageRef::makeId(account, folder, uid);
}

// Id and folder field agree in what this returns. Flags, bodies and trashedAt stay at their
// defaults, so the result also stands for a bare server copy.
MailMessage mail(MailFolder folder, qint64 uid, double date = 0, std::optional<QString> messageId = {},
                 QUuid account = accountA)
{
    return MailMessage{.id = idOf(folder, uid, account), .accountId = account, .folder = folder,
                       .subject = QStringLiteral("S") + QString::number(uid), .date = Date::fromReferenceSeconds(date),
                       .internetMessageId = std::move(messageId)};
}

// The account is fixed to accountA, so this suits only messages of that account. Each change gets
// its own random id.
MailMutation pendingFor(const QString &messageId, MailMutationKind kind)
{
    return MailMutation{.id = QUuid::createUuid(), .accountId = accountA, .messageId = messageId, .kind = kind};
}

// Covers the Inbox alone; tests that need more folders replace scopeFolders afterwards.
ScopedFetch inboxFetch(QList<MailMessage> current, QList<MailMessage> fetched)
{
    return ScopedFetch{.current = std::move(current), .accountId = accountA, .scopeFolders = {MailFolder::inbox},
                       .fetched = std::move(fetched)};
}

// A cached message with local state of every kind, and the server's bare copy of it.
struct LocalAndFetched {
    MailMessage local;
    MailMessage fetched;
};

// Both copies are built as Inbox UID 7, so they have the same id and Message-ID. With any
// localFolder other than the Inbox, the local copy looks like one moved here but still in the
// Inbox on the server.
LocalAndFetched withLocalState(MailFolder localFolder)
{
    MailMessage local = mail(MailFolder::inbox, 7, 10, "<m7@x>");
    // Set after the id is built, so the id goes on naming the Inbox.
    local.folder = localFolder;
    local.unread = true;
    local.starred = true;
    local.bucketSubId = bucket;
    local.snoozeUntil = Date::fromReferenceSeconds(99);
    local.trashedAt = Date::fromReferenceSeconds(50);
    local.listUnsubscribe = "<mailto:u@x>";
    local.listUnsubscribeOneClick = true;
    MailMessage fetched = mail(MailFolder::inbox, 7, 10, "<m7@x>");
    fetched.subject = "Fresh subject";
    return {local, fetched};
}

TEST(MailMerge, ServerFlagsStandUnlessAChangeIsPending)
{
    const auto [local, fetched] = withLocalState(MailFolder::inbox);
    // With an empty result, value(0) gives a default message instead of asserting, so a lost
    // message shows up as failed expectations below.
    const MailMessage plain = MailMerge::preserveLocalState({local}, {fetched}, {}).value(0);
    EXPECT_FALSE(plain.unread);
    EXPECT_FALSE(plain.starred);
    EXPECT_EQ(plain.subject, QStringLiteral("Fresh subject"));
    // Bucket, snooze time and unsubscribe data are absent from the fetched copy, so they can only
    // have come from the cached one.
    EXPECT_EQ(plain.bucketSubId, bucket);
    EXPECT_EQ(plain.snoozeUntil, Date::fromReferenceSeconds(99));
    EXPECT_EQ(plain.listUnsubscribe, QStringLiteral("<mailto:u@x>"));
    EXPECT_TRUE(plain.listUnsubscribeOneClick);
    EXPECT_EQ(plain.folder, MailFolder::inbox);
    // The message is in the Inbox, so the cached trash time is not carried over.
    EXPECT_EQ(plain.trashedAt, std::nullopt);

    // These changes agree with the cached flags, unread and starred, so the server's read and
    // unstarred copy must not undo them yet.
    const QList<MailMutation> pending{pendingFor(local.id, MailMutationKind::Seen{false}),
                                      pendingFor(local.id, MailMutationKind::Flagged{true})};
    const MailMessage kept = MailMerge::preserveLocalState({local}, {fetched}, pending).value(0);
    EXPECT_TRUE(kept.unread);
    EXPECT_TRUE(kept.starred);

    // A cache that lags behind its journal (a kill between the two writes): the journal stands.
    const QList<MailMutation> later{pendingFor(local.id, MailMutationKind::Seen{true}),
                                    pendingFor(local.id, MailMutationKind::Flagged{false})};
    // Now cache and journal disagree: the cache says unread and starred, the changes say read and
    // unstarred. The result must follow the changes, not simply keep the cached flags.
    const MailMessage fromJournal = MailMerge::preserveLocalState({local}, {fetched}, later).value(0);
    EXPECT_FALSE(fromJournal.unread);
    EXPECT_FALSE(fromJournal.starred);
    // The returned map holds just the messages a pending change would alter. The earlier pending
    // list matches the cached flags already, so it gives an empty map below.
    const QHash<QString, MailMessage> shown = MailMerge::withPendingChanges({local}, later);
    ASSERT_TRUE(shown.contains(local.id));
    EXPECT_FALSE(shown[local.id].unread);
    EXPECT_FALSE(shown[local.id].starred);
    EXPECT_THAT(MailMerge::withPendingChanges({local}, pending), IsEmpty());

    // Without a local copy the fetched message comes in as sent, pending changes or not.
    EXPECT_THAT(MailMerge::preserveLocalState({}, {fetched}, pending), ElementsAre(fetched));
}

struct FolderCase {
    const char *name;
    MailFolder localFolder;
    // Whether a Move to localFolder is still queued for the message.
    bool movePending;
    MailFolder expectedFolder;
    bool keepsTrashedAt;
    // The bucket is lost in just one row, a trashing whose move is still pending.
    bool keepsBucket;
};

class LocalFolder : public testing::TestWithParam<FolderCase> {};

// A local folder stands while its move waits for the server; otherwise the server's folder does.
TEST_P(LocalFolder, WinsOnlyWhileItsMoveIsPending)
{
    const FolderCase &c = GetParam();
    const auto [local, fetched] = withLocalState(c.localFolder);
    QList<MailMutation> pending;
    // The Trash rows queue a Move as well, not a Delete, so both kinds of filing take the same
    // path here.
    if (c.movePending)
        pending.append(pendingFor(local.id, MailMutationKind::Move{c.localFolder}));
    // The local folder is covered too, so a message shown there is not spared merely for lying
    // outside the fetch.
    const QList<MailMessage> merged = MailMerge::applyScoped(
        ScopedFetch{.current = {local}, .accountId = accountA, .scopeFolders = {MailFolder::inbox, c.localFolder},
                    .fetched = {fetched}, .pending = pending});
    ASSERT_EQ(merged.size(), 1);
    EXPECT_EQ(merged[0].folder, c.expectedFolder);
    EXPECT_EQ(merged[0].trashedAt.has_value(), c.keepsTrashedAt);
    EXPECT_EQ(merged[0].bucketSubId.has_value(), c.keepsBucket);
}

// The pending move decides the folder, and trashedAt survives only with it. Without a move the
// message returns to the Inbox with its bucket but without its trash time. With one, a message in
// Trash loses its bucket, while one in Archive or Starred keeps it.
INSTANTIATE_TEST_SUITE_P(
    MailMerge, LocalFolder,
    testing::Values(FolderCase{"ArchivedWithMove", MailFolder::archive, true, MailFolder::archive, true, true},
                    FolderCase{"TrashedWithMove", MailFolder::trash, true, MailFolder::trash, true, false},
                    FolderCase{"ArchivedWithoutMove", MailFolder::archive, false, MailFolder::inbox, false, true},
                    FolderCase{"TrashedWithoutMove", MailFolder::trash, false, MailFolder::inbox, false, true},
                    FolderCase{"StarredWithoutMove", MailFolder::starred, false, MailFolder::inbox, false, true},
                    FolderCase{"StarredWithMove", MailFolder::starred, true, MailFolder::starred, true, true}),
    [](const testing::TestParamInfo<FolderCase> &info) { return info.param.name; });

TEST(MailMerge, DownloadedBodiesAndAttachmentsSurviveABareFetch)
{
    auto [local, fetched] = withLocalState(MailFolder::inbox);
    local.bodyHTML = "<p>cached</p>";
    local.bodyText = "cached";
    local.hasAttachments = true;
    local.attachments = {MailAttachment{.id = "a1", .filename = "f.pdf"}};
    fetched.bodyText = "";

    const MailMessage bare = MailMerge::preserveLocalState({local}, {fetched}, {}).value(0);
    EXPECT_EQ(bare.bodyHTML, QStringLiteral("<p>cached</p>"));
    EXPECT_EQ(bare.bodyText, QStringLiteral("cached"));
    // Neither input sets this flag; the merge does so when it carries the cached body over.
    EXPECT_TRUE(bare.bodyLoaded);
    EXPECT_TRUE(bare.hasAttachments);
    EXPECT_EQ(bare.attachments, local.attachments);

    fetched.bodyHTML = "<p>server</p>";
    // A body from the server replaces the cached body and attachments together, so parts of two
    // versions are never mixed.
    const MailMessage own = MailMerge::preserveLocalState({local}, {fetched}, {}).value(0);
    EXPECT_EQ(own.bodyHTML, QStringLiteral("<p>server</p>"));
    EXPECT_FALSE(own.bodyLoaded);
    EXPECT_THAT(own.attachments, IsEmpty());
}

// Of six cached messages, two leave: the Inbox one the server no longer returned, and the old
// Trash one. The others stay for different reasons: one is pinned, two have a queued move or
// delete, and the Sent one lies outside the covered folders.
TEST(MailMerge, CoveredFoldersHoldWhatTheServerReturnedPlusPinnedAndLocalFilings)
{
    const MailMessage gone = mail(MailFolder::inbox, 1, 1);
    const MailMessage pinned = mail(MailFolder::inbox, 2, 2);
    MailMessage archived = mail(MailFolder::inbox, 3, 3);
    archived.folder = MailFolder::archive;
    MailMessage trashed = mail(MailFolder::inbox, 4, 4);
    trashed.folder = MailFolder::trash;
    const MailMessage trashedBefore = mail(MailFolder::trash, 6, 6); // the server no longer lists it
    const MailMessage sentElsewhere = mail(MailFolder::sent, 5, 5);
    const MailMessage fresh = mail(MailFolder::inbox, 9, 9);

    ScopedFetch fetch = inboxFetch({gone, pinned, archived, trashed, trashedBefore, sentElsewhere}, {fresh});
    // Trash has to be covered as well, or the message with UID 6 would be kept simply because
    // nothing was asked about its folder.
    fetch.scopeFolders = {MailFolder::inbox, MailFolder::trash};
    fetch.pinnedIds = {pinned.id};
    fetch.pending = {pendingFor(archived.id, MailMutationKind::Move{MailFolder::archive}),
                     pendingFor(trashed.id, MailMutationKind::Delete{false})};
    // Dates equal the UIDs here, so newest first reads 9, 5, 4, 3, 2.
    EXPECT_THAT(idsOf(MailMerge::applyScoped(fetch)),
                ElementsAre(fresh.id, sentElsewhere.id, trashed.id, archived.id, pinned.id));
}

// Beyond the newest window: what the folder's listing still holds stays, what it lost leaves, and
// a message shown elsewhere here with no move of it pending goes back where the server has it.
TEST(MailMerge, TheListingDecidesAboutCachedMailBeyondTheWindow)
{
    const MailMessage kept = mail(MailFolder::archive, 1, 1);
    const MailMessage expunged = mail(MailFolder::archive, 2, 2);
    MailMessage strayed = mail(MailFolder::archive, 3, 3); // shown in Trash, no move pending
    strayed.folder = MailFolder::trash;
    strayed.trashedAt = Date::fromReferenceSeconds(3);
    MailMessage moving = mail(MailFolder::archive, 4, 4); // its move to Trash waits
    moving.folder = MailFolder::trash;
    MailMessage goneButMoving = mail(MailFolder::archive, 5, 5); // left the server; its move settles it
    goneButMoving.folder = MailFolder::inbox;
    const MailMessage fresh = mail(MailFolder::archive, 9, 9);

    ScopedFetch fetch{.current = {kept, expunged, strayed, moving, goneButMoving},
                      .accountId = accountA,
                      .scopeFolders = {MailFolder::archive, MailFolder::trash},
                      .fetched = {fresh}};
    fetch.pending = {pendingFor(moving.id, MailMutationKind::Delete{false}),
                     pendingFor(goneButMoving.id, MailMutationKind::Move{MailFolder::inbox})};
    // The search found UID 9 alone, while the full listing below also holds 1, 3 and 4. UID 2 is
    // missing from it and leaves; UID 5 is missing too but stays, as its move is still queued.
    ServerUIDWindow window = ServerUIDWindow::searched({9}, {});
    window.everyUID = QSet<qint64>{1, 3, 4, 9};
    fetch.uidWindows.insert(MailFolder::archive, window);

    const QList<MailMessage> merged = MailMerge::applyScoped(fetch);
    // The dates give the order 9, 5, 4, 3, 1, so index 3 is the strayed message and index 2 the
    // one still moving.
    EXPECT_THAT(idsOf(merged), ElementsAre(fresh.id, goneButMoving.id, moving.id, strayed.id, kept.id));
    EXPECT_EQ(merged[3].folder, MailFolder::archive);
    EXPECT_EQ(merged[3].trashedAt, std::nullopt);
    EXPECT_EQ(merged[2].folder, MailFolder::trash);

    // POP3 keeps its folders on this computer: nothing goes back.
    ScopedFetch local = fetch;
    // The strayed message is still at index 3, because the messages with dates 1 and 2 sort after
    // it whether or not they stay.
    local.localFoldersYield = false;
    local.uidWindows.clear();
    EXPECT_EQ(MailMerge::applyScoped(local)[3].folder, MailFolder::trash);
}

TEST(MailMerge, ALocalTrashCopyGivesWayToAFetchedMessageWithItsMessageId)
{
    MailMessage trashed = mail(MailFolder::inbox, 4, 4, "<t4@x>");
    trashed.folder = MailFolder::trash;
    MailMessage archived = mail(MailFolder::inbox, 5, 5, "<a5@x>");
    archived.folder = MailFolder::archive;
    const MailMessage confirmed = mail(MailFolder::archive, 6, 6, "<a6@x>"); // no move of it waits
    const MailMessage fetchedBack = mail(MailFolder::inbox, 9, 9, "<t4@x>");
    const QList<MailMutation> pending{pendingFor(trashed.id, MailMutationKind::Delete{false}),
                                      pendingFor(archived.id, MailMutationKind::Move{MailFolder::archive})};
    // The trashed copy yields although its delete is still queued, because a fetched message has
    // the same Message-ID under a new UID. The archived one has no fetched counterpart and stays
    // for its queued move. The third has no queued change, so it is not part of this result.
    EXPECT_THAT(MailMerge::preserveLocalState({trashed, archived, confirmed}, {fetchedBack}, pending),
                ElementsAre(fetchedBack, archived));
}

// After a reset the same UID may be a different message, so nothing cached under the old numbering
// can be matched. Neither a pin, a pending change nor a local filing in Archive protects a message
// whose id names the Inbox. The other account's Inbox is untouched, although it holds UID 7 as
// well.
TEST(MailMerge, AChangedUIDValidityDropsEveryCachedMessageOfTheFolder)
{
    auto [local, fetched] = withLocalState(MailFolder::inbox);
    MailMessage archivedFromInbox = mail(MailFolder::inbox, 8, 8);
    archivedFromInbox.folder = MailFolder::archive;
    const MailMessage pinned = mail(MailFolder::inbox, 2, 2);
    const MailMessage otherAccount = mail(MailFolder::inbox, 7, 1, {}, accountB);

    ScopedFetch fetch = inboxFetch({local, archivedFromInbox, pinned, otherAccount}, {fetched});
    fetch.pinnedIds = {pinned.id};
    fetch.resetFolders = {MailFolder::inbox};
    fetch.pending = {pendingFor(local.id, MailMutationKind::Seen{true})};
    // Whole messages are compared, so this also proves that no flag, bucket or snooze time leaked
    // from the old UID 7 into the fetched one.
    EXPECT_THAT(MailMerge::applyScoped(fetch), ElementsAre(fetched, otherAccount));
}

// An Inbox copy is dropped when a queued delete has already taken a message with its Message-ID
// out of the Inbox. The copy in Sent shares its Message-ID with the archived one but is a message
// of its own and stays. A retired id is dropped whatever else matches.
TEST(MailMerge, StaleCopiesOfServerMovesAreDropped)
{
    MailMessage trashed = mail(MailFolder::inbox, 40, 1, "<moved@x>");
    trashed.folder = MailFolder::trash;
    MailMessage archivedSent = mail(MailFolder::inbox, 41, 1, "<sent@x>");
    archivedSent.folder = MailFolder::archive;
    const MailMessage staleInbox = mail(MailFolder::inbox, 4, 5, "<moved@x>");
    const MailMessage sentCopy = mail(MailFolder::sent, 6, 4, "<sent@x>");
    const MailMessage retired = mail(MailFolder::inbox, 5, 3);
    const MailMessage fresh = mail(MailFolder::inbox, 7, 2);

    ScopedFetch fetch = inboxFetch({trashed, archivedSent}, {staleInbox, sentCopy, retired, fresh});
    fetch.scopeFolders = {MailFolder::inbox, MailFolder::sent};
    fetch.retiredIds = {retired.id};
    fetch.pending = {pendingFor(trashed.id, MailMutationKind::Delete{false}),
                     pendingFor(archivedSent.id, MailMutationKind::Move{MailFolder::archive})};
    // The dates are 4, 2, 1 and 1; the two that tie keep their cached order.
    EXPECT_THAT(idsOf(MailMerge::applyScoped(fetch)), ElementsAre(sentCopy.id, fresh.id, trashed.id, archivedSent.id));
}

// Another client moved an archived message back into the Inbox: the Inbox copy is the message,
// not a stale copy, for no move of ours waits. The Archive copy leaves once Archive is synced.
TEST(MailMerge, AMessageAnotherClientMovedBackIsKeptAtOnce)
{
    const MailMessage archived = mail(MailFolder::archive, 50, 1, "<back@x>");
    const MailMessage movedBack = mail(MailFolder::inbox, 12, 1, "<back@x>");
    // Both copies have date 1, and the cached one outside the covered folder comes before the
    // fetched one.
    EXPECT_THAT(idsOf(MailMerge::applyScoped(inboxFetch({archived}, {movedBack}))),
                ElementsAre(archived.id, movedBack.id));

    ScopedFetch archive{.current = {archived, movedBack}, .accountId = accountA,
                        .scopeFolders = {MailFolder::archive}, .fetched = {}};
    ServerUIDWindow window = ServerUIDWindow::searched({}, {});
    // An empty listing says that Archive holds nothing, so UID 50 leaves. The Inbox copy is not
    // covered by this fetch and stays.
    window.everyUID = QSet<qint64>{};
    archive.uidWindows.insert(MailFolder::archive, window);
    EXPECT_THAT(idsOf(MailMerge::applyScoped(archive)), ElementsAre(movedBack.id));
}

// A move of ours that ran while Trash was being listed gave the message a UID the listing could
// not see: it stays, and a listing made after the move judges it.
TEST(MailMerge, AMessageMovedInAfterItsFolderWasSelectedStays)
{
    const MailMessage listed = mail(MailFolder::trash, 3, 3);
    const MailMessage expunged = mail(MailFolder::trash, 5, 5);
    const MailMessage movedIn = mail(MailFolder::trash, 33, 33);
    ScopedFetch trash{.current = {listed, expunged, movedIn}, .accountId = accountA,
                      .scopeFolders = {MailFolder::trash}, .fetched = {}};
    ServerUIDWindow window = ServerUIDWindow::searched({3}, {});
    window.everyUID = QSet<qint64>{3};
    // UIDs from 33 up did not exist when the folder was selected, so the listing cannot speak for
    // them. UID 33 stays for that reason, while UID 5 is below the limit and unlisted, so it
    // leaves.
    window.uidNext = 33;
    trash.uidWindows.insert(MailFolder::trash, window);
    // The order is left open, since only membership matters here.
    EXPECT_THAT(idsOf(MailMerge::applyScoped(trash)), testing::UnorderedElementsAre(listed.id, movedIn.id));

    // Selected after the move, Trash no longer has it: it goes.
    trash.uidWindows[MailFolder::trash].uidNext = 34;
    // UID 33 is now below the limit of 34 and still unlisted, so it counts as expunged like UID 5.
    EXPECT_THAT(idsOf(MailMerge::applyScoped(trash)), ElementsAre(listed.id));
}

// A cache written by an earlier version holds ids lower-cased; the server's copies now keep their
// capitals. Both rules above still see one message.
TEST(MailMerge, CachedLowerCasedIdsMatchTheSameIdsFetchedWithCapitals)
{
    const MailMessage trashed = mail(MailFolder::trash, 4, 4, "t4.abc@x.org");
    const MailMessage fetchedBack = mail(MailFolder::inbox, 9, 9, "T4.AbC@X.org");
    // The first rule, a Trash copy giving way, holds without any pending change.
    EXPECT_THAT(MailMerge::preserveLocalState({trashed}, {fetchedBack}, {}), ElementsAre(fetchedBack));

    MailMessage archived = mail(MailFolder::inbox, 40, 1, "moved.abc@x.org");
    archived.folder = MailFolder::archive;
    const MailMessage staleInbox = mail(MailFolder::inbox, 4, 5, "Moved.AbC@X.org");
    const MailMessage fresh = mail(MailFolder::inbox, 7, 2);
    ScopedFetch fetch = inboxFetch({archived}, {staleInbox, fresh});
    // The second rule, dropping a stale Inbox copy, needs the queued move; without it the Inbox
    // copy would count as moved back by another client.
    fetch.pending = {pendingFor(archived.id, MailMutationKind::Move{MailFolder::archive})};
    EXPECT_THAT(idsOf(MailMerge::applyScoped(fetch)), ElementsAre(fresh.id, archived.id));
}

TEST(MailMerge, OtherAccountsAndDavivovPassThroughInOrderOnEqualDates)
{
    const MailMessage survivor = mail(MailFolder::inbox, 1, 5, {}, accountB);
    const MailMessage fetched = mail(MailFolder::inbox, 2, 5);
    MailMessage davivov = mail(MailFolder::inbox, 3, 5);
    // The id no longer names a server folder, so the merge can't judge this copy by the Inbox
    // listing, although the Inbox is covered.
    davivov.id = "mindful-1";
    davivov.folder = MailFolder::mindful;
    const MailMessage older = mail(MailFolder::inbox, 4, 1, {}, accountB);
    // Three messages share date 5. They come out as kept mail, then fetched mail, then the mindful
    // copy, although that copy was first in the cached list. The message with date 1 goes last.
    EXPECT_THAT(MailMerge::applyScoped(inboxFetch({davivov, older, survivor}, {fetched})),
                ElementsAre(survivor, fetched, davivov, older));
}

struct UnverifiedCase {
    const char *name;
    std::optional<QString> localMessageId;
    std::optional<QString> fetchedMessageId;
    // Whether body, bucket and local folder pass to the fetched copy; the three stand or fall
    // together.
    bool carriesState;
};

class UnverifiedFolder : public testing::TestWithParam<UnverifiedCase> {};

// Without a stored UIDVALIDITY a reused UID must not hand one message's body and filing to another.
TEST_P(UnverifiedFolder, CarriesStateOnlyToTheSameMessageId)
{
    const UnverifiedCase &c = GetParam();
    auto [local, fetched] = withLocalState(MailFolder::archive);
    local.internetMessageId = c.localMessageId;
    local.bodyHTML = "<p>old</p>";
    fetched.internetMessageId = c.fetchedMessageId;
    // Both copies have the same id, so only the Message-ID can tell whether they are the same
    // message.
    ScopedFetch fetch = inboxFetch({local}, {fetched});
    fetch.unverifiedFolders = {MailFolder::inbox};
    // The move is queued in every row, so a refused match shows that even a pending move is not
    // applied to what may be another message.
    fetch.pending = {pendingFor(local.id, MailMutationKind::Move{MailFolder::archive})};

    const QList<MailMessage> merged = MailMerge::applyScoped(fetch);
    ASSERT_EQ(merged.size(), 1);
    EXPECT_EQ(merged[0].bodyHTML.has_value(), c.carriesState);
    EXPECT_EQ(merged[0].bucketSubId.has_value(), c.carriesState);
    EXPECT_EQ(merged[0].folder, c.carriesState ? MailFolder::archive : MailFolder::inbox);
}

// The first row differs in case and has a leading space, yet counts as the same Message-ID. Two
// missing ids do not count as equal: they prove nothing, so no state is carried.
INSTANTIATE_TEST_SUITE_P(MailMerge, UnverifiedFolder,
                         testing::Values(UnverifiedCase{"SameId", "<M7@x>", " <m7@X>", true},
                                         UnverifiedCase{"OtherId", "<m7@x>", "<new@x>", false},
                                         UnverifiedCase{"FetchedWithoutId", "<m7@x>", std::nullopt, false},
                                         UnverifiedCase{"BothWithoutId", std::nullopt, std::nullopt, false}),
                         [](const testing::TestParamInfo<UnverifiedCase> &info) { return info.param.name; });

// The first message gets the id of Archive UID 88 and, since that id names a folder, the folder
// too. The map also has an entry for that new id, which must not be followed on to "elsewhere". An
// id that names no folder changes the id alone, and a message without an entry is returned
// unchanged.
TEST(MailMerge, RemapFollowsNewServerIdsOneStep)
{
    const MailMessage a = mail(MailFolder::inbox, 1);
    const MailMessage b = mail(MailFolder::inbox, 2);
    const MailMessage c = mail(MailFolder::inbox, 3);
    const QString archived = idOf(MailFolder::archive, 88);
    const QHash<QString, QString> remaps{{a.id, archived}, {b.id, "not-a-server-id"}, {archived, "elsewhere"}};
    const QList<MailMessage> result = MailMerge::remap({a, b, c}, remaps);
    EXPECT_EQ(result[0].id, archived);
    EXPECT_EQ(result[0].folder, MailFolder::archive);
    EXPECT_EQ(result[1].id, QStringLiteral("not-a-server-id"));
    EXPECT_EQ(result[1].folder, MailFolder::inbox);
    EXPECT_EQ(result[2], c);
    EXPECT_THAT(MailMerge::remap({a}, {}), ElementsAre(a));
}

// The plan must give the very list the full merge builds, whatever the cached list, the fetch and
// the local state hold. Each shape is run over many generated inputs.
struct PlanShape {
    const char *name;
    bool copiesShareDates; // Davivov copies may have the date of another message
    bool sorted;           // the cached list is newest first, as every merge leaves it
    bool reset;            // the fetch reports a changed UIDVALIDITY
};

void PrintTo(const PlanShape &shape, std::ostream *out)
{
    *out << shape.name;
}

class PlanAgreesWithFullMerge : public testing::TestWithParam<PlanShape> {};

// Cached mail of three accounts and Davivov copies on few distinct dates (so ties abound), and a
// fetch of account A that keeps, changes, drops, adds and moves messages.
ScopedFetch generatedFetch(const PlanShape &shape, std::mt19937 &random)
{
    const QUuid accounts[] = {accountA, accountB, bucket};
    const MailFolder folders[] = {MailFolder::inbox, MailFolder::sent, MailFolder::trash, MailFolder::archive};
    // Gives 0 to count - 1. The count must be positive, so picks from a container are made only
    // when it is known not to be empty.
    const auto pick = [&random](int count) { return int(random() % unsigned(count)); };
    // With a pool of 10 it draws from 13 values: 0 to 9 give an id and 10 to 12 give none. So
    // small a pool makes different messages share Message-IDs, which brings in the rules for stale
    // and returned copies.
    const auto messageId = [&](int pool) -> std::optional<QString> {
        const int n = pick(pool + 3);
        return n < pool ? std::optional<QString>(QStringLiteral("<m%1@x>").arg(n)) : std::nullopt;
    };

    ScopedFetch fetch;
    fetch.accountId = accountA;
    // Between 5 and 44 messages, with UIDs from 1000 on.
    const int cached = 5 + pick(40);
    for (int i = 0; i < cached; ++i) {
        const QUuid account = accounts[pick(3)];
        MailMessage message = mail(folders[pick(4)], 1000 + i, pick(12), messageId(10), account);
        message.unread = pick(2) == 0;
        if (pick(8) == 0) {
            message.id = QStringLiteral("mindful-%1").arg(i);
            message.folder = MailFolder::mindful;
            // Other dates are whole numbers below 14, so 100 + i + 0.5 can't tie with them, and i
            // keeps the copies apart from each other.
            message.date = Date::fromReferenceSeconds(shape.copiesShareDates ? pick(12) : 100 + i + 0.5);
        } else if (pick(10) == 0) {
            message.id = QStringLiteral("demo-%1").arg(i); // an id that names no folder
        }
        fetch.current.append(message);
    }
    // The shapes that ask for it get the newest-first order a plan relies on; the remaining one is
    // shuffled to provoke a refusal.
    if (shape.sorted)
        std::stable_sort(fetch.current.begin(), fetch.current.end(),
                         [](const MailMessage &a, const MailMessage &b) { return a.date > b.date; });
    else
        std::shuffle(fetch.current.begin(), fetch.current.end(), random);

    for (const MailFolder folder : folders) {
        if (pick(2) == 0)
            fetch.scopeFolders.insert(folder);
    }
    // At least one folder must be covered, because the arrivals below pick theirs from this set.
    if (fetch.scopeFolders.empty())
        fetch.scopeFolders.insert(MailFolder::inbox);
    for (const MailMessage &message : std::as_const(fetch.current)) {
        if (message.accountId != accountA || message.folder == MailFolder::mindful)
            continue;
        // 0 drops the message, 1 to 3 change its read state, date or subject, and 4 and 5 leave it
        // as it was, which gives withoutUnchanged something to trim.
        const int fate = pick(6);
        if (fate == 0)
            continue; // gone from the server
        MailMessage copy = message;
        if (fate == 1)
            copy.unread = !copy.unread;
        else if (fate == 2)
            copy.date = Date::fromReferenceSeconds(pick(12));
        else if (fate == 3)
            copy.subject = QStringLiteral("Edited");
        // One in four copies from folders that were not covered is sent anyway, so the merge must
        // cope with those too.
        if (fetch.scopeFolders.contains(copy.folder) || pick(4) == 0)
            fetch.fetched.append(copy);
        // A message that vanished from the server never gets here, so pins and queued changes fall
        // on the remaining ones alone.
        if (pick(6) == 0)
            fetch.pinnedIds.insert(message.id);
        if (pick(6) == 0)
            fetch.pending.append(pendingFor(message.id, pick(2) ? MailMutationKind(MailMutationKind::Seen{true})
                                                                : MailMutationKind(MailMutationKind::Move{
                                                                      MailFolder::archive})));
    }
    const int arrivals = pick(5);
    for (int i = 0; i < arrivals; ++i) {
        const MailFolder folder = *std::next(fetch.scopeFolders.begin(), pick(int(fetch.scopeFolders.size())));
        // UIDs from 5000 can't collide with the cached ones, which end at 1044 at most.
        fetch.fetched.append(mail(folder, 5000 + i, pick(14), messageId(10)));
    }
    std::shuffle(fetch.fetched.begin(), fetch.fetched.end(), random);
    if (!fetch.fetched.isEmpty() && pick(4) == 0)
        fetch.retiredIds.insert(fetch.fetched[pick(int(fetch.fetched.size()))].id);
    // The folder is drawn from all four, so the reset may also hit one the fetch does not cover.
    if (shape.reset)
        fetch.resetFolders.insert(folders[pick(4)]);
    if (pick(5) == 0)
        fetch.unverifiedFolders.insert(MailFolder::inbox);
    // Listings of some covered folders, each holding some of the cached UIDs beyond its window.
    for (const MailFolder folder : fetch.scopeFolders) {
        if (pick(2) == 0)
            continue;
        ServerUIDWindow window = ServerUIDWindow::searched({}, {});
        QSet<qint64> every;
        // Runs over the whole cached UID range whatever folder or account each belongs to; about
        // two in three count as still held.
        for (int uid = 1000; uid < 1000 + cached; ++uid) {
            if (pick(3) != 0)
                every.insert(uid);
        }
        window.everyUID = every;
        fetch.uidWindows.insert(folder, window);
    }
    // Some cached messages shown elsewhere than their ids say, moved or not.
    for (MailMessage &message : fetch.current) {
        // Changes the folder field but not the id. It runs after the fetched copies were made, so
        // those still carry the folder from before.
        if (message.accountId == accountA && message.folder != MailFolder::mindful && pick(6) == 0)
            message.folder = folders[pick(4)];
    }
    fetch.localFoldersYield = pick(4) != 0;
    return fetch;
}

// Runs 300 seeds per shape and compares the plan's list with the full merge each time. The seed is
// part of each failure message, so a failing input can be generated again.
TEST_P(PlanAgreesWithFullMerge, OverGeneratedFetches)
{
    const PlanShape &shape = GetParam();
    int planned = 0;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        const ScopedFetch fetch = generatedFetch(shape, random);
        // Ids are unique within a generated list, as each is built from its index, so a plain map
        // suffices. It is filled after the fetch is complete and returns -1 for an id that is not
        // cached.
        QHash<QString, qsizetype> positions;
        for (qsizetype i = 0; i < fetch.current.size(); ++i)
            positions.insert(fetch.current[i].id, i);
        const auto plan = MailMerge::planScoped(fetch, [&](const QString &id) { return positions.value(id, -1); });
        if (!plan) {
            // Only a list out of date order or a copy sharing a date gives no plan.
            EXPECT_TRUE(!shape.sorted || shape.copiesShareDates) << "seed " << seed;
            continue;
        }
        ++planned;
        EXPECT_EQ(MailMerge::applyPlan(fetch.current, *plan), MailMerge::applyScoped(fetch)) << "seed " << seed;
        // Trimmed of what the fetch left as it was, the plan still gives the same list.
        const MailMerge::ScopedPlan trimmed = MailMerge::withoutUnchanged(
            *plan, fetch.current, [&](const QString &id) { return positions.value(id, -1); });
        EXPECT_EQ(MailMerge::applyPlan(fetch.current, trimmed), MailMerge::applyScoped(fetch)) << "seed " << seed;
        qsizetype previous = -1;
        // A layout entry of zero or more is an index into the cached list, and a negative one
        // refers to a merged message. The cached indexes must rise strictly, so a trimmed plan
        // neither reorders nor repeats what stays.
        for (const qsizetype entry : trimmed.layout) {
            if (entry < 0)
                continue;
            EXPECT_GT(entry, previous) << "seed " << seed << ": current messages keep their order";
            previous = entry;
        }
    }
    // Guards against the test passing because every plan was refused: the early continue above
    // would skip all comparisons. Unsorted input has no such minimum.
    if (shape.sorted && !shape.copiesShareDates) {
        EXPECT_EQ(planned, 300) << "a list newest first without tied copies always takes the plan";
    } else if (shape.sorted) {
        EXPECT_GT(planned, 50) << "too few inputs took the plan";
    }
}

INSTANTIATE_TEST_SUITE_P(MailMerge, PlanAgreesWithFullMerge,
                         testing::Values(PlanShape{"Sorted", false, true, false},
                                         PlanShape{"SortedWithReset", false, true, true},
                                         PlanShape{"CopiesSharingDates", true, true, false},
                                         PlanShape{"Unsorted", false, false, false}),
                         [](const testing::TestParamInfo<PlanShape> &info) { return info.param.name; });

TEST(MailMerge, APlanKeepsEveryUntouchedMessageInItsPlace)
{
    const MailMessage other = mail(MailFolder::inbox, 1, 9, {}, accountB);
    const MailMessage cached = mail(MailFolder::inbox, 2, 8);
    const MailMessage sent = mail(MailFolder::sent, 3, 7);
    const MailMessage gone = mail(MailFolder::inbox, 4, 6);
    MailMessage changed = cached;
    changed.unread = true;
    const MailMessage arrival = mail(MailFolder::inbox, 5, 10);
    const ScopedFetch fetch = inboxFetch({other, cached, sent, gone}, {changed, arrival});
    const QHash<QString, qsizetype> positions{{other.id, 0}, {cached.id, 1}, {sent.id, 2}, {gone.id, 3}};
    const auto plan = MailMerge::planScoped(fetch, [&](const QString &id) { return positions.value(id, -1); });
    ASSERT_TRUE(plan);
    EXPECT_THAT(plan->merged, ElementsAre(arrival, changed));
    // An entry of -1 stands for merged[0] and -2 for merged[1], while 0 and up index the cached
    // list. So this reads arrival, other, changed, sent, with dates 10, 9, 8, 7. Index 1 is
    // missing because the changed copy replaces it, and index 3 because that message is gone.
    EXPECT_THAT(plan->layout, ElementsAre(-1, 0, -2, 2));

    // Listed again unchanged, the cached message is kept where it is rather than written anew.
    const ScopedFetch relisted = inboxFetch({other, cached, sent, gone}, {cached, arrival});
    const auto positionOf = [&](const QString &id) { return positions.value(id, -1); };
    const auto full = MailMerge::planScoped(relisted, positionOf);
    ASSERT_TRUE(full);
    const MailMerge::ScopedPlan trimmed = MailMerge::withoutUnchanged(*full, relisted.current, positionOf);
    EXPECT_THAT(trimmed.merged, ElementsAre(arrival));
    // Where the untrimmed layout would point to a merged copy, index 1 now keeps the cached
    // message, leaving the arrival as the one message to write.
    EXPECT_THAT(trimmed.layout, ElementsAre(-1, 0, 1, 2));

    // A Davivov copy ahead of a message of its own date: only a reordering gives the full result.
    MailMessage copy = mail(MailFolder::inbox, 6, 9);
    copy.id = "mindful-6";
    copy.folder = MailFolder::mindful;
    // The copy stands first in the cached list, but the full merge puts it after ordinary mail of
    // the same date. A plan keeps the cached order and can't express that swap, so none is given.
    const ScopedFetch tied = inboxFetch({copy, other}, {});
    EXPECT_FALSE(MailMerge::planScoped(tied, [](const QString &) { return qsizetype(-1); }));
    EXPECT_THAT(idsOf(MailMerge::applyScoped(tied)), ElementsAre(other.id, copy.id));
}

} // namespace

} // namespace mail_merge_test
