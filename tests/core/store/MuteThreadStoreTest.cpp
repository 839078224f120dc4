/*
 * Checks that muted thread keys are stored with their case and punctuation unchanged, and that
 * saving no keys stores an empty list.
 */
#include "core/store/MuteThreadStore.h"

#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

namespace mute_thread_store_test {

using namespace tavix;
using testing::Optional;
using testing::UnorderedElementsAre;

namespace {

const QString mutedThreadsKey = QStringLiteral("tavixmail.mutedThreads");

TEST(MuteThreadStoreTest, StoresKeysUnchangedAndAnEmptySetAsAnEmptyList)
{
    UserDefaults::standard().remove(mutedThreadsKey);
    MuteThreadStore::save({QStringLiteral("<Thread@Host>"), QStringLiteral("subject:hello")});
    EXPECT_THAT(MuteThreadStore::all(), UnorderedElementsAre(QStringLiteral("<Thread@Host>"), QStringLiteral("subject:hello")));
    MuteThreadStore::save({});
    // Optional fails when there is no value, so the key must still hold a list and not be removed.
    EXPECT_THAT(UserDefaults::standard().stringArrayValue(mutedThreadsKey), Optional(QStringList{}));
}

} // namespace

} // namespace mute_thread_store_test
