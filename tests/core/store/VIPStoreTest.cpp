/*
 * Checks the VIP sender list: toggle stores addresses in lower case and returns whether the sender
 * is a VIP afterwards, while reading gives back entries exactly as stored.
 */
#include "core/store/VIPStore.h"

#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

namespace vip_store_test {

using namespace tavix;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace {

const QString vipKey = QStringLiteral("tavixmail.vipSenders");

class VIPStoreTest : public testing::Test {
protected:
    void SetUp() override { UserDefaults::standard().remove(vipKey); }
};

TEST_F(VIPStoreTest, ToggleStoresLowerCaseAndRemovesInAnyCase)
{
    EXPECT_TRUE(VIPStore::toggle(QStringLiteral("Ann@Example.com")));
    EXPECT_THAT(VIPStore::all(), UnorderedElementsAre(QStringLiteral("ann@example.com")));
    EXPECT_FALSE(VIPStore::toggle(QStringLiteral("ANN@EXAMPLE.COM")));
    EXPECT_THAT(VIPStore::all(), IsEmpty());
}

TEST_F(VIPStoreTest, HandWrittenCapitalisedEntryStaysAndToggleAddsLowerCaseTwin)
{
    UserDefaults::standard().set(vipKey, QStringList{QStringLiteral("Bob@Example.com")});
    EXPECT_THAT(VIPStore::all(), UnorderedElementsAre(QStringLiteral("Bob@Example.com")));
    EXPECT_TRUE(VIPStore::toggle(QStringLiteral("Bob@Example.com")));
    EXPECT_THAT(VIPStore::all(), UnorderedElementsAre(QStringLiteral("Bob@Example.com"), QStringLiteral("bob@example.com")));
}

} // namespace

} // namespace vip_store_test
