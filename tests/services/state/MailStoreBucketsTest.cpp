/*
 * Checks how bucket edits on a MailStore reach the three places that hold bucket data: the
 * category list in UserDefaults, the sub-bucket id on each message, and the message cache file.
 * Each test starts from the default categories, edits through the store, then compares the live
 * store with what BucketStore or MessageCache loads back. UserDefaults and the cache file outlive
 * a single test, so the fixture clears both before it builds a store. The cache may be read only
 * after the store has been closed, because its writes are queued.
 */
#include "services/store/MailStore.h"

#include "AppFolderFiles.h"
#include "MessageIds.h"

#include "core/store/BucketStore.h"
#include "core/store/MessageCache.h"
#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

namespace mail_store_buckets_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;

namespace {

// A fixed time for the store's clock and for the messages, so no result depends on when the tests
// run.
const Date now = Date::fromReferenceSeconds(800000000);
const QUuid adaAccount = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));

MailMessage filed(const QString &id, std::optional<QUuid> subId, MailFolder folder = MailFolder::inbox)
{
    MailMessage m;
    m.id = id;
    m.accountId = adaAccount;
    m.folder = folder;
    m.fromEmail = QStringLiteral("ada@example.org");
    m.subject = QStringLiteral("Subject of ") + id;
    m.date = now;
    m.bucketSubId = subId;
    return m;
}

// Goes through BucketStore, not the live store, so it shows what the next start would load.
QStringList storedCategoryNames()
{
    QStringList names;
    for (const BucketCategory &category : BucketStore::load().categories)
        names.append(category.name);
    return names;
}

class MailStoreBuckets : public testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::standard().remove(QString::fromLatin1(BucketStore::key));
        removeStoreFile(storePath(QStringLiteral("messages.json")));
        store = std::make_unique<MailStore>(nullptr, [] { return now; });
        // This does not save the list: the first test still finds no stored key after it.
        store->setBucketCategories(BucketCategory::defaults());
    }

    // Looks for the key, not its content, so even a needless save of an unchanged list is noticed.
    bool saved() const { return UserDefaults::standard().contains(QString::fromLatin1(BucketStore::key)); }
    // Both accessors go by position. Once a category is moved or deleted they return a different
    // one, so tests copy the ids they need beforehand.
    const BucketCategory &daily() const { return store->bucketCategories()[0]; }
    const BucketCategory &life() const { return store->bucketCategories()[1]; }
    // Ends the store, which finishes its queued cache writes.
    void closeStore() { store.reset(); }

    std::unique_ptr<MailStore> store;
};

TEST_F(MailStoreBuckets, AnEditSavesTheWholeListAndANoOpSavesNothing)
{
    const QUuid dailyId = daily().id;
    // Six edits that must change nothing: a blank name, a category already on top, one moved onto
    // itself, two unknown categories, and a real sub-bucket addressed through the wrong category.
    store->addBucketSub(dailyId, QStringLiteral("  "));
    store->moveBucketCategoryToTop(dailyId);
    store->moveBucketCategory(dailyId, dailyId);
    store->renameBucketCategory(QUuid::createUuid(), QStringLiteral("Nobody"));
    store->deleteBucketCategory(QUuid::createUuid());
    store->deleteBucketSub(QUuid::createUuid(), daily().subBuckets[0].id);
    EXPECT_FALSE(saved());

    // The name Life is taken, so the new category becomes "Life 2". It is appended at the end,
    // which is why last() finds it for the move to the top.
    store->addBucketCategory(BucketTemplate::life);
    store->moveBucketCategoryToTop(store->bucketCategories().last().id);
    store->renameBucketCategory(dailyId, QStringLiteral("Today"));
    EXPECT_THAT(storedCategoryNames(), ElementsAre("Life 2", "Today", "Life", "Projects"));
    EXPECT_EQ(BucketStore::load().categories, store->bucketCategories());
}

TEST_F(MailStoreBuckets, CountingTakesEveryFolderAndDavivovCopies)
{
    const QUuid hot = daily().subBuckets[0].id;
    store->setMessages({filed(QStringLiteral("INBOX:1"), hot), filed(QStringLiteral("TRASH:2"), hot, MailFolder::trash),
                        filed(QStringLiteral("mindful-1"), hot, MailFolder::mindful),
                        filed(QStringLiteral("INBOX:3"), daily().subBuckets[1].id),
                        filed(QStringLiteral("INBOX:4"), std::nullopt)});
    // The three are the inbox, trash and mindful messages. The one in another sub-bucket and the
    // unfiled one do not count.
    EXPECT_EQ(store->bucketMessageCount(hot), 3);
    EXPECT_TRUE(store->bucketExists(hot));
    EXPECT_FALSE(store->bucketExists(QUuid::createUuid()));
}

