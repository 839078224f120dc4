// Which folder and accounts a load of older mail widens, and the window bookkeeping around it.
#include "services/sync/OlderMailScope.h"

#include <gmock/gmock.h>

namespace older_mail_scope_test {

using namespace tavix;

namespace {

const QUuid ada = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
const QUuid bo = QUuid::fromString(QStringLiteral("1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5E"));

struct OlderFolderCase {
    MailFolder selected;
    std::optional<MailFolder> widened;
};

class OlderMailScopeFolder : public testing::TestWithParam<OlderFolderCase> {};

} // namespace

// The optional matters: a folder whose history can't grow gives no value, so the result has to be
// checked before it is used as a folder.
TEST_P(OlderMailScopeFolder, GivesTheFolderWhoseHistoryGrows)
{
    EXPECT_EQ(OlderMailScope::folderFor(GetParam().selected), GetParam().widened);
}

// Starred mail has no window of its own, so asking for older starred mail grows the inbox. Mindful
// and people give no folder at all, and the other folders give themselves.
INSTANTIATE_TEST_SUITE_P(
    Folders, OlderMailScopeFolder,
    testing::Values(OlderFolderCase{MailFolder::inbox, MailFolder::inbox}, OlderFolderCase{MailFolder::starred, MailFolder::inbox},
                    OlderFolderCase{MailFolder::sent, MailFolder::sent}, OlderFolderCase{MailFolder::archive, MailFolder::archive},
                    OlderFolderCase{MailFolder::trash, MailFolder::trash}, OlderFolderCase{MailFolder::drafts, MailFolder::drafts},
                    OlderFolderCase{MailFolder::mindful, std::nullopt}, OlderFolderCase{MailFolder::people, std::nullopt}));

TEST(OlderMailScope, CurrentDaysIsTheNarrowestWindowAndAMissingEntryCountsAsNone)
{
    OlderMailScope::Days days;
    // No accounts gives 0, so the minimum over an empty list is defined.
    EXPECT_EQ(OlderMailScope::currentDays(days, {}, MailFolder::inbox), 0);
    days[ada].insert(MailFolder::inbox, 9);
    days[bo].insert(MailFolder::inbox, 7);
    days[bo].insert(MailFolder::sent, 14);

    // Ada reaches back 9 days and Bo 7, so both together are covered for only 7.
    EXPECT_EQ(OlderMailScope::currentDays(days, {ada, bo}, MailFolder::inbox), 7);
    EXPECT_EQ(OlderMailScope::currentDays(days, {ada}, MailFolder::inbox), 9);
    // Ada has no sent window. That counts as 0 and pulls the minimum to 0, although Bo alone has
    // 14.
    EXPECT_EQ(OlderMailScope::currentDays(days, {ada, bo}, MailFolder::sent), 0);
    EXPECT_EQ(OlderMailScope::currentDays(days, {bo}, MailFolder::sent), 14);
}

TEST(OlderMailScope, WideningSetsEveryAccountToTheStepAlsoOneThatWasAhead)
{
    OlderMailScope::Days days;
    days[ada].insert(MailFolder::inbox, 11);
    days[ada].insert(MailFolder::sent, 5);

    // The step is assigned, not merged by maximum: Ada's inbox shrinks from 11 to 7, while Bo, who
    // had no entry, gets one. Ada's sent window is outside the call and keeps its 5.
    OlderMailScope::widen(days, {ada, bo}, MailFolder::inbox, 7);

    EXPECT_EQ(days.value(ada).value(MailFolder::inbox), 7);
    EXPECT_EQ(days.value(ada).value(MailFolder::sent), 5);
    EXPECT_EQ(days.value(bo).value(MailFolder::inbox), 7);
}

TEST(OlderMailScope, RollingBackRestoresTheStartOrForgetsAWindowThatWasNone)
{
    OlderMailScope::Days days;
    OlderMailScope::widen(days, {ada, bo}, MailFolder::inbox, 7);
    days[bo].insert(MailFolder::sent, 5);

    // The last argument is the window from before the widening. A 5 is written back, while a 0
    // removes the folder's key instead of storing 0. Bo's entry survives that because it still
    // holds the sent window.
    OlderMailScope::rollBack(days, ada, MailFolder::inbox, 5);
    OlderMailScope::rollBack(days, bo, MailFolder::inbox, 0);

    EXPECT_EQ(days.value(ada).value(MailFolder::inbox), 5);
    EXPECT_FALSE(days.value(bo).contains(MailFolder::inbox));
    EXPECT_EQ(days.value(bo).value(MailFolder::sent), 5);

    // The last folder gone takes the account's entry with it.
    OlderMailScope::rollBack(days, ada, MailFolder::inbox, 0);
    EXPECT_FALSE(days.contains(ada));
    // Rolling back an account that is already gone must not create an empty entry for it, as
    // access through operator[] would.
    OlderMailScope::rollBack(days, ada, MailFolder::inbox, 0);
    EXPECT_FALSE(days.contains(ada));
}

} // namespace older_mail_scope_test
