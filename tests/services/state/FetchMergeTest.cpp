// The pure pieces of merging a fetch: scopes, the reset note, what a reset drops, and the history
// window the merge puts back.
#include "services/state/FetchMerge.h"

#include "MessageIds.h"

#include "core/model/StoredMessageRef.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace fetch_merge_test {

using namespace tavix;
using tavix::test::idsOf;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

namespace {

const QUuid ada = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
const QUuid bo = QUuid::fromString(QStringLiteral("1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5E"));
// Dates are built through this calendar, not the machine's zone, so the day boundaries below come
// out the same wherever the tests run. It has to be defined before `now`, which is computed from
// it during static initialisation.
const Calendar berlin(QStringLiteral("de_DE"), QStringLiteral("Europe/Berlin"));
// Wednesday 13 March 2024, 15:00 in Berlin.
const Date now = *berlin.date(2024, 3, 13, 15, 0, 0);

QString idOf(qint64 uid, MailFolder folder = MailFolder::inbox, const QUuid &account = ada)
{
    return StoredMessageRef::makeId(account, folder, uid);
}

// Account and folder are read back out of the id, so they cannot contradict it. An id that does
// not parse gives a mindful message of ada.
MailMessage message(const QString &id, Date date)
{
    MailMessage m;
    m.id = id;
    const auto ref = StoredMessageRef::fromMessageId(id);
    m.accountId = ref ? ref->accountId : ada;
    m.folder = ref ? ref->folder : MailFolder::mindful;
    m.date = date;
    return m;
}

// Counts back in steps of 86400 seconds, not calendar days, so daysAgo(1) is 12 March, 15:00. The
// same argument gives the same date each time, and the sorting cases need that for their ties.
Date daysAgo(double days)
{
    return now.addingSeconds(-days * 86400);
}

} // namespace

TEST(FetchMerge, ScopesCoverTheirFoldersOnly)
{
    using F = MailFolder;
    // The mindful folder is in none of these sets, not even the one for all(). The inbox and
    // nonInbox sets share no folder and together make up all().
    EXPECT_EQ(FetchMerge::folders(MailFetchScope::all()),
              (FetchMerge::FolderSet{F::inbox, F::sent, F::drafts, F::trash, F::archive}));
    EXPECT_EQ(FetchMerge::folders(MailFetchScope::inbox()), (FetchMerge::FolderSet{F::inbox}));
    EXPECT_EQ(FetchMerge::folders(MailFetchScope::nonInbox()),
              (FetchMerge::FolderSet{F::sent, F::drafts, F::trash, F::archive}));
    EXPECT_EQ(FetchMerge::folders(MailFetchScope::folder(F::archive)), (FetchMerge::FolderSet{F::archive}));
}

TEST(FetchMerge, ResetNoteNamesTheFoldersInAscendingOrder)
{
    EXPECT_EQ(FetchMerge::resetNote({MailFolder::inbox}),
              QStringLiteral("The mailbox was reset. Reloaded Inbox from the server."));
    // Sent is passed first but Archive is named first, so the wording does not depend on how the
    // caller lists the folders.
    EXPECT_EQ(FetchMerge::resetNote({MailFolder::sent, MailFolder::archive}),
              QStringLiteral("The mailbox was reset. Reloaded Archive, Sent from the server."));
}

TEST(FetchMerge, AResetDropsOnlyTheChangesAndPinsOfThatAccountsFolder)
{
    const FetchMerge::FolderSet reset{MailFolder::inbox};
    // Only the first change matches both the account and the folder. The second differs in folder,
    // the third in account, and the last has an id that names no server folder, so a reset cannot
    // claim it.
    const QList<MailMutation> pending{
        {QUuid::createUuid(), ada, idOf(1), MailMutationKind::Seen{true}, 0},
        {QUuid::createUuid(), ada, idOf(2, MailFolder::archive), MailMutationKind::Seen{true}, 0},
        {QUuid::createUuid(), bo, idOf(3, MailFolder::inbox, bo), MailMutationKind::Seen{true}, 0},
        {QUuid::createUuid(), ada, QStringLiteral("not-a-server-id"), MailMutationKind::Seen{true}, 0},
    };
    QStringList kept;
    for (const MailMutation &mutation : FetchMerge::withoutFolders(pending, ada, reset))
        kept.append(mutation.messageId);
    // ElementsAre also checks order: the surviving changes must stay in the sequence in which they
    // were queued.
    EXPECT_THAT(kept, ElementsAre(idOf(2, MailFolder::archive), idOf(3, MailFolder::inbox, bo),
                                  QStringLiteral("not-a-server-id")));

    // The same rule for pinned ids. These are a set, so the result is compared without regard to
    // order.
    const QSet<QString> pins{idOf(1), idOf(2, MailFolder::archive), idOf(3, MailFolder::inbox, bo),
                             QStringLiteral("mindful-1")};
    EXPECT_THAT(FetchMerge::withoutFolders(pins, ada, reset),
                UnorderedElementsAre(idOf(2, MailFolder::archive), idOf(3, MailFolder::inbox, bo),
                                     QStringLiteral("mindful-1")));
}

