/*
 * Checks how the VIP, muted and unsubscribed sender lists and the muted threads treat letter case,
 * blanks and values of the wrong type. Tests plant raw values under the stores' keys or read them
 * back there, so they also cover data a store did not write itself. They share one defaults
 * object, so the fixture clears its four keys before each test.
 */
#include "services/SenderLists.h"

#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

using namespace tavix;
using testing::IsEmpty;
using testing::Optional;
using testing::UnorderedElementsAre;

namespace {

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

class SenderListsTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char *key : {"vipSenders", "mutedThreads", "mutedSenders", "unsubscribedSenders"})
            defaults().remove(QStringLiteral("tavixmail.") + QLatin1String(key));
    }
};

TEST_F(SenderListsTest, VIPToggleStoresLowerCaseAndRemovesInAnyCase)
{
    EXPECT_TRUE(VIPStore::toggle(QStringLiteral("Ann@Example.com")));
    EXPECT_THAT(VIPStore::all(), UnorderedElementsAre(QStringLiteral("ann@example.com")));
    // The result is the new state: true once added, false once removed.
    EXPECT_FALSE(VIPStore::toggle(QStringLiteral("ANN@EXAMPLE.COM")));
    EXPECT_THAT(VIPStore::all(), IsEmpty());
}

TEST_F(SenderListsTest, HandWrittenCapitalisedVIPStaysAndToggleAddsLowerCaseTwin)
{
    defaults().set(QStringLiteral("tavixmail.vipSenders"), QStringList{QStringLiteral("Bob@Example.com")});
    EXPECT_THAT(VIPStore::all(), UnorderedElementsAre(QStringLiteral("Bob@Example.com")));
    EXPECT_TRUE(VIPStore::toggle(QStringLiteral("Bob@Example.com")));
    EXPECT_THAT(VIPStore::all(), UnorderedElementsAre(QStringLiteral("Bob@Example.com"), QStringLiteral("bob@example.com")));
}

TEST_F(SenderListsTest, UnsubscribedListIsLowerCasedSortedAndUntrimmed)
{
    defaults().set(QStringLiteral("tavixmail.unsubscribedSenders"), QStringList{QStringLiteral("Zed@X.org")});
    EXPECT_THAT(UnsubscribedSenderStore::all(), UnorderedElementsAre(QStringLiteral("zed@x.org")));
    UnsubscribedSenderStore::mark(QStringLiteral("amy@x.org "));
    UnsubscribedSenderStore::mark(QStringLiteral("ZED@x.org"));
    EXPECT_THAT(defaults().stringArrayValue(QStringLiteral("tavixmail.unsubscribedSenders")),
                Optional(QStringList{QStringLiteral("amy@x.org "), QStringLiteral("zed@x.org")}));
    EXPECT_FALSE(UnsubscribedSenderStore::all().contains(QStringLiteral("amy@x.org")));
}

TEST_F(SenderListsTest, WrongTypeReadsEmptyAndNextChangeReplacesIt)
{
    defaults().set(QStringLiteral("tavixmail.mutedSenders"), 42);
    EXPECT_THAT(SenderMuteStore::muted(), IsEmpty());
    // The first mute writes a list over the 42; the second differs only in case and adds nothing.
    SenderMuteStore::mute(QStringLiteral("Spam@X.org"));
    SenderMuteStore::mute(QStringLiteral("spam@x.org"));
    EXPECT_THAT(SenderMuteStore::muted(), UnorderedElementsAre(QStringLiteral("spam@x.org")));
}

TEST_F(SenderListsTest, MutedThreadsStoreKeysUnchanged)
{
    MuteThreadStore::save({QStringLiteral("<Thread@Host>"), QStringLiteral("subject:hello")});
    EXPECT_THAT(MuteThreadStore::all(), UnorderedElementsAre(QStringLiteral("<Thread@Host>"), QStringLiteral("subject:hello")));
    // Saving replaces the whole set, and an empty one leaves an empty list under the key, not a
    // missing value.
    MuteThreadStore::save({});
    EXPECT_THAT(defaults().stringArrayValue(QStringLiteral("tavixmail.mutedThreads")), Optional(QStringList{}));
}

} // namespace
