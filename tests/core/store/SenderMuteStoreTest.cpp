/*
 * Checks that a stored value of the wrong type reads as no muted senders, and that the next mute
 * replaces it.
 */
#include "core/store/SenderMuteStore.h"

#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

namespace sender_mute_store_test {

using namespace tavix;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace {

TEST(SenderMuteStoreTest, WrongTypeReadsEmptyAndNextChangeReplacesIt)
{
    const QString mutedSendersKey = QStringLiteral("tavixmail.mutedSenders");
    UserDefaults::standard().set(mutedSendersKey, 42);
    EXPECT_THAT(SenderMuteStore::muted(), IsEmpty());
    // Both spellings fold to the same lower-case address, so the second call adds nothing.
    SenderMuteStore::mute(QStringLiteral("Spam@X.org"));
    SenderMuteStore::mute(QStringLiteral("spam@x.org"));
    EXPECT_THAT(SenderMuteStore::muted(), UnorderedElementsAre(QStringLiteral("spam@x.org")));
}

} // namespace

} // namespace sender_mute_store_test