TEST(FetchMerge, HistoryFloorIsTheStartOfTheWidestLoadedWindow)
{
    // The three values cover a wide window, a window of one day and a zero, which must behave like
    // a folder with no entry.
    const FetchMerge::OlderMailDays days{{ada, {{MailFolder::inbox, 7}, {MailFolder::sent, 1}, {MailFolder::trash, 0}}}};
    const auto floor = [&](const FetchMerge::FolderSet &folders, const QUuid &account = ada) {
        return FetchMerge::historyFloor(days, account, folders, now, berlin);
    };
    // The day count includes today: 7 days back from 13 March starts at 7 March, because 13 - 7 +
    // 1 = 7. With several folders the earliest start wins, so sent's single day does not narrow
    // the result.
    EXPECT_EQ(floor({MailFolder::inbox, MailFolder::sent}), berlin.date(2024, 3, 7));
    // One day means today only, so the floor is the start of 13 March and not 15:00 on the 12th.
    EXPECT_EQ(floor({MailFolder::sent}), berlin.date(2024, 3, 13));
    EXPECT_EQ(floor({MailFolder::trash}), std::nullopt);
    EXPECT_EQ(floor({MailFolder::archive}), std::nullopt);
    EXPECT_EQ(floor({MailFolder::inbox}, bo), std::nullopt);

    // The per-folder variant leaves trash out altogether instead of giving it an empty window.
    const QMap<MailFolder, Date> since = FetchMerge::historySince(days, ada, now, berlin);
    EXPECT_EQ(since.keys(), (QList<MailFolder>{MailFolder::inbox, MailFolder::sent}));
}

TEST(FetchMerge, HistoryPinsKeepTheLoadedWindowOfEachFolder)
{
    // Three days counted with today start at 11 March, 00:00. The first two messages sit on either
    // side of that moment, one second apart, so the start itself belongs to the window.
    const FetchMerge::OlderMailDays days{{ada, {{MailFolder::inbox, 3}, {MailFolder::sent, 0}}}};
    const QList<MailMessage> messages{
        message(idOf(1), *berlin.date(2024, 3, 11)),               // the window's first moment
        message(idOf(2), berlin.date(2024, 3, 11)->addingSeconds(-1)),
        message(idOf(3, MailFolder::sent), daysAgo(1)),            // 0 days: no window
        message(idOf(4, MailFolder::inbox, bo), daysAgo(1)),       // no entry for the account
    };
    EXPECT_THAT(FetchMerge::historyPinnedIds(messages, days, now, berlin), UnorderedElementsAre(idOf(1)));
    EXPECT_TRUE(FetchMerge::historyPinnedIds(messages, {}, now, berlin).isEmpty());
}

TEST(FetchMerge, SortingPutsNewestFirstAndKeepsTheOrderOfEqualDates)
{
    struct Case {
        const char *name;
        QList<MailMessage> messages;
        QStringList expected;
    };
    // In the second case the ages are 3, 1, 3, 1 and 2 days. Newest first gives 2 and 4, then 5,
    // then 1 and 3, with each tied pair in its input order. An unstable sort could swap either
    // pair.
    const QList<Case> cases{
        {"already in order, with a tie",
         {message(idOf(1), daysAgo(1)), message(idOf(2), daysAgo(2)), message(idOf(3), daysAgo(2))},
         {idOf(1), idOf(2), idOf(3)}},
        {"out of order, with ties on both sides of the move",
         {message(idOf(1), daysAgo(3)), message(idOf(2), daysAgo(1)), message(idOf(3), daysAgo(3)),
          message(idOf(4), daysAgo(1)), message(idOf(5), daysAgo(2))},
         {idOf(2), idOf(4), idOf(5), idOf(1), idOf(3)}},
        {"oldest first", {message(idOf(1), daysAgo(2)), message(idOf(2), daysAgo(1))}, {idOf(2), idOf(1)}},
        {"empty", {}, {}},
    };
    for (const Case &c : cases) {
        // The sort works in place, so it gets a copy and the case keeps the originals for the
        // comparison below.
        QList<MailMessage> sorted = c.messages;
        FetchMerge::sortNewestFirst(sorted);
        EXPECT_EQ(idsOf(sorted), c.expected) << c.name;
        // The messages come through whole, not only their ids.
        for (const MailMessage &m : std::as_const(sorted)) {
            const auto original = std::find_if(c.messages.cbegin(), c.messages.cend(),
                                               [&](const MailMessage &o) { return o.id == m.id; });
            // This has to stop the test, since the next line dereferences the iterator.
            ASSERT_NE(original, c.messages.cend()) << c.name;
            EXPECT_EQ(m, *original) << c.name;
        }
    }
}

