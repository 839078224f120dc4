#include "core/model/MailFetchBatch.h"
#include "core/model/MailFetchScope.h"

#include <gmock/gmock.h>

namespace mail_fetch_batch_test {

using namespace tavix;

namespace {

struct DeletedCase {
    const char *name;
    QList<qint64> newest;
    QList<qint64> older;
    QSet<qint64> confirmedMissing;
    qint64 uid;
    bool deleted;
    std::optional<qint64> uidNext = std::nullopt; // the folder's next UID at its SELECT
};

void PrintTo(const DeletedCase &c, std::ostream *os)
{
    *os << c.name;
}

class ServerUIDWindowDeleted : public testing::TestWithParam<DeletedCase> {};

} // namespace

TEST_P(ServerUIDWindowDeleted, AnswersFromWhatTheListingSaw)
{
    const DeletedCase &c = GetParam();
    ServerUIDWindow window = ServerUIDWindow::searched(c.newest, c.older);
    window.confirmedMissing = c.confirmedMissing;
    window.uidNext = c.uidNext;
    EXPECT_EQ(window.localUIDWasDeleted(c.uid), c.deleted);
}

const QList<qint64> newest{101, 102, 130, 140};
const QList<qint64> older{60, 75};

INSTANTIATE_TEST_SUITE_P(
    Table, ServerUIDWindowDeleted,
    testing::Values(DeletedCase{"aboveLargest", newest, older, {}, 150, true},
                    DeletedCase{"gapAboveCoveredFrom", newest, older, {}, 120, true},
                    DeletedCase{"listed", newest, older, {}, 130, false},
                    DeletedCase{"belowCoveredFrom", newest, older, {}, 90, false},
                    DeletedCase{"olderListed", newest, older, {}, 75, false},
                    DeletedCase{"confirmedMissingWins", newest, older, {130}, 130, true},
                    DeletedCase{"emptyListing", {}, {}, {}, 5, true},
                    DeletedCase{"emptyListingWithConfirmed", {}, {}, {9}, 5, false},
                    // A limit of 0 with a date search: only UIDs above the largest listed count.
                    DeletedCase{"onlyDateSearchBelow", {}, {50, 60}, {}, 55, false},
                    DeletedCase{"onlyDateSearchAbove", {}, {50, 60}, {}, 61, true},
                    // Given after the SELECT (a move that ran meanwhile): the listing cannot tell.
                    DeletedCase{"fromTheNextUIDOn", newest, older, {}, 150, false, 150},
                    DeletedCase{"emptyListingFromTheNextUIDOn", {}, {}, {}, 5, false, 5},
                    DeletedCase{"belowTheNextUID", newest, older, {}, 150, true, 151}));

TEST(ServerUIDWindow, SearchedUnitesBothListsAndCoversFromTheSmallestNewest)
{
    const ServerUIDWindow window = ServerUIDWindow::searched({7, 3, 9}, {1, 3});
    EXPECT_EQ(window.uids, (QSet<qint64>{1, 3, 7, 9}));
    EXPECT_EQ(window.coveredFrom, 3);
    EXPECT_TRUE(window.confirmedMissing.isEmpty());
    EXPECT_EQ(ServerUIDWindow::searched({}, {4}).coveredFrom, std::nullopt);
}

TEST(MailFetchScope, CoversItsFolders)
{
    EXPECT_TRUE(MailFetchScope::all().includes(MailFolder::archive));
    EXPECT_TRUE(MailFetchScope::inbox().includes(MailFolder::inbox));
    EXPECT_FALSE(MailFetchScope::inbox().includes(MailFolder::sent));
    EXPECT_FALSE(MailFetchScope::nonInbox().includes(MailFolder::inbox));
    EXPECT_TRUE(MailFetchScope::nonInbox().includes(MailFolder::trash));
    EXPECT_TRUE(MailFetchScope::folder(MailFolder::sent).includes(MailFolder::sent));
    EXPECT_FALSE(MailFetchScope::folder(MailFolder::sent).includes(MailFolder::drafts));
    EXPECT_EQ(MailFetchScope::folder(MailFolder::sent).singleFolder(), MailFolder::sent);
    EXPECT_EQ(MailFetchScope::all().singleFolder(), std::nullopt);
}

} // namespace mail_fetch_batch_test
