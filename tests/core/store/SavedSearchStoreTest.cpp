/*
 * Checks that a saved search comes back unchanged from a save and load, and that a missing key or
 * a value of the wrong type reads as an empty list.
 */
#include "core/store/SavedSearchStore.h"

#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

namespace saved_search_store_test {

using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;

TEST(SavedSearchStoreTest, RoundTripsAndReadsGarbageAsEmpty)
{
    const QString key = QStringLiteral("tavixmail.savedSearches");
    UserDefaults::standard().remove(key);
    EXPECT_THAT(SavedSearchStore::load(), IsEmpty());

    const SavedSearch unread{QUuid::createUuid(), QStringLiteral("Unread from Ann"), QStringLiteral("from:ann is:unread")};
    SavedSearchStore::save({unread});
    EXPECT_THAT(SavedSearchStore::load(), ElementsAre(unread));

    // Overwrites the search saved above, so an empty result shows it was not kept elsewhere.
    UserDefaults::standard().set(key, QStringLiteral("not data"));
    EXPECT_THAT(SavedSearchStore::load(), IsEmpty());
}

} // namespace saved_search_store_test
