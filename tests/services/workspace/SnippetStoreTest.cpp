#include "services/workspace/SnippetStore.h"

#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

namespace snippet_store_test {

using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;

TEST(SnippetStoreTest, RoundTripsInOrderAndNeverWritesOverWhatItCannotRead)
{
    const QString key = QStringLiteral("tavixmail.snippets");
    UserDefaults::standard().remove(key);
    EXPECT_THAT(SnippetStore::load(), IsEmpty());

    const MailSnippet thanks{QUuid::createUuid(), QStringLiteral("Thanks"), QStringLiteral("Thanks {{firstname}}!")};
    const MailSnippet later{QUuid::createUuid(), QStringLiteral("Later"), QStringLiteral("I'll get back to you.")};
    SnippetStore::save({thanks, later});
    EXPECT_THAT(SnippetStore::load(), ElementsAre(thanks, later));

    EXPECT_EQ(SnippetStore::loadProblem(), std::nullopt);

    // Broken data and a value of the wrong kind alike: read as none, left as they are.
    for (const QVariant &unreadable : {QVariant(QByteArray("[{\"id\":")), QVariant(QStringLiteral("[]"))}) {
        UserDefaults::standard().setObject(key, unreadable);
        EXPECT_THAT(SnippetStore::load(), IsEmpty());
        EXPECT_FALSE(SnippetStore::save({thanks}));
        EXPECT_EQ(UserDefaults::standard().object(key), unreadable);
        EXPECT_EQ(SnippetStore::loadProblem(),
                  QStringLiteral("Couldn't read saved snippets. The saved snippets were left unchanged."));
    }
    UserDefaults::standard().remove(key);
    EXPECT_TRUE(SnippetStore::save({thanks}));
    EXPECT_THAT(SnippetStore::load(), ElementsAre(thanks));
    UserDefaults::standard().remove(key);
}

} // namespace snippet_store_test
