#include "services/workspace/SnippetStore.h"

#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

namespace snippet_store_test {

using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;

TEST(SnippetStoreTest, RoundTripsInOrderAndReadsInvalidJsonAsEmpty)
{
    const QString key = QStringLiteral("tavixmail.snippets");
    UserDefaults::standard().remove(key);
    EXPECT_THAT(SnippetStore::load(), IsEmpty());

    const MailSnippet thanks{QUuid::createUuid(), QStringLiteral("Thanks"), QStringLiteral("Thanks {{firstname}}!")};
    const MailSnippet later{QUuid::createUuid(), QStringLiteral("Later"), QStringLiteral("I'll get back to you.")};
    SnippetStore::save({thanks, later});
    EXPECT_THAT(SnippetStore::load(), ElementsAre(thanks, later));

    UserDefaults::standard().set(key, QByteArray("[{\"id\":"));
    EXPECT_THAT(SnippetStore::load(), IsEmpty());
}

} // namespace snippet_store_test
