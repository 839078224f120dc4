/*
 * Checks that unsubscribed senders are folded to lower case on reading and marking and are stored
 * as a sorted list, with spaces left as they are.
 */
#include "core/store/UnsubscribedSenderStore.h"

#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

namespace unsubscribed_sender_store_test {

using namespace tavix;
using testing::Optional;
using testing::UnorderedElementsAre;

namespace {

TEST(UnsubscribedSenderStoreTest, ListIsLowerCasedSortedAndUntrimmed)
{
    const QString unsubscribedKey = QStringLiteral("tavixmail.unsubscribedSenders");
    UserDefaults::standard().set(unsubscribedKey, QStringList{QStringLiteral("Zed@X.org")});
    EXPECT_THAT(UnsubscribedSenderStore::all(), UnorderedElementsAre(QStringLiteral("zed@x.org")));
    UnsubscribedSenderStore::mark(QStringLiteral("amy@x.org "));
    // Already present once case is ignored, so the list stays at two entries.
    UnsubscribedSenderStore::mark(QStringLiteral("ZED@x.org"));
    EXPECT_THAT(UserDefaults::standard().stringArrayValue(unsubscribedKey),
                Optional(QStringList{QStringLiteral("amy@x.org "), QStringLiteral("zed@x.org")}));
    // The address was marked with a trailing space, so looking it up without the space finds
    // nothing.
    EXPECT_FALSE(UnsubscribedSenderStore::all().contains(QStringLiteral("amy@x.org")));
}

} // namespace

} // namespace unsubscribed_sender_store_test
