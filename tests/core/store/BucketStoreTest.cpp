/*
 * Checks how the list of bucket categories is stored in the user defaults as a JSON array, and
 * what load does when the value is absent, empty or undecodable. Tests put a value under the main
 * key, call load and compare the categories, the reported problem and the keys. An absent or empty
 * list is replaced by defaults that are stored at once, whereas an undecodable value stays where
 * it is, is copied to the backup key and gives defaults that are not stored. Both keys live in the
 * shared standard defaults, so the fixture removes them around each test.
 */
#include "core/store/BucketStore.h"

#include "core/base/StoredJson.h"
#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QSet>

namespace bucket_store_test {

namespace BucketStore = tavix::BucketStore;
namespace json = tavix::json;
using tavix::BucketCategory;
using tavix::BucketSubItem;
using tavix::BucketTemplate;
using tavix::UserDefaults;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;
using testing::SizeIs;

namespace {

const QString key = QStringLiteral("tavixmail.buckets");
const QString backupKey = QStringLiteral("tavixmail.buckets.backup");
const QUuid categoryId = QUuid::fromString(QStringLiteral("0C1D2E3F-4A5B-4C6D-8E7F-901A2B3C4D5E"));

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

QStringList names(const QList<BucketSubItem> &items)
{
    QStringList result;
    for (const BucketSubItem &item : items)
        result.append(item.name);
    return result;
}

QStringList names(const QList<BucketCategory> &categories)
{
    QStringList result;
    for (const BucketCategory &category : categories)
        result.append(category.name);
    return result;
}

// Gives the bytes expected in the defaults. Comparing with them is strict about spacing and key
// order, so tests with hand-written JSON parse both sides instead.
QByteArray encoded(const QList<BucketCategory> &categories)
{
    QJsonArray array;
    for (const BucketCategory &category : categories)
        array.append(category.toJson());
    return json::compact(array);
}

class BucketStoreTest : public testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        defaults().remove(key);
        defaults().remove(backupKey);
    }
};

TEST_F(BucketStoreTest, AFirstLoadStoresTheDefaultsSoTheirIdsLast)
{
    const BucketStore::Loaded first = BucketStore::load();
    EXPECT_EQ(first.problem, std::nullopt);
    ASSERT_THAT(first.categories, SizeIs(3));
    EXPECT_THAT(names(first.categories), ElementsAre("Daily", "Life", "Projects"));
    EXPECT_THAT(names(first.categories[0].subBuckets), ElementsAre("Hot", "Fresh", "Waiting", "Read Later"));
    EXPECT_THAT(names(first.categories[1].subBuckets), ElementsAre("Work", "Home", "Money", "Shopping", "Travel", "Fun"));
    EXPECT_THAT(names(first.categories[2].subBuckets), ElementsAre("Alpha", "Side", "Home", "Other"));
    for (const BucketCategory &category : first.categories)
        EXPECT_FALSE(category.isCollapsed);

    // Equal categories include equal ids, and ids are made fresh for each set of defaults, so this
    // holds only if the first load stored what it returned.
    EXPECT_EQ(BucketStore::load().categories, first.categories);
    EXPECT_THAT(defaults().dataValue(key), Optional(encoded(first.categories)));
}

TEST_F(BucketStoreTest, AStoredListLoadsExactlyAsSaved)
{
    // The empty list of sub-buckets is given explicitly; leaving it out would have it filled from
    // the template. The round trip must keep it empty.
    const QList<BucketCategory> saved{BucketCategory::make(
        {.id = categoryId, .name = QStringLiteral("Mine"), .bucketTemplate = BucketTemplate::other, .isCollapsed = true, .subBuckets = QList<BucketSubItem>()})};
    BucketStore::save(saved);

    const BucketStore::Loaded loaded = BucketStore::load();
    EXPECT_EQ(loaded.categories, saved);
    EXPECT_EQ(loaded.problem, std::nullopt);
    // Parsing both sides makes white space and key order irrelevant, but the id must still match
    // as text: upper case and without the braces QUuid prints by default.
    EXPECT_EQ(json::parseArray(*defaults().dataValue(key)),
              json::parseArray(R"([{"id":"0C1D2E3F-4A5B-4C6D-8E7F-901A2B3C4D5E","name":"Mine","template":"other",
                                    "isCollapsed":true,"subBuckets":[]}])"));
}

TEST_F(BucketStoreTest, AnEmptyListIsAnsweredWithStoredDefaults)
{
    // An empty array is valid JSON, yet load treats it like a first start. The second load below
    // returns the same ids, which shows that the defaults were stored.
    BucketStore::save({});
    EXPECT_THAT(defaults().dataValue(key), Optional(QByteArray("[]")));

    const BucketStore::Loaded loaded = BucketStore::load();
    EXPECT_THAT(names(loaded.categories), ElementsAre("Daily", "Life", "Projects"));
    EXPECT_EQ(BucketStore::load().categories, loaded.categories);
}

struct UndecodableCase {
    const char *name;
    // A QVariant rather than bytes, because one row stores a string where data is expected.
    QVariant stored;
};

void PrintTo(const UndecodableCase &row, std::ostream *out)
{
    *out << row.name;
}

