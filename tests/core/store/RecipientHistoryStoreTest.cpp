/*
 * Checks the recent recipient list through the one defaults key it is kept under. Tests seed or
 * clear that key, call record, then read the list back through load, and where the stored form
 * matters also as a raw string array. The table rows cover order, case folding, trimming,
 * filtering and the size cap; the two plain tests cover an empty call and stored values of the
 * wrong type. The key sits in the shared standard defaults, so the fixture removes it before and
 * after each test.
 */
#include "core/store/RecipientHistoryStore.h"

#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

namespace recipient_history_store_test {

namespace RecipientHistoryStore = tavix::RecipientHistoryStore;
using tavix::UserDefaults;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;

namespace {

const QString key = QStringLiteral("tavixmail.recentRecipients");

// Puts person0 first, which load treats as the newest entry, so the highest number is the oldest.
QStringList numbered(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(QStringLiteral("person%1@example.com").arg(i));
    return list;
}

struct RecordCase {
    const char *name;
    QStringList stored;
    QStringList recorded;
    QStringList expected;
};

void PrintTo(const RecordCase &row, std::ostream *out)
{
    *out << row.name;
}

class RecentRecipientsStore : public testing::Test {
protected:
    void SetUp() override { UserDefaults::standard().remove(key); }
    void TearDown() override { UserDefaults::standard().remove(key); }
};

class RecentRecipients : public RecentRecipientsStore, public testing::WithParamInterface<RecordCase> {};

TEST_P(RecentRecipients, RecordMovesEachAddressToTheFront)
{
    // Rows with an empty stored list start with the key absent, not with an empty array under it.
    if (!GetParam().stored.isEmpty())
        UserDefaults::standard().set(key, GetParam().stored);
    RecipientHistoryStore::record(GetParam().recorded);
    EXPECT_EQ(RecipientHistoryStore::load(), GetParam().expected);
    EXPECT_THAT(UserDefaults::standard().stringArrayValue(key), Optional(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RecentRecipients,
    testing::Values(
        RecordCase{"the last given ends up first", {}, {"a@x.com", "b@x.com", "c@x.com"}, {"c@x.com", "b@x.com", "a@x.com"}},
        RecordCase{"a known address in another case moves up once", {"x@y.com", "bob@example.com"}, {"BOB@Example.com"},
                   {"bob@example.com", "x@y.com"}},
        RecordCase{"trimmed, and too short or without @ ignored",
                   {},
                   {"  Ann@Example.com \n", "nobody", "a@b", " a@b ", "@@@@"},
                   {"@@@@", "ann@example.com"}},
        RecordCase{"twice in one call is stored once", {"old@x.com"}, {"dup@x.com", "new@x.com", "DUP@x.com"},
                   {"dup@x.com", "new@x.com", "old@x.com"}},
        RecordCase{"the oldest of forty drops out", numbered(40), {"new@x.com"},
                   QStringList{"new@x.com"} + numbered(39)},
        RecordCase{"nothing recorded keeps the list", {"b@x.com", "a@x.com"}, {}, {"b@x.com", "a@x.com"}}));

TEST_F(RecentRecipientsStore, RecordingNothingStillStoresAnEmptyList)
{
    RecipientHistoryStore::record({});
    EXPECT_THAT(UserDefaults::standard().stringArrayValue(key), Optional(IsEmpty()));
}

TEST_F(RecentRecipientsStore, AnythingButAnArrayOfStringsReadsAsEmpty)
{
    UserDefaults::standard().set(key, QStringLiteral("a@x.com"));
    EXPECT_THAT(RecipientHistoryStore::load(), IsEmpty());
    // One number among the strings makes the whole array unreadable; the valid address beside it
    // is not salvaged.
    UserDefaults::standard().set(key, QVariantList{QStringLiteral("a@x.com"), qint64(3)});
    EXPECT_THAT(RecipientHistoryStore::load(), IsEmpty());
    RecipientHistoryStore::record({QStringLiteral("b@x.com")});
    EXPECT_THAT(RecipientHistoryStore::load(), ElementsAre("b@x.com"));
}

} // namespace

} // namespace recipient_history_store_test