// Members are initialised in the order they are declared, so `candidates` must stay last: it is
// computed from the three above it. The floor is 7 March, 00:00, and the cached mail dates from
// 12, 9, 8 and 3 March, which leaves UID 5 outside the window.
class FetchMergeHistory : public testing::Test {
protected:
    // Seven days of older inbox mail loaded.
    const std::optional<Date> floor = berlin.date(2024, 3, 7);
    const FetchMerge::FolderSet inbox{MailFolder::inbox};
    const QList<MailMessage> cached{message(idOf(30), daysAgo(1)), message(idOf(20), daysAgo(4)),
                                    message(idOf(10), daysAgo(5)), message(idOf(5), daysAgo(10))};
    const QList<MailMessage> candidates = FetchMerge::historyCandidates(cached, ada, inbox, floor);
};

TEST_F(FetchMergeHistory, CandidatesAreTheScopeMailInsideTheWindow)
{
    EXPECT_THAT(idsOf(candidates), ElementsAre(idOf(30), idOf(20), idOf(10)));
    // Without a floor there is no window to protect, so nothing qualifies, however recent.
    EXPECT_TRUE(FetchMerge::historyCandidates(cached, ada, inbox, std::nullopt).isEmpty());
    EXPECT_TRUE(FetchMerge::historyCandidates(cached, ada, {MailFolder::sent}, floor).isEmpty());
}

TEST_F(FetchMergeHistory, DroppedWindowMailComesBackUnlessTheListingShowsItGone)
{
    // The fetch reached back three days; the server's window says UID 20 is gone.
    const QList<MailMessage> fetched{message(idOf(30), daysAgo(1)), message(idOf(25), daysAgo(3))};
    // UIDs 20 and 10 are both absent from `uids` and both lie below `coveredFrom`, so absence
    // alone proves nothing about them. Only the entry in `confirmedMissing` keeps 20 out, while 10
    // is restored.
    const QMap<MailFolder, ServerUIDWindow> windows{
        {MailFolder::inbox, ServerUIDWindow{.uids = {25, 30}, .coveredFrom = 25, .confirmedMissing = {20}}}};
    const auto restored = FetchMerge::restoreHistory(fetched, candidates, floor, fetched, inbox, windows);
    ASSERT_TRUE(restored.has_value());
    // UID 30 is both fetched and a candidate but appears once, and the restored mail is merged in
    // by date.
    EXPECT_THAT(idsOf(*restored), ElementsAre(idOf(30), idOf(25), idOf(10)));
}

TEST_F(FetchMergeHistory, NothingComesBackWhenTheFetchReachedTheFloorOrNoWindowIsLoaded)
{
    // UID 11 dates from 7 March, 20:00, 20 hours after the floor. That is within the tolerance, so
    // the fetch counts as having covered the window and the candidates it lacks stay away.
    const QList<MailMessage> nearFloor{message(idOf(30), daysAgo(1)),
                                       message(idOf(11), floor->addingSeconds(20 * 3600))};
    // The result is nullopt, not an unchanged list, so a caller can tell that there was nothing to
    // put back.
    EXPECT_EQ(FetchMerge::restoreHistory(nearFloor, candidates, floor, nearFloor, inbox, {}), std::nullopt);
    const QList<MailMessage> recent{message(idOf(30), daysAgo(1))};
    EXPECT_EQ(FetchMerge::restoreHistory(recent, {}, std::nullopt, recent, inbox, {}), std::nullopt);
    // Just beyond the 36 hours of tolerance the window mail does come back.
    const QList<MailMessage> beyond{message(idOf(31), floor->addingSeconds(36 * 3600 + 1))};
    const auto restored = FetchMerge::restoreHistory(beyond, candidates, floor, beyond, inbox, {});
    ASSERT_TRUE(restored.has_value());
    // UID 31 dates from 8 March, 12:00:01, three hours before UID 10, so it comes last despite
    // having the highest UID: the order follows dates only.
    EXPECT_THAT(idsOf(*restored), ElementsAre(idOf(30), idOf(20), idOf(10), idOf(31)));
}

} // namespace fetch_merge_test