class UndecodableBuckets : public BucketStoreTest, public testing::WithParamInterface<UndecodableCase> {};

// Messages point at sub-buckets by id, so categories that cannot be read now are kept aside
// rather than lost to the next save.
TEST_P(UndecodableBuckets, AreKeptUnderTheBackupKeyAndReported)
{
    const QVariant stored = GetParam().stored;
    defaults().setObject(key, stored);

    const BucketStore::Loaded loaded = BucketStore::load();
    EXPECT_THAT(names(loaded.categories), ElementsAre("Daily", "Life", "Projects"));
    EXPECT_TRUE(loaded.problem.has_value());
    // Loading alone must not overwrite the value, so it is found under both keys until the next
    // save.
    EXPECT_EQ(defaults().object(key), stored);
    EXPECT_EQ(defaults().object(backupKey), stored);
    // Unsaved defaults: new ids on every load.
    EXPECT_NE(BucketStore::load().categories[0].id, loaded.categories[0].id);

    // This save replaces the unreadable value under the main key; the backup has to outlive both
    // it and the load that follows.
    BucketStore::save(loaded.categories);
    EXPECT_EQ(BucketStore::load().categories, loaded.categories);
    EXPECT_EQ(defaults().object(backupKey), stored);
}

// Decodes as it stands, which TheStoredFormReadsBackWithItsIds confirms, so an altered row fails
// because of its one change alone.
const char *validCategory = R"({"id":"0C1D2E3F-4A5B-4C6D-8E7F-901A2B3C4D5E","name":"Work","template":"life","isCollapsed":false,
                                "subBuckets":[{"id":"1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D","name":"Clients"}]})";

// Wraps the changed category in an array. The replacement does nothing when the searched text does
// not occur, so it must match the literal above to the letter, or the row would hold valid data.
QVariant replacing(const char *from, const char *to)
{
    return QVariant(QByteArray("[") + QByteArray(validCategory).replace(from, to) + "]");
}

// The hyphen in the searched sub-bucket id matters: the category id also contains 1A2B3C4D, but
// followed by 5E, and so stays intact. In the last row the text would be a valid empty list as
// bytes; only its type makes it undecodable.
INSTANTIATE_TEST_SUITE_P(
    Rows, UndecodableBuckets,
    testing::Values(UndecodableCase{"unknown template", replacing("\"life\"", "\"work\"")},
                    UndecodableCase{"missing key", replacing("\"isCollapsed\":false,", "")},
                    UndecodableCase{"malformed sub-bucket id", replacing("1A2B3C4D-", "1A2B3C4D")},
                    UndecodableCase{"not JSON", QVariant(QByteArray("[{\"id\":"))},
                    UndecodableCase{"text instead of data", QVariant(QStringLiteral("[]"))}));

TEST_F(BucketStoreTest, TheStoredFormReadsBackWithItsIds)
{
    const QByteArray stored = QByteArray("[") + validCategory + "]";
    defaults().set(key, stored);
    const BucketStore::Loaded loaded = BucketStore::load();
    ASSERT_THAT(loaded.categories, SizeIs(1));
    EXPECT_EQ(loaded.categories[0].id, categoryId);
    EXPECT_EQ(loaded.categories[0].bucketTemplate, BucketTemplate::life);
    EXPECT_EQ(json::parseArray(encoded(loaded.categories)), json::parseArray(stored));
}

TEST(BucketCategory, FillsWhatIsLeftOutFromItsTemplate)
{
    const BucketCategory life = BucketCategory::make({.id = categoryId, .bucketTemplate = BucketTemplate::life});
    EXPECT_EQ(life.name, QStringLiteral("Life"));
    EXPECT_THAT(names(life.subBuckets), ElementsAre("Work", "Home", "Money", "Shopping", "Travel", "Fun"));

    // Left out and empty are different: only a missing list is filled from the template, while an
    // empty one is taken as given.
    const BucketCategory empty =
        BucketCategory::make({.id = categoryId, .bucketTemplate = BucketTemplate::life, .subBuckets = QList<BucketSubItem>()});
    EXPECT_THAT(empty.subBuckets, IsEmpty());
    EXPECT_EQ(icon(BucketTemplate::other), QStringLiteral("ellipsis.circle.fill"));
}

TEST(BucketCategory, DefaultsHaveFreshDistinctIds)
{
    const QList<BucketCategory> first = BucketCategory::defaults();
    QSet<QUuid> ids;
    for (const BucketCategory &category : first) {
        ids.insert(category.id);
        for (const BucketSubItem &item : category.subBuckets)
            ids.insert(item.id);
    }
    // Three categories plus 4, 6 and 4 sub-buckets make 17 ids; a repeated one would leave the set
    // smaller.
    EXPECT_EQ(ids.size(), 3 + 4 + 6 + 4);
    // "Home" of Life and "Home" of Projects are two sub-buckets.
    EXPECT_NE(first[1].subBuckets[1], first[2].subBuckets[2]);
    // A second call must make new ids, so two sets of defaults do not share this one.
    EXPECT_FALSE(ids.contains(BucketCategory::defaults()[0].id));
}

} // namespace

} // namespace bucket_store_test