TEST_F(MailStoreBuckets, DeletingACategoryUnfilesItsMessagesInOneChange)
{
    const QUuid hot = daily().subBuckets[0].id;
    const QUuid fresh = daily().subBuckets[1].id;
    const QUuid work = life().subBuckets[0].id;
    store->setMessages({filed(QStringLiteral("INBOX:1"), hot), filed(QStringLiteral("ARCHIVE:2"), fresh, MailFolder::archive),
                        filed(QStringLiteral("INBOX:3"), work), filed(QStringLiteral("INBOX:4"), std::nullopt)});
    // The selected sub-bucket belongs to the category about to go, so the selection has to be
    // cleared with it.
    store->setSelectedBucketSubId(fresh);
    // Read after the setup calls, so that only the deletion is measured. Two messages lose their
    // bucket, yet the revision may rise by just one.
    const qint64 hookRuns = store->menuBarRevision();

    store->deleteBucketCategory(daily().id);

    EXPECT_EQ(store->menuBarRevision(), hookRuns + 1);
    EXPECT_FALSE(store->selectedBucketSubId().has_value());
    const QList<MailMessage> &messages = store->messages();
    EXPECT_FALSE(messages[0].bucketSubId.has_value());
    EXPECT_FALSE(messages[1].bucketSubId.has_value());
    // Unfiling clears the bucket id only; the message stays in its folder.
    EXPECT_EQ(messages[1].folder, MailFolder::archive);
    EXPECT_EQ(messages[2].bucketSubId, work);
    EXPECT_FALSE(store->bucketExists(hot));
    EXPECT_THAT(storedCategoryNames(), ElementsAre("Life", "Projects"));

    // `messages` above must not be used after this, since the store it came from is gone.
    closeStore();
    const QList<MailMessage> cached = MessageCache::loadState().messages;
    ASSERT_EQ(cached.size(), 4);
    // Only INBOX:3, filed under Life, still has a bucket in the file.
    EXPECT_EQ(std::count_if(cached.cbegin(), cached.cend(), [](const MailMessage &m) { return m.bucketSubId.has_value(); }), 1);
}

TEST_F(MailStoreBuckets, DeletingACategoryWithNothingFiledStillWritesTheCacheAndKeepsOtherSelections)
{
    const QUuid work = life().subBuckets[0].id;
    store->setMessages({filed(QStringLiteral("INBOX:1"), work)});
    store->setSelectedBucketSubId(work);
    const qint64 hookRuns = store->menuBarRevision();

    store->deleteBucketCategory(daily().id);

    // No message was filed under Daily, so no message changed and the revision stays where it was.
    EXPECT_EQ(store->menuBarRevision(), hookRuns);
    EXPECT_EQ(store->selectedBucketSubId(), work);
    closeStore();
    EXPECT_THAT(idsOf(MessageCache::loadState().messages), ElementsAre("INBOX:1"));
}

TEST_F(MailStoreBuckets, DeletingASubBucketUnfilesExactlyItsMessages)
{
    const QUuid home = life().subBuckets[1].id;
    const QUuid money = life().subBuckets[2].id;
    store->setMessages({filed(QStringLiteral("INBOX:1"), home), filed(QStringLiteral("INBOX:2"), money),
                        filed(QStringLiteral("TRASH:3"), home, MailFolder::trash)});
    store->setSelectedBucketSubId(home);

    store->deleteBucketSub(life().id, home);

    // The trash copy is unfiled as well as the inbox one; the folder makes no difference.
    EXPECT_EQ(store->bucketMessageCount(home), 0);
    EXPECT_EQ(store->bucketMessageCount(money), 1);
    EXPECT_FALSE(store->bucketExists(home));
    EXPECT_FALSE(store->selectedBucketSubId().has_value());
    EXPECT_EQ(BucketStore::load().categories[1].subBuckets.size(), 5);
}

TEST_F(MailStoreBuckets, DeletingEveryCategorySavesAnEmptyListThatLoadsAsTheDefaults)
{
    // Ends only because each deletion shortens the list. The first id is read afresh each round,
    // as the previous one no longer exists.
    while (!store->bucketCategories().isEmpty())
        store->deleteBucketCategory(store->bucketCategories().first().id);
    // An empty list is really written, but loading treats it like no list at all, so the defaults
    // return.
    EXPECT_EQ(UserDefaults::standard().dataValue(QString::fromLatin1(BucketStore::key)), QByteArray("[]"));
    EXPECT_THAT(storedCategoryNames(), ElementsAre("Daily", "Life", "Projects"));
}

} // namespace

} // namespace mail_store_buckets_test
